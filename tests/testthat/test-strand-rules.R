# One strand vocabulary for every door: "+", "-" and "both". The reference of
# the minus strand is the reverse complement made letter by letter
# (helper-hits.R) scored on its plus strand.

strand_fixture <- function() {
  set.seed(281)
  m <- matrix(round(rnorm(20), 1), 5, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  seqs <- c(a = "ACGTTGCAAGTN", b = "GGGCCCATATAT", c = "ACG", d = "TTTTTTTT",
            e = "acgtTGCAnnGTCA")
  list(m = m, seqs = seqs, rc = vapply(seqs, ref_reverse_complement, ""))
}

test_that("scoreMatrices(strand = \"-\") scores the reverse complement, footprints on the plus strand", {
  f <- strand_fixture()
  for (ignore_case in c(FALSE, TRUE)) {
    got <- scoreMatrices(list(m = f$m), f$seqs, strand = "-", tooShort = "NA", pvalues = TRUE,
                         ignoreCase = ignore_case, warnUnscored = FALSE)
    want <- scoreMatrices(list(m = f$m), f$rc, strand = "+", tooShort = "NA", pvalues = TRUE,
                          ignoreCase = ignore_case, warnUnscored = FALSE)
    cols <- c("score", "scoreNorm", "seq", "seqId", "pFrame", "pBest", "rank")
    expect_identical(got[cols], want[cols])
    len <- nchar(f$seqs)
    expect_identical(got$index, as.integer(len - nrow(f$m) + 2L - want$index))
    # "both" keeps the better of the two, the plus strand on a tie.
    both <- scoreMatrices(list(m = f$m), f$seqs, strand = "both", tooShort = "NA",
                          ignoreCase = ignore_case, warnUnscored = FALSE)
    plus <- scoreMatrices(list(m = f$m), f$seqs, tooShort = "NA", ignoreCase = ignore_case,
                          warnUnscored = FALSE)
    expect_identical(both$score, pmax(plus$score, got$score))
    minus_wins <- !is.na(got$score) & got$score > plus$score
    expect_identical(both$strand[!is.na(both$score)],
                     ifelse(minus_wins, "-", "+")[!is.na(both$score)])
  }
})

test_that("every door reads each strand alike: scores, hits and p-values", {
  skip_if_not_installed("Biostrings")
  f <- strand_fixture()
  seqs <- f$seqs[c("a", "b", "d")]
  markov <- markovBackground(c("ACGTTTGACCAGTAGGATTACA", "GGGCCAATTACG"), order = 1)
  for (strand in c("+", "-", "both")) {
    # On both strands a chain gives scoreMatrices()' pFrame as the chance of
    # a reading of either strand, and a hit's pFrame as that of its own: a
    # letter background reads both alike.
    bg <- if (strand == "both") c(A = 0.3, C = 0.2, G = 0.2, T = 0.3) else markov
    best <- scoreMatrices(list(m = f$m), seqs, strand = strand, pvalues = TRUE,
                          background = bg, warnUnscored = FALSE)
    hits <- findHits(list(m = f$m), seqs, minScore = -Inf, strand = strand,
                     background = bg, asRanges = FALSE, warnUnscored = FALSE)
    ref <- ref_all_frames(f$m, seqs, strand = strand)
    expect_identical(hits$score, ref$score, info = strand)
    # The best hit of each sequence is its best frame, with the same pFrame.
    top <- hits[order(match(hits$seqId, names(seqs)), -hits$score,
                      hits$strand == "-"), ]
    top <- top[!duplicated(top$seqId), ]
    expect_identical(top$score, best$score, info = strand)
    expect_identical(top$pFrame, best$pFrame, info = strand)
    skip_if_not_installed("SummarizedExperiment")
    mm <- motifMatrix(list(m = f$m), seqs, minScore = 0, strand = strand, out = "scores",
                      warnUnscored = FALSE)
    expect_identical(as.vector(SummarizedExperiment::assay(mm, "motifScores")), best$score,
                     info = strand)
  }
})

test_that("a reference records its strand and refuses another", {
  f <- strand_fixture()
  ref <- scoreReference(list(m = f$m), f$rc[c("a", "b", "d")], strand = "-")
  got <- scoreMatrices(list(m = f$m), f$seqs[c("a", "b")], strand = "-", reference = ref,
                       warnUnscored = FALSE)
  expect_true(all(got$percentile >= 0 & got$percentile <= 100))
  expect_error(scoreMatrices(list(m = f$m), f$seqs[c("a", "b")], reference = ref,
                             warnUnscored = FALSE),
               "scored with strand = \"-\", this call has strand = \"+\"", fixed = TRUE,
               class = "qorvan_reference_mismatch")
})

test_that("every door takes the same strand values and refuses others alike", {
  f <- strand_fixture()
  lib <- list(m = f$m)
  doors <- list(
    scoreMatrices = function(s) scoreMatrices(lib, f$seqs[1:2], strand = s),
    scoreReference = function(s) scoreReference(lib, f$seqs[1:2], strand = s),
    findHits = function(s) findHits(lib, f$seqs[1:2], minScore = 0, strand = s,
                                    asRanges = FALSE),
    motifMatrix = function(s) {
      skip_if_not_installed("SummarizedExperiment")
      motifMatrix(lib, f$seqs[1:2], minScore = 0, strand = s)
    }
  )
  for (door in names(doors)) {
    for (s in c("+", "-", "both")) {
      expect_no_error(suppressWarnings(doors[[door]](s)))
    }
    for (bad in list("plus", c("+", "-"), NA_character_, 1)) {
      expect_error(doors[[door]](bad), "`strand` must be one of \"+\", \"-\", \"both\".",
                   fixed = TRUE, class = "qorvan_error", info = door)
    }
  }
})

test_that("the minus strand alone gives the same rows on forked workers", {
  skip_on_os("windows")
  skip_if_not_installed("BiocParallel")
  set.seed(282)
  lib <- lapply(1:4, function(k) {
    matrix(round(rnorm(4 * (3 + k)), 1), 3 + k, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  })
  names(lib) <- paste0("m", 1:4)
  seqs <- vapply(1:120, function(i) {
    paste(sample(c("A", "C", "G", "T", "a", "N"), sample(5:40, 1), TRUE), collapse = "")
  }, "")
  for (args in list(list(), list(value = "score"), list(top = 2L))) {
    run <- function(...) {
      do.call(scoreMatrices, c(list(lib, seqs, strand = "-", tooShort = "NA", pvalues = TRUE,
                                    ignoreCase = TRUE, warnUnscored = FALSE), args, list(...)))
    }
    expect_identical(run(BPPARAM = multicore_param(2), chunkSize = 30), run())
  }
})
