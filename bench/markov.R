# Build time of a score distribution under a Markov background against a
# letter background (order 0), for DNA matrices of 10, 20 and 30 rows.
# Run: R_LIBS=<library> Rscript bench/markov.R
library(QORVAN)
set.seed(23)
acgt <- c("A", "C", "G", "T")
genome <- paste(sample(acgt, 2e5, TRUE, prob = c(0.3, 0.2, 0.2, 0.3)), collapse = "")
genome <- gsub("CG", "CA", genome)
bgs <- lapply(0:2, function(k) markovBackground(genome, order = k))
time_of <- function(f, reps = 5) {
  f()
  median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], numeric(1)))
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
