# Benchmark of both strands: the minus strand is the reverse complement of the
# text, made chunk by chunk. Targets: a library of 20 matrices over `bases`
# bases, both strands at most 2.15x the plus strand; one 13-row matrix, at
# most 5x (twice the plus strand plus one reverse complement of the text by
# Biostrings is shown beside it).
# Run with `Rscript bench/strands.R [bases]` (default 10^8).
library(QORVAN)
args <- commandArgs(trailingOnly = TRUE)
bases <- if (length(args)) as.numeric(args[1]) else 1e8
set.seed(15)
acgt <- c("A", "C", "G", "T")
n_regions <- bases / 2000
dna <- vapply(seq_len(n_regions), function(i) {
  paste(sample(acgt, 2000, TRUE), collapse = "")
}, character(1))
lib <- stats::setNames(lapply(1:20, function(i) {
  matrix(rnorm(13 * 4), 13, 4, dimnames = list(NULL, acgt))
}), sprintf("m%02d", 1:20))
source(file.path("bench", "timing.R"))
plus_lib <- best_of(scoreMatrices(lib, dna, value = "score", warnUnscored = FALSE), 2)
both_lib <- best_of(scoreMatrices(lib, dna, value = "score", strand = "both",
                                  warnUnscored = FALSE), 2)
plus_one <- best_of(scoreMatrices(lib[1], dna, value = "score", warnUnscored = FALSE))
both_one <- best_of(scoreMatrices(lib[1], dna, value = "score", strand = "both",
                                  warnUnscored = FALSE))
# Where the time of both strands goes, 20 matrices: garbage collection inside
# the call (after a collection before it), and the reverse complement of the
# whole text, chunk by chunk, as the scan made it before it read the reversed
# text.
invisible(gc())
gc_before <- gc.time()[[3]]
both_lib_once <- system.time(scoreMatrices(lib, dna, value = "score", strand = "both",
                                           warnUnscored = FALSE), gcFirst = FALSE)[[3]]
gc_both <- gc.time()[[3]] - gc_before
table <- QORVAN:::complement_bytes(QORVAN:::complement_map(acgt))
chunk_of <- (cumsum(nchar(dna, type = "bytes")) - 1) %/% QORVAN:::strand_chunk_bytes
rc_text <- best_of(for (g in split(seq_along(dna), chunk_of)) {
  QORVAN:::reverse_complement_text(dna[g], table)
})
# The minus strand's text as the scan makes it: the text reversed, chunk by
# chunk, once for all the matrices (the columns are relabelled instead of the
# text complemented).
reversed <- NA_real_
if (exists("reversed_text", asNamespace("QORVAN"))) {
  reversed <- best_of(for (g in split(seq_along(dna), chunk_of)) {
    QORVAN:::reversed_text(dna[g])
  })
}
rc <- NA_real_
if (requireNamespace("Biostrings", quietly = TRUE)) {
  whole <- Biostrings::DNAString(paste(dna, collapse = ""))
  rc <- best_of(Biostrings::reverseComplement(whole))
}
cat(sprintf("### Both strands, %s bases in 2 kb regions\n\n", format(bases, big.mark = ",")))
cat("| case | plus strand | both strands | ratio | target |\n|---|---|---|---|---|\n")
cat(sprintf("| 20 matrices x 13 rows | %.2f s | %.2f s | %.2fx | at most 2.15x |\n", plus_lib,
            both_lib, both_lib / plus_lib))
cat(sprintf("| one matrix | %.2f s | %.2f s | %.2fx | at most 5x; 2 x plus + one reverse complement (%.2f s): %.2f s |\n",
            plus_one, both_one, both_one / plus_one, rc, 2 * plus_one + rc))
cat(sprintf("\nBoth strands, 20 matrices, one run: %.2f s, of which garbage collection %.2f s; the reverse complement of the text alone, chunk by chunk: %.2f s (%.2fx one plus-strand scan of one matrix).\n",
            both_lib_once, gc_both, rc_text, rc_text / plus_one))
cat(sprintf("The reversed text alone, as the minus strand is now read, chunk by chunk: %.2f s (%.2fx one plus-strand scan of one matrix).\n",
            reversed, reversed / plus_one))
