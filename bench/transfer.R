# Results back from forked workers: the two library runs whose results are
# large, serial against 4 forked workers in one run (speed-up per worker),
# each identical to serial:
# * 50 matrices x 100,000 peptides, pvalues = TRUE, the long table (5 M rows,
#   the distributions built in the call), target at least 0.5 per worker;
# * 300 kinase matrices x 200,000 peptides, value = "score", target at least
#   0.5 per worker.
# Each is run `reps` times (default 2) and the best kept. Run with
# `Rscript bench/transfer.R [reps]`; `R_LIBS=` picks the version measured.
suppressPackageStartupMessages(library(QORVAN))
if (!requireNamespace("BiocParallel", quietly = TRUE) || .Platform$OS.type == "windows") {
  quit(save = "no")
}
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 2L
set.seed(2027)
aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
kinases <- lapply(1:300, function(k) matrix(round(rnorm(15 * 20), 2), 15, 20,
                                              dimnames = list(NULL, aa)))
names(kinases) <- sprintf("kinase%03d", seq_along(kinases))
peptides <- stats::setNames(vapply(seq_len(200000), function(i) {
  paste(sample(aa, 15, TRUE), collapse = "")
}, ""), sprintf("site%06d", seq_len(200000)))
source(file.path("bench", "timing.R"))
p4 <- BiocParallel::MulticoreParam(4)
BiocParallel::bpstart(p4)
runs <- list(
  "50 x 100,000, pvalues = TRUE (long table)" = function(p) {
    scoreMatrices(kinases[1:50], peptides[1:100000], anchor = 7L, anchorRow = 8L,
                  pvalues = TRUE, BPPARAM = p)
  },
  "300 x 200,000, value = \"score\"" = function(p) {
    scoreMatrices(kinases, peptides, anchor = 7L, value = "score", BPPARAM = p)
  }
)
cat(sprintf("### Results from 4 forked workers (QORVAN %s, %d cores, load %s)\n\n",
            utils::packageVersion("QORVAN"), parallel::detectCores(),
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))
cat("| run | serial s | 4 forked workers s | per worker (at least 0.5) | identical |\n|---|---|---|---|---|\n")
for (name in names(runs)) {
  same <- identical(runs[[name]](NULL), runs[[name]](p4))
  serial <- best_of(runs[[name]](NULL), reps)
  forked <- best_of(runs[[name]](p4), reps)
  cat(sprintf("| %s | %.2f | %.2f | %.2f | %s |\n", name, serial, forked, serial / forked / 4,
              same))
}
BiocParallel::bpstop(p4)
