# Benchmark of the region summaries over findHits(): motifMatrix() against
# the hits it is built from (findHits() plus a hand-made sparse matrix) and
# the best frames (scoreMatrices()); the cost of findHits(overlaps = ); and
# motifEnrichment() with a GC-matched background. Input: the dm3 upstream
# regions of Biostrings (2 kb each), a library of HNF4alpha and 19 seeded
# JASPAR-sized matrices (8 to 20 rows), both strands, maxP = 1e-4; and the
# same regions as the sequences of an indexed FASTA file with one 500-base
# peak each, given as a GRanges. Serial. Run with `Rscript bench/regions.R [n]`
# (n regions, default all 26,454).
suppressPackageStartupMessages(library(QORVAN))
suppressPackageStartupMessages(library(Biostrings))
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(args[1]) else 26454L
source(file.path("bench", "timing.R"))
set.seed(2023)
seqs <- readDNAStringSet(system.file("extdata", "dm3_upstream2000.fa.gz", package = "Biostrings"))
seqs <- seqs[seq_len(min(n, length(seqs)))]
names(seqs) <- sprintf("r%05d", seq_along(seqs))
data(HNF4alpha, package = "Biostrings")
acgt <- c("A", "C", "G", "T")
lib <- c(list(HNF4alpha = t(PWM(HNF4alpha))), lapply(1:19, function(k) {
  rows <- sample(8:20, 1)
  matrix(round(rnorm(rows * 4), 2), rows, 4, dimnames = list(NULL, acgt))
}))
names(lib)[-1] <- sprintf("m%02d", 1:19)
cat(sprintf("%s dm3 upstream regions of 2 kb, %d matrices, both strands, maxP = 1e-4\n",
            format(length(seqs), big.mark = ","), length(lib)))

t_hits <- best_of(hits <- findHits(lib, seqs, warnUnscored = FALSE))
t_hand <- best_of({
  h <- findHits(lib, seqs, warnUnscored = FALSE)
  Matrix::sparseMatrix(i = match(h$seqId, names(seqs)), j = as.integer(h$matrix), x = 1,
                       dims = c(length(seqs), length(lib))) > 0
})
t_matches <- best_of(mm <- motifMatrix(lib, seqs, warnUnscored = FALSE))
t_best <- best_of(scoreMatrices(lib, seqs, strand = "both", value = "score",
                                warnUnscored = FALSE))
t_scores <- best_of(motifMatrix(lib, seqs, out = "scores", warnUnscored = FALSE))
cat(sprintf("findHits(): %.2f s, %s hits\n", t_hits, format(nrow(hits), big.mark = ",")))
cat(sprintf("findHits() + sparseMatrix() by hand: %.2f s\n", t_hand))
cat(sprintf("motifMatrix(out = \"matches\"): %.2f s (%.2fx by hand), %s matches\n", t_matches,
            t_matches / t_hand, format(sum(SummarizedExperiment::assay(mm)), big.mark = ",")))
cat(sprintf("scoreMatrices(strand = \"both\", value = \"score\"): %.2f s\n", t_best))
cat(sprintf("motifMatrix(out = \"scores\"): %.2f s (findHits + scoreMatrices: %.2f s)\n",
            t_scores, t_hits + t_best))

# The rule alone, on the hits of the scan (the scan's time is noise beside it
# on a shared machine), and the whole call.
for (rule in c("bestStrand", "best")) {
  t_rule <- best_of(thin <- QORVAN:::apply_overlap_rule(hits, rule))
  t_call <- best_of(findHits(lib, seqs, warnUnscored = FALSE, overlaps = rule), reps = 1)
  cat(sprintf("overlaps = \"%s\": the rule %.2f s on %s hits, %s kept; findHits() %.2f s\n",
              rule, t_rule, format(nrow(hits), big.mark = ","),
              format(nrow(thin), big.mark = ","), t_call))
}

if (requireNamespace("Rsamtools", quietly = TRUE)) {
  fasta <- tempfile(fileext = ".fa")
  Biostrings::writeXStringSet(seqs, fasta)
  Rsamtools::indexFa(fasta)
  fa <- Rsamtools::FaFile(fasta)
  long <- which(width(seqs) >= 500)
  start <- 1 + floor(runif(length(long)) * (width(seqs)[long] - 499))
  peaks <- GenomicRanges::GRanges(names(seqs)[long], IRanges::IRanges(start, width = 500))
  t_ranges <- best_of(mr <- motifMatrix(lib, peaks, fa, out = "scores"))
  cat(sprintf("motifMatrix() of %s 500-base peaks of a FaFile, out = \"scores\": %.2f s\n",
              format(length(peaks), big.mark = ","), t_ranges))
}

n_fg <- min(2000L, length(seqs) %/% 5L)
fg <- seqs[seq_len(n_fg)]
bg <- seqs[-seq_len(n_fg)]
t_enrich <- best_of(e <- motifEnrichment(lib, fg, bg, warnUnscored = FALSE))
t_gc <- best_of(eg <- suppressWarnings(motifEnrichment(lib, fg, bg, matchGC = TRUE,
                                                      warnUnscored = FALSE)))
cat(sprintf("motifEnrichment(), %s against %s regions: %.2f s; matchGC = TRUE: %.2f s (%s drawn)\n",
            format(length(fg), big.mark = ","), format(length(bg), big.mark = ","), t_enrich,
            t_gc, format(eg$bgTotal[1], big.mark = ",")))
