# One case rule for every door. The reference of `ignoreCase = TRUE` is the
# uppercase copy of everything (text, labels, the background's two cases
# added up) scored with case kept; the reference of `ignoreCase = FALSE` is the
# text as it is, scored frame by frame through scoreSequence().

case_matrix_fixture <- function(labels = c("A", "C", "G", "T")) {
  m <- matrix(-1, 4, 4, dimnames = list(NULL, labels))
  diag(m) <- 2
  m
}

case_texts <- c(r1 = "ttACGTtt", r2 = "GGacgtGG", r3 = "TTACGTTT", r4 = "AAaCgTAA")

case_backgrounds <- list(
  upper = c(A = 0.3, C = 0.2, G = 0.2, T = 0.3),
  both = c(A = 0.15, C = 0.1, G = 0.1, T = 0.15, a = 0.15, c = 0.1, g = 0.1, t = 0.15),
  lower = c(a = 0.3, c = 0.2, g = 0.2, t = 0.3)
)

test_that("ignoreCase = TRUE gives the uppercase copy's scores, p-values and hits in every door", {
  skip_if_not_installed("Biostrings")
  upper_m <- case_matrix_fixture()
  folded_bg <- case_backgrounds$upper
  grid <- expand.grid(labels = c("upper", "lower"), bg = names(case_backgrounds),
                      strand = c("+", "both"), stringsAsFactors = FALSE)
  for (g in seq_len(nrow(grid))) {
    case <- grid[g, ]
    info <- paste(case, collapse = "/")
    m <- case_matrix_fixture(if (case$labels == "upper") c("A", "C", "G", "T") else
      c("a", "c", "g", "t"))
    bg <- case_backgrounds[[case$bg]]
    want <- scoreMatrices(list(m = upper_m), toupper(case_texts), pvalues = TRUE,
                          background = folded_bg, strand = case$strand)
    got <- scoreMatrices(list(m = m), case_texts, pvalues = TRUE, background = bg,
                         ignoreCase = TRUE, strand = case$strand)
    cols <- intersect(c("score", "index", "strand", "pFrame", "pBest"), names(want))
    expect_identical(got[cols], want[cols], info = info)
    expect_identical(toupper(got$seq), want$seq, info = info)

    hit_strand <- if (case$strand == "+") "+" else "both"
    want_hits <- findHits(list(m = upper_m), toupper(case_texts), minScore = 8,
                          strand = hit_strand, background = folded_bg, asRanges = FALSE)
    got_hits <- findHits(list(m = m), case_texts, minScore = 8, strand = hit_strand,
                         background = bg, asRanges = FALSE)
    expect_identical(got_hits, want_hits, info = info)
    # A hit's pFrame is the best frame's pFrame where the two are one frame.
    best <- want[match(got_hits$seqId, want$seqId), ]
    expect_identical(got_hits$pFrame, best$pFrame, info = info)

    dist <- scoreDistribution(m, background = bg, ignoreCase = TRUE)
    expect_identical(scorePvalue(dist, got$score), got$pFrame, info = info)

    skip_if_not_installed("SummarizedExperiment")
    mm <- motifMatrix(list(m = m), case_texts, minScore = 8, strand = hit_strand,
                      background = bg, out = "scores")
    counts <- as.vector(as.matrix(SummarizedExperiment::assay(mm, "motifCounts")))
    expect_identical(counts, as.double(table(factor(want_hits$seqId, names(case_texts)))),
                     info = info)
    expect_identical(as.vector(SummarizedExperiment::assay(mm, "motifScores")), want$score,
                     info = info)

    enriched <- motifEnrichment(list(m = m), case_texts[1:2], case_texts[3:4], minScore = 8,
                                strand = hit_strand, letterBackground = bg)
    want_enriched <- motifEnrichment(list(m = upper_m), toupper(case_texts[1:2]),
                                     toupper(case_texts[3:4]), minScore = 8,
                                     strand = hit_strand, letterBackground = folded_bg)
    expect_identical(as.data.frame(enriched)[c("fgHits", "bgHits", "pEnriched")],
                     as.data.frame(want_enriched)[c("fgHits", "bgHits", "pEnriched")],
                     info = info)
    expect_identical(attr(enriched, "thresholds"), attr(want_enriched, "thresholds"),
                     info = info)
  }
})

test_that("ignoreCase = FALSE keeps case in every door, as scoreSequence() does", {
  m <- case_matrix_fixture()
  bg <- c(A = 0.2, C = 0.1, G = 0.1, T = 0.2, a = 0.2, c = 0.05, g = 0.05, t = 0.1)
  ref <- ref_all_frames(m, case_texts, strand = "+")
  best <- ref_score_sequence(m, case_texts)
  got <- scoreMatrices(list(m = m), case_texts, pvalues = TRUE, background = bg,
                       warnUnscored = FALSE)
  expect_identical(got$score, best$score)
  hits <- findHits(list(m = m), case_texts, minScore = 5, strand = "+", background = bg,
                   ignoreCase = FALSE, warnUnscored = FALSE, asRanges = FALSE)
  want <- ref[ref$score >= 5, ]
  expect_identical(hits$frame, want$frame)
  expect_identical(hits$pFrame, scorePvalue(scoreDistribution(m, background = bg), hits$score))
  # The lowercase letters are named as unscored, with the way to score them.
  expect_warning(findHits(list(m = m), case_texts, minScore = 5, strand = "+",
                          ignoreCase = FALSE),
                 "ignoreCase = TRUE scores lowercase letters as uppercase ones")
  skip_if_not_installed("SummarizedExperiment")
  mm <- motifMatrix(list(m = m), case_texts, minScore = 5, strand = "+", ignoreCase = FALSE,
                    warnUnscored = FALSE, out = "scores")
  expect_identical(as.vector(as.matrix(SummarizedExperiment::assay(mm, "motifCounts"))),
                   as.double(table(factor(want$seqId, names(case_texts)))))
  expect_identical(as.vector(SummarizedExperiment::assay(mm, "motifScores")), best$score)
})

test_that("the case rule accepts and refuses a matrix the same way in every door", {
  m <- case_matrix_fixture()
  copies <- asScoreMatrix(m, type = "weights", ignoreCase = TRUE)
  expect_identical(colnames(copies), c("A", "C", "G", "T", "a", "c", "g", "t"))
  # A matrix that already scores both cases alike is taken as it is.
  expect_identical(scoreMatrices(list(m = copies), case_texts, ignoreCase = TRUE)$score,
                   scoreMatrices(list(m = m), case_texts, ignoreCase = TRUE)$score)
  expect_identical(findHits(list(m = copies), case_texts, minScore = 8, asRanges = FALSE),
                   findHits(list(m = m), case_texts, minScore = 8, asRanges = FALSE))
  # Two cases of a letter with their own weights add up only when allowed,
  # and then alike in every door.
  clash <- cbind(m, a = 0.5)
  doors <- list(
    scoreMatrices = function(allow) scoreMatrices(list(m = clash), case_texts,
                                                  ignoreCase = TRUE,
                                                  allowSharedLetters = allow)$score,
    findHits = function(allow) {
      hits <- findHits(list(m = clash), case_texts, minScore = -Inf, strand = "+",
                       allowSharedLetters = allow, asRanges = FALSE)
      vapply(split(hits$score, factor(hits$seqId, names(case_texts))), max, numeric(1),
             USE.NAMES = FALSE)
    }
  )
  for (door in names(doors)) {
    expect_error(doors[[door]](FALSE), "has columns \"A\" and \"a\"", fixed = TRUE,
                 class = "qorvan_error", info = door)
  }
  summed <- `colnames<-`(cbind(m, m[, 1] * 0 + 0.5), c("A", "C", "G", "T", "A"))
  want <- scoreMatrices(list(m = summed), toupper(case_texts), allowSharedLetters = TRUE)$score
  expect_identical(doors$scoreMatrices(TRUE), want)
  expect_identical(doors$findHits(TRUE), want)
  # scoreDistribution() adds shared letters up, as scoreSequence() does.
  expect_identical(scoreDistribution(clash, ignoreCase = TRUE)$range,
                   scoreDistribution(summed)$range)
})

test_that("letterBackground(ignoreCase = TRUE) of soft-masked text is its uppercase copy's", {
  soft <- c("ACGTacgtnnNN", "ttttAAAA")
  expect_identical(letterBackground(soft, ignoreCase = TRUE), letterBackground(toupper(soft)))
  expect_identical(letterBackground(soft, letters = c("a", "C"), ignoreCase = TRUE),
                   letterBackground(toupper(soft), letters = c("A", "C")))
  # Kept by default: both cases, each its own letter.
  expect_identical(names(letterBackground(soft)), c("A", "C", "G", "N", "T", "a", "c", "g", "n", "t"))
})

test_that("a matrix's best frame is reached at its own score: minP is never 0", {
  set.seed(28)
  zero <- 0
  for (i in 1:100) {
    m <- matrix(round(rnorm(24), 1), 6, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
    d <- scoreDistribution(m)
    best <- max(ref_all_frames(m, paste(c("A", "C", "G", "T")[apply(m, 1, which.max)],
                                        collapse = ""), strand = "+")$score)
    expect_identical(d$range[2], best)
    if (scorePvalue(d, d$range[2]) == 0) zero <- zero + 1
  }
  expect_identical(zero, 0)
  # findHits() then warns about a matrix that cannot reach maxP.
  path <- system.file("extdata", "motifs.jaspar", package = "QORVAN")
  mots <- readMotifs(path)
  expect_warning(hits <- findHits(mots["MA0004.1"], "AACACGTGAACACGTGAA"),
                 "cannot reach `maxP`")
  expect_gt(attr(hits, "thresholds")$minP, 0)
})

test_that("a background in the other case is refused with the way to fold it", {
  m <- case_matrix_fixture()
  soft <- letterBackground(c("acgtacgtacgtACGT", "ttgca"))
  cases <- list(
    list(bg = c(a = 0.25, c = 0.25, g = 0.25, t = 0.25),
         msg = "which `matrices[[1]]` (\"m\") scores (names are case-sensitive): give every scored letter a probability (0 if it never occurs); ignoreCase = TRUE adds up"),
    list(bg = soft, msg = "the other case of letters it scores: ignoreCase = TRUE adds up")
  )
  for (case in cases) {
    expect_error(scoreMatrices(list(m = m), "ACGT", pvalues = TRUE, background = case$bg),
                 case$msg, fixed = TRUE, class = "qorvan_error")
    # Folded, it serves.
    expect_no_error(scoreMatrices(list(m = m), "ACGT", pvalues = TRUE, background = case$bg,
                                  ignoreCase = TRUE))
  }
})
