# The kinome-shaped value run (300 matrices x 200,000 15-mers, anchor 7) on
# forked (MulticoreParam) and separate (SnowParam) workers, the workers
# started before the timing. Run with `make bench`.
suppressPackageStartupMessages(library(QORVAN))
if (!requireNamespace("BiocParallel", quietly = TRUE)) quit(save = "no")
set.seed(2027)
aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
kinases <- lapply(1:300, function(k) matrix(round(rnorm(15 * 20), 2), 15, 20,
                                              dimnames = list(NULL, aa)))
names(kinases) <- sprintf("kinase%03d", seq_along(kinases))
peptides <- vapply(1:200000, function(i) paste(sample(aa, 15, TRUE), collapse = ""), "")
names(peptides) <- sprintf("site%06d", seq_along(peptides))
run <- function(param = NULL) {
  system.time(scoreMatrices(kinases, peptides, anchor = 7L, value = "score",
                            BPPARAM = param), gcFirst = TRUE)[["elapsed"]]
}
serial <- median(vapply(1:3, function(r) run(), 0))
cores <- parallel::detectCores()
cat("| workers | MulticoreParam s | speed-up | SnowParam s | speed-up |\n|---|---|---|---|---|\n")
cat(sprintf("| serial | %.2f | 1.00 | %.2f | 1.00 |\n", serial, serial))
for (w in c(1, 2, 4, 8)) {
  if (w > max(1, cores - 1)) next
  times <- vapply(list(BiocParallel::MulticoreParam(w), BiocParallel::SnowParam(w)), function(p) {
    BiocParallel::bpstart(p)
    on.exit(BiocParallel::bpstop(p))
    median(vapply(1:2, function(r) run(p), 0))
  }, 0)
  cat(sprintf("| %d | %.2f | %.2f | %.2f | %.2f |\n", w, times[1], serial / times[1], times[2],
              serial / times[2]))
}
# What the backend costs without results: each of 8 workers gets an eighth of
# the peptides and keeps nothing of what it scores.
if (cores > 8) {
  parts <- split(peptides, rep(1:8, length.out = length(peptides)))
  keep_nothing <- function(part, kinases) {
    for (m in kinases) QORVAN::scoreSequence(m, part, 7L)
    NULL
  }
  param <- BiocParallel::MulticoreParam(8)
  BiocParallel::bpstart(param)
  floor_t <- system.time(BiocParallel::bplapply(parts, keep_nothing, kinases = kinases,
                                                BPPARAM = param))[["elapsed"]]
  BiocParallel::bpstop(param)
  cat(sprintf("| 8, results not kept (MulticoreParam) | %.2f | %.2f | | |\n", floor_t,
              serial / floor_t))
}
cat("\n")
