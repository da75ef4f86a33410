# Very large inputs: 10 million short sequences, and one sequence of 10^8
# bytes. Prints the time and the peak memory each call adds. Run with
# `make large`.
suppressPackageStartupMessages(library(QORVAN))
set.seed(1)

source(file.path("bench", "timing.R"))
measure <- function(label, expr) {
  invisible(gc())
  reset_peak()
  before <- status_mb("VmRSS")
  elapsed <- system.time(value <- expr)[["elapsed"]]
  peak <- status_mb("VmHWM") - before
  cat(sprintf("%-40s %7.2f s   peak +%7.1f MB\n", label, elapsed, peak))
  invisible(value)
}

residues <- charToRaw("ACDEFGHIKLMNPQRSTVWY")
kinase <- matrix(round(rnorm(15 * 20), 2), 15, 20,
                 dimnames = list(NULL, strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]))
n <- 1e7
pool <- rawToChar(sample(residues, 15 * n, TRUE))
peptides <- substring(pool, seq(1, by = 15, length.out = n), seq(15, by = 15, length.out = n))
rm(pool)
cat(sprintf("input: %d peptides, %.0f MB\n", length(peptides),
            as.numeric(object.size(peptides)) / 2^20))
r <- measure("10 million 15-mers, anchor 7", scoreSequence(kinase, peptides, anchor = 7L))
stopifnot(nrow(r) == n)
cat(sprintf("  (the five result columns alone: %.0f MB of vectors)\n", n * (8 + 8 + 4 + 8 + 8) / 2^20))
rm(peptides, r)

motif <- matrix(round(rnorm(13 * 4), 2), 13, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
chromosome <- rawToChar(sample(charToRaw("ACGT"), 1e8, TRUE))
cat(sprintf("input: one sequence of %.0f bytes\n", nchar(chromosome, "bytes")))
r <- measure("one 10^8-byte sequence, 13-row matrix", scoreSequence(motif, chromosome))
print(r)
