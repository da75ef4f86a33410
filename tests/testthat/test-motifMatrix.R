# motifMatrix(): the regions x matrices summary of a hit scan, against
# findHits() and scoreMatrices() region by region.

mm_library <- function() {
  set.seed(7)
  acgt <- c("A", "C", "G", "T")
  list(a = matrix(round(rnorm(24), 2), 6, 4, dimnames = list(NULL, acgt)),
       b = matrix(round(rnorm(32), 2), 8, 4, dimnames = list(NULL, acgt)),
       c = matrix(sample(-1:2, 16, TRUE), 4, 4, dimnames = list(NULL, acgt)))
}

# The plain counts: the hits of the whole sequences, and for each region and
# matrix those lying wholly inside it.
ref_region_counts <- function(hits, seq_id, start, end, mat_names) {
  out <- matrix(0, length(seq_id), length(mat_names), dimnames = list(NULL, mat_names))
  for (i in seq_along(seq_id)) {
    inside <- hits$seqId == seq_id[i] & hits$start >= start[i] & hits$end <= end[i]
    out[i, ] <- as.vector(table(factor(hits$matrix[inside], levels = mat_names)))
  }
  out
}

test_that("motifMatrix() on sequences holds findHits()' counts and scoreMatrices()' best scores", {
  skip_if_not_installed("SummarizedExperiment")
  skip_if_not_installed("Matrix")
  skip_if_not_installed("Biostrings")
  lib <- mm_library()
  set.seed(8)
  seqs <- Biostrings::DNAStringSet(random_dna(c(60, 3, 0, 120, 7, 45), extra = "N"))
  names(seqs) <- paste0("r", seq_along(seqs))
  for (case in list(list(strand = "both", overlaps = "all"), list(strand = "+", overlaps = "best"))) {
    # Matrix "c" cannot reach maxP = 0.02: both calls say so, and it has no hit.
    expect_warning(mm <- motifMatrix(lib, seqs, maxP = 0.02, out = "scores",
                                     strand = case$strand, overlaps = case$overlaps,
                                     warnUnscored = FALSE), "cannot reach `maxP`")
    expect_warning(hits <- findHits(lib, seqs, maxP = 0.02, strand = case$strand,
                                    overlaps = case$overlaps, warnUnscored = FALSE),
                   "cannot reach `maxP`")
    counts <- ref_region_counts(hits, names(seqs), rep(1, length(seqs)),
                                Biostrings::width(seqs), names(lib))
    expect_s4_class(mm, "RangedSummarizedExperiment")
    expect_s4_class(SummarizedExperiment::assay(mm, "motifMatches"), "lgCMatrix")
    expect_s4_class(SummarizedExperiment::assay(mm, "motifCounts"), "dgCMatrix")
    expect_identical(unname(as.matrix(SummarizedExperiment::assay(mm, "motifCounts"))),
                     unname(counts))
    expect_identical(unname(as.matrix(SummarizedExperiment::assay(mm, "motifMatches"))),
                     unname(counts > 0))
    expect_identical(SummarizedExperiment::assay(mm, "motifScores"),
                     `dimnames<-`(scoreMatrices(lib, seqs, value = "score", strand = case$strand,
                                                tooShort = "NA", warnUnscored = FALSE),
                                  list(names(seqs), names(lib))))
    expect_identical(dimnames(mm), list(names(seqs), names(lib)))
    expect_identical(mm$name, names(lib))
    expect_identical(mm$minScore, attr(hits, "thresholds")$minScore)
    expect_identical(as.vector(GenomicRanges::width(SummarizedExperiment::rowRanges(mm))),
                     Biostrings::width(seqs))
  }
  # `out` picks the assays, as matchMotifs() does.
  assays_of <- function(out) {
    SummarizedExperiment::assayNames(motifMatrix(lib, seqs, maxP = 0.04, out = out,
                                                 warnUnscored = FALSE))
  }
  expect_identical(assays_of("matches"), "motifMatches")
  expect_identical(assays_of("counts"), c("motifMatches", "motifCounts"))
})

test_that("motifMatrix() on ranges of a FaFile counts the hits lying wholly inside each region", {
  skip_if_not_installed("SummarizedExperiment")
  skip_if_not_installed("Matrix")
  skip_if_not_installed("Rsamtools")
  lib <- mm_library()
  set.seed(9)
  chroms <- c(chr1 = random_dna(400, extra = "N"), chr2 = random_dna(150, extra = "N"))
  fa <- Rsamtools::FaFile(indexed_fasta(chroms))
  # Overlapping regions, a region at each end, one shorter than every matrix,
  # one empty, and a strand that is ignored.
  regions <- GenomicRanges::GRanges(
    c("chr1", "chr1", "chr2", "chr1", "chr2", "chr1", "chr2"),
    IRanges::IRanges(c(1, 30, 100, 380, 10, 200, 40), c(60, 90, 150, 400, 12, 199, 90)),
    strand = c("*", "-", "+", "*", "*", "*", "-"))
  regions$peak <- paste0("peak", seq_along(regions))
  mm <- motifMatrix(lib, regions, fa, maxP = 0.04, out = "scores")
  hits <- findHits(lib, fa, maxP = 0.04, asRanges = FALSE)
  counts <- ref_region_counts(hits, as.character(GenomicRanges::seqnames(regions)),
                              GenomicRanges::start(regions), GenomicRanges::end(regions),
                              names(lib))
  expect_true(any(counts > 0))
  expect_identical(unname(as.matrix(SummarizedExperiment::assay(mm, "motifCounts"))),
                   unname(counts))
  texts <- substring(chroms[as.character(GenomicRanges::seqnames(regions))],
                     GenomicRanges::start(regions), GenomicRanges::end(regions))
  expect_identical(unname(SummarizedExperiment::assay(mm, "motifScores")),
                   unname(scoreMatrices(lib, texts, value = "score", strand = "both",
                                        tooShort = "NA", warnUnscored = FALSE)))
  expect_identical(SummarizedExperiment::rowRanges(mm), regions)
  cut_columns <- c("matrix", "minScore", "maxP")
  expect_identical(S4Vectors::metadata(mm)$thresholds[cut_columns],
                   attr(hits, "thresholds")[cut_columns])
})

test_that("motifMatrix() refuses what it cannot use, naming the argument", {
  skip_if_not_installed("SummarizedExperiment")
  skip_if_not_installed("Matrix")
  skip_if_not_installed("Biostrings")
  lib <- mm_library()
  seqs <- Biostrings::DNAStringSet(c(x = "ACGTACGTAC", y = "TTTTGGGGCC"))
  ranges <- GenomicRanges::GRanges("x", IRanges::IRanges(1, 5))
  cases <- list(
    list(call = quote(motifMatrix(lib, seqs, out = "positions")), msg = "`out` must be one of"),
    list(call = quote(motifMatrix(lib, seqs, strand = "plus", out = "scores")),
         msg = "`strand` must be one of \"+\", \"-\", \"both\"."),
    list(call = quote(motifMatrix(lib, seqs, pvalues = TRUE)), msg = "`...` holds `pvalues`"),
    list(call = quote(motifMatrix(lib, seqs, 1)), msg = "`genome` must be NULL"),
    list(call = quote(motifMatrix(lib, ranges)), msg = "needs `genome`"),
    list(call = quote(motifMatrix(lib, ranges, "genome.fa")), msg = "FaFile or a BSgenome"),
    list(call = quote(motifMatrix(lib, c(x = "ACGT", x = "ACGT"))), msg = "unique names"),
    list(call = quote(motifMatrix(lib, 1:3)), msg = "`regions` must be a GRanges"),
    list(call = quote(motifMatrix(lib, c(x = "ACGTACGT", y = NA))),
         msg = "`regions[[2]]` is missing"),
    list(call = quote(motifMatrix(lib, seqs, maxP = 2)), msg = "`maxP` must be probabilities")
  )
  for (case in cases) {
    expect_error(eval(case$call), case$msg, fixed = TRUE, class = "qorvan_error")
  }
  err <- tryCatch(motifMatrix(lib, seqs, maxP = 2), error = identity)
  expect_identical(conditionCall(err)[[1]], quote(motifMatrix))
})
