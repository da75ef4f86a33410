# Benchmark of p-values, percentiles and both strands: the time to compute a
# score distribution, what p-values and percentiles add to scoring 200,000
# peptides, both strands against the plus strand alone on 10,000 DNA regions,
# and the peak memory of both strands on one 10^8-base sequence. Run with
# `make bench`.
suppressPackageStartupMessages({
  library(QORVAN)
})
set.seed(2028)
source(file.path("bench", "timing.R"))

aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
acgt <- c("A", "C", "G", "T")
kinase <- matrix(rnorm(15 * 20), 15, 20, dimnames = list(NULL, aa))
dna_motif <- matrix(rnorm(20 * 4), 20, 4, dimnames = list(NULL, acgt))
t_kinase <- median_time(function() scoreDistribution(kinase), 21)
t_dna <- median_time(function() scoreDistribution(dna_motif), 21)

# Build times and accuracy of the default distributions. Exact tails: every
# sum of the first rows against every sum of the others, in double precision
# (ties within the single-precision error counted); for 30 x 20, where that
# is out of reach, a grid four times finer stands in.
halves_tail <- function(w, q, s, tol) {
  sums <- function(rows) {
    total <- 0
    chance <- 1
    for (i in rows) {
      total <- as.vector(outer(total, w[i, ], "+"))
      chance <- as.vector(outer(chance, q))
    }
    list(total = total, chance = chance)
  }
  h <- ceiling(nrow(w) / 2)
  x <- sums(seq_len(h))
  y <- sums(seq_len(nrow(w))[-seq_len(h)])
  o <- order(y$total)
  ys <- y$total[o]
  upper <- c(rev(cumsum(rev(y$chance[o]))), 0)
  vapply(s, function(t) sum(x$chance * upper[findInterval(t - tol - x$total, ys,
                                                         left.open = TRUE) + 1]), 0)
}
# Frames drawn with letters tilted towards each row's best, from the bulk to
# the top score, scored by the primitive.
tilted_scores <- function(m, n) {
  scale <- max(apply(m, 1, sd))
  picks <- lapply(seq_len(n), function(r) {
    tilt <- c(0, 0.5, 1, 2, 4, 8, 16)[(r - 1) %% 7 + 1]
    vapply(seq_len(nrow(m)), function(i) {
      sample.int(ncol(m), 1, prob = exp(tilt * (m[i, ] - max(m[i, ])) / scale))
    }, 1L)
  })
  best <- apply(m, 1, which.max)
  frames <- vapply(c(list(best), picks), function(k) paste(colnames(m)[k], collapse = ""), "")
  scoreSequence(m, frames)$score
}
worst <- function(p, exact, from) {
  keep <- exact >= from
  if (any(keep)) max(abs(p[keep] / exact[keep] - 1)) else NA
}
hnf4a <- if (requireNamespace("Biostrings", quietly = TRUE)) {
  suppressPackageStartupMessages(library(Biostrings))
  env <- new.env()
  utils::data(HNF4alpha, package = "Biostrings", envir = env)
  h <- t(Biostrings::PWM(env$HNF4alpha))
  colnames(h) <- acgt
  h
}
kinase30 <- matrix(rnorm(30 * 20), 30, 20, dimnames = list(NULL, aa))
dna15 <- matrix(rnorm(15 * 4), 15, 4, dimnames = list(NULL, acgt))
accuracy_cases <- list(
  list(name = "15 x 4 DNA, log-odds", m = dna15, exact = "halves"),
  list(name = "15 x 20, log-odds", m = kinase, exact = "finer"),
  list(name = "30 x 20, log-odds", m = kinase30, exact = "finer"),
  list(name = "8 x 20, log-odds", m = kinase[1:8, ], exact = "halves"),
  list(name = "13 x 4 HNF4alpha PWM (probability scale)", m = hnf4a, exact = "halves")
)
accuracy <- do.call(rbind, lapply(accuracy_cases, function(cs) {
  if (is.null(cs$m)) return(NULL)
  m <- cs$m
  q <- rep(1 / ncol(m), ncol(m))
  build <- median_time(function() scoreDistribution(m), 11)
  d <- scoreDistribution(m)
  s <- tilted_scores(m, 700)
  exact <- if (cs$exact == "halves") {
    halves_tail(m, q, s, d$float_error)
  } else {
    finer <- d$delta / 4 * (1 + nrow(m) / 2) + 2 * d$float_error
    scorePvalue(scoreDistribution(m, epsilon = finer), s)
  }
  p <- scorePvalue(d, s)
  data.frame(case = cs$name, build_ms = build * 1e3, step = d$delta,
             cut = scorePvalue(d, d$cut), err8 = worst(p, exact, 1e-8),
             err12 = worst(p, exact, 1e-12), top_ok = abs(p[1] / exact[1] - 1) < 1e-9,
             reference = cs$exact)
}))

# Look-ups: 200,000 scores of one 15 x 20 matrix.
lookup_scores <- scoreSequence(kinase, vapply(seq_len(200000), function(i) {
  paste(sample(aa, 15, TRUE), collapse = "")
}, ""))$score
d_kinase <- scoreDistribution(kinase)
t_lookup <- median_time(function() scorePvalue(d_kinase, lookup_scores), 21)
t_threshold <- median_time(function() scoreThreshold(d_kinase, 10^-(1:12)), 21)

random_text <- function(n, alphabet, len) {
  vapply(seq_len(n), function(i) paste(sample(alphabet, len, TRUE), collapse = ""), "")
}
peptides <- random_text(200000, aa, 15)
names(peptides) <- sprintf("site%06d", seq_along(peptides))
reference_sites <- random_text(100000, aa, 15)
lib <- list(kinase = kinase)
ref <- scoreReference(lib, reference_sites, anchor = 7L, anchorRow = 8L)
plain <- pv <- pc <- numeric(9)
for (r in 1:9) {
  plain[r] <- elapsed(scoreMatrices(lib, peptides, anchor = 7L, anchorRow = 8L,
                                    value = "score"))
  pv[r] <- elapsed(scoreMatrices(lib, peptides, anchor = 7L, anchorRow = 8L,
                                 pvalues = TRUE, value = "pBest"))
  pc[r] <- elapsed(scoreMatrices(lib, peptides, anchor = 7L, anchorRow = 8L,
                                 reference = ref, value = "percentile"))
}

source(file.path("bench", "data.R"))
data <- upstream_data(10000)
dna <- data$dna
motif <- t(data$pwm)
plus <- both <- numeric(5)
for (r in 1:5) {
  plus[r] <- elapsed(scoreMatrices(list(m = motif), dna, value = "score"))
  both[r] <- elapsed(scoreMatrices(list(m = motif), dna, value = "score", strand = "both"))
}

# Peak memory of both strands on one 10^8-base sequence, in a fresh process.
child <- '
  suppressPackageStartupMessages(library(QORVAN))
  set.seed(1)
  chrom <- rawToChar(sample(charToRaw("ACGT"), 1e8, TRUE))
  m <- matrix(rnorm(13 * 4), 13, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  mb <- function(f) as.numeric(gsub("[^0-9]", "", grep(paste0("^", f),
                                 readLines("/proc/self/status"), value = TRUE))) / 1024
  invisible(gc())
  cat("5", file = "/proc/self/clear_refs")
  before <- mb("VmRSS")
  t <- system.time(scoreMatrices(list(m = m), chrom, strand = "both", warnUnscored = FALSE))[[3]]
  cat(t, mb("VmHWM") - before, "\n")
'
long <- as.numeric(strsplit(trimws(tail(system2(file.path(R.home("bin"), "Rscript"),
                                                c("-e", shQuote(child)), stdout = TRUE), 1)),
                            " +")[[1]])

cat("### P-values, percentiles and both strands\n\n")
cat("| measure | figure | target |\n|---|---|---|\n")
cat(sprintf("| scoreDistribution(), 15 x 20 matrix | %.1f ms | at most 150 ms |\n", t_kinase * 1e3))
cat(sprintf("| scoreDistribution(), 20 x 4 DNA matrix | %.1f ms | at most 20 ms (15 x 4) |\n", t_dna * 1e3))
cat(sprintf("| scorePvalue(), 200,000 scores of a 15 x 20 matrix | %.1f ms | a few ms |\n", t_lookup * 1e3))
cat(sprintf("| scoreThreshold(), 12 p-values | %.1f ms | |\n", t_threshold * 1e3))
cat(sprintf("| p-values on 200,000 peptides (one matrix): %.3f s against %.3f s | +%.0f%% | at most +20%% |\n",
            median(pv), median(plain), (median(pv) / median(plain) - 1) * 100))
cat(sprintf("| percentiles against a 100,000-site reference: %.3f s against %.3f s | +%.0f%% | at most +20%% |\n",
            median(pc), median(plain), (median(pc) / median(plain) - 1) * 100))
cat(sprintf("| both strands, 10,000 x 2 kb, HNF4alpha: %.3f s against %.3f s | %.2fx | at most 2.2x |\n",
            median(both), median(plus), median(both) / median(plus)))
cat(sprintf("| both strands, one 10^8-base sequence: %.2f s | %.1f MB peak added | a few MB |\n\n",
            long[1], long[2]))

cat("### Score distributions: build time and accuracy (default grid)\n\n")
cat("Largest relative error of `scorePvalue()` against the exact tail, over 700 frames drawn\n")
cat("from the bulk to the top score; `cut`: the p-value above which frames are enumerated exactly.\n\n")
cat("| matrix | build | grid step | cut | error, p >= 1e-8 | error, p >= 1e-12 | top score exact | exact tails from |\n")
cat("|---|---|---|---|---|---|---|---|\n")
for (r in seq_len(nrow(accuracy))) {
  a <- accuracy[r, ]
  cat(sprintf("| %s | %.1f ms | %.3g | %.2g | %.2f%% | %.2f%% | %s | %s |\n", a$case, a$build_ms,
              a$step, a$cut, 100 * a$err8, 100 * a$err12, a$top_ok,
              if (a$reference == "halves") "half sums" else "a 4x finer grid"))
}
cat("\nTargets: within 1% down to 1e-8 and 10% down to 1e-12; 15 x 4 in at most 20 ms, 15 x 20 in at most 150 ms.\n\n")
