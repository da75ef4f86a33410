# Benchmark of p-values, percentiles and both strands: the time to compute a
# score distribution, what p-values and percentiles add to scoring 200,000
# peptides, both strands against the plus strand alone on 10,000 DNA regions,
# and the peak memory of both strands on one 10^8-base sequence. Run with
# `make bench`.
suppressPackageStartupMessages({
  library(QORVAN)
})
set.seed(2028)
elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]
median_time <- function(f, reps) median(vapply(seq_len(reps), function(r) elapsed(f()), 0))

aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
acgt <- c("A", "C", "G", "T")
kinase <- matrix(rnorm(15 * 20), 15, 20, dimnames = list(NULL, aa))
dna_motif <- matrix(rnorm(20 * 4), 20, 4, dimnames = list(NULL, acgt))
t_kinase <- median_time(function() scoreDistribution(kinase), 21)
t_dna <- median_time(function() scoreDistribution(dna_motif), 21)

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
cat(sprintf("| scoreDistribution(), 15 x 20 matrix | %.1f ms | at most 20 ms |\n", t_kinase * 1e3))
cat(sprintf("| scoreDistribution(), 20 x 4 DNA matrix | %.1f ms | at most 5 ms |\n", t_dna * 1e3))
cat(sprintf("| p-values on 200,000 peptides (one matrix): %.3f s against %.3f s | +%.0f%% | at most +20%% |\n",
            median(pv), median(plain), (median(pv) / median(plain) - 1) * 100))
cat(sprintf("| percentiles against a 100,000-site reference: %.3f s against %.3f s | +%.0f%% | at most +20%% |\n",
            median(pc), median(plain), (median(pc) / median(plain) - 1) * 100))
cat(sprintf("| both strands, 10,000 x 2 kb, HNF4alpha: %.3f s against %.3f s | %.2fx | at most 2.2x |\n",
            median(both), median(plus), median(both) / median(plus)))
cat(sprintf("| both strands, one 10^8-base sequence: %.2f s | %.1f MB peak added | a few MB |\n\n",
            long[1], long[2]))
