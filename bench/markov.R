# Build time of a score distribution under a Markov background against a
# letter background (order 0), for DNA matrices of 10, 20 and 30 rows.
# Run: R_LIBS=<library> Rscript bench/markov.R
library(QORVAN)
set.seed(23)
acgt <- c("A", "C", "G", "T")
genome <- paste(sample(acgt, 2e5, TRUE, prob = c(0.3, 0.2, 0.2, 0.3)), collapse = "")
genome <- gsub("CG", "CA", genome)
bgs <- lapply(0:2, function(k) markovBackground(genome, order = k))
source(file.path("bench", "timing.R"))
# A first call, untimed, then the median of five.
time_of <- function(f) {
  f()
  median_time(f, 5)
}
rows <- list()
for (n in c(10, 20, 30)) {
  m <- matrix(round(rnorm(4 * n), 3), n, 4, dimnames = list(NULL, acgt))
  t0 <- NULL
  for (k in 0:2) {
    t <- time_of(function() scoreDistribution(m, background = bgs[[k + 1]]))
    if (k == 0) t0 <- t
    rows[[length(rows) + 1]] <- data.frame(rows = n, order = k, seconds = t, vs_order0 = t / t0)
  }
}
print(do.call(rbind, rows), digits = 3)

# Accuracy at 20 and 30 rows, order 2: the default grid against one 20 times
# finer, at the scores whose p-values under the fine grid are 1e-2 ... 1e-12
# and at the top score.
acc <- list()
for (n in c(20, 30)) {
  for (shape in c("normal", "log-odds")) {
    m <- if (shape == "normal") {
      matrix(rnorm(4 * n), n, 4, dimnames = list(NULL, acgt))
    } else {
      p <- matrix(rgamma(4 * n, 0.5), n, 4, dimnames = list(NULL, acgt))
      log2((p / rowSums(p) * 20 + 0.25) / 21 / 0.25)
    }
    d <- scoreDistribution(m, background = bgs[[3]])
    fine <- scoreDistribution(m, background = bgs[[3]], epsilon = d$bound / 20)
    s <- c(scoreThreshold(fine, 10^-(2:12)), d$range[2])
    p <- scorePvalue(d, s)
    pf <- scorePvalue(fine, s)
    ok <- pf >= 1e-8
    acc[[length(acc) + 1]] <- data.frame(rows = n, weights = shape,
                                         worst_to_1e8 = max(abs(p[ok] / pf[ok] - 1)),
                                         worst_to_1e12 = max(abs(p / pf - 1)[pf > 0],
                                                             na.rm = TRUE))
  }
}
print(do.call(rbind, acc), digits = 3)
