# Benchmark of sequence input: scoreMatrices() over a Biostrings DNAStringSet
# against the same call over the same text as a character vector, and the
# default unscored-letter count against the primitive. The regions are shaped
# like the 26,454 upstream regions of 1 kb of a fly genome. Targets: one
# matrix, DNAStringSet at most 2x character; 20 matrices, at most 1.1x; one
# matrix with the default warning at most 1.3x scoreSequence() over the same
# character vector. Prints a markdown table. Run with `Rscript bench/input.R`.
suppressPackageStartupMessages({
  library(QORVAN)
  library(Biostrings)
})
source(file.path("bench", "timing.R"))
set.seed(21)
acgt <- c("A", "C", "G", "T")
n_regions <- 26454
text <- vapply(seq_len(n_regions), function(i) paste(sample(acgt, 1000, TRUE), collapse = ""),
               character(1))
names(text) <- sprintf("region%05d", seq_along(text))
dna <- DNAStringSet(text)
lib <- stats::setNames(lapply(1:20, function(i) {
  matrix(rnorm(13 * 4), 13, 4, dimnames = list(NULL, acgt))
}), sprintf("m%02d", 1:20))
one <- lib[1]
# The unscored-letter check alone, on the text and on the set.
prepared <- QORVAN:::prepare_library(one, NULL, FALSE, FALSE, NULL)
sq_text <- QORVAN:::as_sequences(text, NULL, NULL)
sq_set <- QORVAN:::as_sequences(dna, NULL, NULL)

cases <- list(
  primitive = function() scoreSequence(one[[1]], text),
  one_text = function() scoreMatrices(one, text, value = "score"),
  one_text_quiet = function() scoreMatrices(one, text, value = "score", warnUnscored = FALSE),
  one_dna = function() scoreMatrices(one, dna, value = "score"),
  decode = function() as.character(dna),
  check_text = function() QORVAN:::warn_unscored(sq_text, prepared, NULL),
  check_set = function() QORVAN:::warn_unscored(sq_set, prepared, NULL),
  lib_text = function() scoreMatrices(lib, text, value = "score"),
  lib_dna = function() scoreMatrices(lib, dna, value = "score")
)
stopifnot(identical(cases$one_text(), cases$one_dna()),
          identical(cases$lib_text(), cases$lib_dna()))
# The cases taken in turn, nine times; medians (the host is shared: a case
# that ran while another user's job took its core is outvoted).
reps <- 9
times <- alternate(cases, reps)
t <- apply(times, 2, stats::median)
cat(sprintf("### Sequence input, %s regions of 1 kb (%s)\n\n", format(n_regions, big.mark = ","),
            utils::sessionInfo()$running))
cat("| case | time | ratio | target |\n|---|---|---|---|\n")
row <- function(what, a, b, target) {
  cat(sprintf("| %s | %.3f s | %.2fx | %s |\n", what, t[[a]], t[[a]] / t[[b]], target))
}
row("one matrix, DNAStringSet / character", "one_dna", "one_text", "at most 2x")
row("20 matrices, DNAStringSet / character", "lib_dna", "lib_text", "at most 1.1x")
row("one matrix, default warning / scoreSequence()", "one_text", "primitive", "at most 1.3x")
row("one matrix, warnUnscored = FALSE / scoreSequence()", "one_text_quiet", "primitive", "")
row("as.character() of the DNAStringSet / scoreSequence()", "decode", "primitive", "")
row("unscored-letter check of the text alone / scoreSequence()", "check_text", "primitive", "")
row("unscored-letter check of the set alone / scoreSequence()", "check_set", "primitive", "")
