# Library runs on forked (MulticoreParam) and separate (SnowParam) workers, as
# speed-ups over the serial run in one process (and per worker):
# * kinome-shaped: 300 matrices x 200,000 site-centred 15-mers, with
#   `top = 10` by score and by percentile against a reference, and the whole
#   `value = "score"` matrix;
# * 50 matrices x 100,000 peptides with pvalues = TRUE;
# * serial `value = "score"` against a loop of scoreSequence() calls;
# * p-values and percentiles over scoring one 15 x 20 matrix on 200,000
#   peptides, with the distributions built once and passed again;
# * the kinome `value = "score"` matrix on 4 forked workers (through shared
#   memory), identical to serial, with the session's peak memory against the
#   output plus the input.
# Run with `make bench`, or `Rscript bench/backends.R [peptides]`.
suppressPackageStartupMessages(library(QORVAN))
if (!requireNamespace("BiocParallel", quietly = TRUE)) quit(save = "no")
args <- commandArgs(trailingOnly = TRUE)
n_peptides <- if (length(args)) as.integer(args[1]) else 200000L
set.seed(2027)
aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
kinases <- lapply(1:300, function(k) matrix(round(rnorm(15 * 20), 2), 15, 20,
                                              dimnames = list(NULL, aa)))
names(kinases) <- sprintf("kinase%03d", seq_along(kinases))
peptide_set <- function(n) {
  stats::setNames(vapply(seq_len(n), function(i) paste(sample(aa, 15, TRUE), collapse = ""), ""),
                  sprintf("site%06d", seq_len(n)))
}
peptides <- peptide_set(n_peptides)
reference <- scoreReference(kinases, peptide_set(20000), anchor = 7L, anchorRow = 8L)

source(file.path("bench", "timing.R"))
cores <- parallel::detectCores()
widths <- c(4, 8)[c(4, 8) <= max(1, cores - 1)]

runs <- list(
  "kinome, top = 10 by score" = function(p) {
    scoreMatrices(kinases, peptides, anchor = 7L, anchorRow = 8L, top = 10, BPPARAM = p)
  },
  "kinome, top = 10 by percentile" = function(p) {
    scoreMatrices(kinases, peptides, anchor = 7L, anchorRow = 8L, top = 10,
                  reference = reference, BPPARAM = p)
  },
  "kinome, value = \"score\"" = function(p) {
    scoreMatrices(kinases, peptides, anchor = 7L, value = "score", BPPARAM = p)
  },
  "50 x 100,000 with p-values" = function(p) {
    scoreMatrices(kinases[1:50], peptides[seq_len(min(100000, n_peptides))], anchor = 7L,
                  anchorRow = 8L, pvalues = TRUE, BPPARAM = p)
  }
)
cat(sprintf("### Library runs (%s peptides, %d cores)\n\n", format(n_peptides, big.mark = ","),
            cores))
cat("| run | serial s | workers | MulticoreParam s (x, per worker) | SnowParam s (x, per worker) |\n|---|---|---|---|---|\n")
for (name in names(runs)) {
  serial <- best_of(reps = 2, runs[[name]](NULL))
  for (w in widths) {
    times <- vapply(list(BiocParallel::MulticoreParam(w), BiocParallel::SnowParam(w)),
                    function(p) {
      BiocParallel::bpstart(p)
      on.exit(BiocParallel::bpstop(p))
      best_of(reps = 2, runs[[name]](p))
    }, 0)
    cat(sprintf("| %s | %.2f | %d | %.2f (%.2fx, %.2f) | %.2f (%.2fx, %.2f) |\n", name, serial, w,
                times[1], serial / times[1], serial / times[1] / w, times[2],
                serial / times[2], serial / times[2] / w))
  }
}

# Serial value = "score" against a loop that keeps each matrix's scores.
loop <- best_of(reps = 3, {
  out <- matrix(0, length(peptides), length(kinases))
  for (k in seq_along(kinases)) out[, k] <- scoreSequence(kinases[[k]], peptides, 7L)$score
})
serial_value <- best_of(reps = 3, scoreMatrices(kinases, peptides, anchor = 7L, value = "score"))
cat(sprintf("\n| serial value = \"score\" against a scoreSequence() loop | %.2f s against %.2f s | %.2fx | at most 1.1x |\n",
            serial_value, loop, serial_value / loop))

# Significance over scoring one 15 x 20 matrix, the distributions passed again.
one <- kinases[1]
dists <- lapply(one, scoreDistribution)
plain <- best_of(reps = 3, scoreMatrices(one, peptides, anchor = 7L, anchorRow = 8L))
with_p <- best_of(reps = 3, scoreMatrices(one, peptides, anchor = 7L, anchorRow = 8L, pvalues = TRUE,
                                   distributions = dists))
with_pct <- best_of(reps = 3, scoreMatrices(one, peptides, anchor = 7L, anchorRow = 8L,
                                     reference = reference))
cat(sprintf("| p-values, one 15 x 20 matrix, distributions passed | %.3f s against %.3f s | +%.0f%% | at most +50%% |\n",
            with_p, plain, 100 * (with_p / plain - 1)))
cat(sprintf("| percentiles, one 15 x 20 matrix | %.3f s against %.3f s | +%.0f%% | at most +50%% |\n",
            with_pct, plain, 100 * (with_pct / plain - 1)))
lib_dists <- lapply(kinases, scoreDistribution)
lib_plain <- best_of(reps = 1, scoreMatrices(kinases, peptides, anchor = 7L, anchorRow = 8L,
                                      value = "score"))
lib_p <- best_of(reps = 1, scoreMatrices(kinases, peptides, anchor = 7L, anchorRow = 8L,
                                  pvalues = TRUE, distributions = lib_dists, value = "pBest"))
cat(sprintf("| p-values, 300 matrices (value = \"pBest\"), distributions passed | %.2f s against %.2f s | +%.0f%% | at most +50%% |\n\n",
            lib_p, lib_plain, 100 * (lib_p / lib_plain - 1)))

# The kinome matrix on 4 forked workers, written by the workers into shared
# memory: identical to serial, its speed per worker, and the session's peak
# memory (R's own count, gc()'s "max used") against the output plus the input.
if (.Platform$OS.type != "windows" && cores > 4) {
  serial_matrix <- scoreMatrices(kinases, peptides, anchor = 7L, value = "score")
  p4 <- BiocParallel::MulticoreParam(4)
  BiocParallel::bpstart(p4)
  serial_time <- best_of(reps = 2, scoreMatrices(kinases, peptides, anchor = 7L, value = "score"))
  forked_time <- best_of(reps = 2, scoreMatrices(kinases, peptides, anchor = 7L, value = "score",
                                          BPPARAM = p4))
  sizes <- as.numeric(utils::object.size(serial_matrix) + utils::object.size(peptides) +
                        utils::object.size(kinases))
  rm(serial_matrix)
  # The call's peak: the session's peak less what it held before, plus the
  # input it was given.
  base <- sum(gc(reset = TRUE)[, 2])
  forked <- scoreMatrices(kinases, peptides, anchor = 7L, value = "score", BPPARAM = p4)
  input <- as.numeric(utils::object.size(peptides) + utils::object.size(kinases)) / 2^20
  peak <- sum(gc()[, 6]) - base + input
  same <- identical(forked, scoreMatrices(kinases, peptides, anchor = 7L, value = "score"))
  BiocParallel::bpstop(p4)
  cat(sprintf("| kinome value = \"score\", 4 forked workers | %.2f s against %.2f s serial | %.2f per worker (at least 0.5) | identical: %s |\n",
              forked_time, serial_time, serial_time / forked_time / 4, same))
  cat(sprintf("| peak memory of the call (with its input) | %.0f MB against %.0f MB output + input | %.2fx (at most 1.3x) | |\n",
              peak, sizes / 2^20, peak / (sizes / 2^20)))
}
