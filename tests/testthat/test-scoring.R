test_that("the worked example scores GATTACA", {
  m <- acgt_matrix()
  for (anchor in c(0L, 3L)) {
    r <- scoreSequence(m, "GATTACA", anchor = anchor, baseline = 40)
    expect_identical(r, data.frame(score = 44, scoreNorm = 15, index = 3L, seq = "TT",
                                   seqId = "1"))
  }
  expect_identical(ref_frame_scores(m, as.integer(charToRaw("GATTACA")), 0:5),
                   c(13, 41, 44, 14, 21, 12))
})

test_that("the window of frame starts follows the anchor", {
  # One column that scores every letter, so each start is told by its rank:
  # weights grow with the start, and the best frame is the last of the window.
  cases <- data.frame(
    anchor = c(0L, 10L, 0L, 3L, 1L, 5L, -1L, -100L, 7L, 10L, 30L, 8L),
    len = c(7L, 21L, 6L, 7L, 9L, 6L, 9L, 9L, 15L, 15L, 21L, 21L),
    nrow = c(2L, 6L, 6L, 2L, 4L, 6L, 4L, 4L, 15L, 6L, 6L, 6L),
    lower = c(0L, 5L, 0L, 2L, 0L, 0L, 0L, 0L, 0L, 5L, NA, 3L),
    upper = c(5L, 10L, 0L, 3L, 5L, 0L, 5L, 5L, 0L, NA, NA, 12L)
  )
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    m <- matrix(0, cs$nrow, 1, dimnames = list(NULL, "x"))
    text <- strrep("x", cs$len)
    w <- ref_window(cs$anchor, cs$len, cs$nrow)
    if (is.na(cs$upper)) {
      expect_lt(w[2], w[1])
      expect_error(scoreSequence(m, text, anchor = cs$anchor),
                   "upper value must be greater than lower value", fixed = TRUE)
      next
    }
    expect_identical(w, as.numeric(c(cs$lower, cs$upper)), info = k)
    # With equal scores the first frame of the window wins.
    r <- scoreSequence(m, text, anchor = cs$anchor)
    expect_identical(r$index, cs$lower + 1L, info = k)
  }
})

test_that("the window arithmetic wraps around in 32 bits", {
  m <- matrix(0, 2, 1, dimnames = list(NULL, "x"))
  # Close to the smallest 32-bit value the wrapped sums empty the range.
  expect_error(scoreSequence(m, "xxxx", anchor = -.Machine$integer.max),
               "upper value must be greater than lower value", fixed = TRUE)
  expect_error(scoreSequence(m, "xxxx", anchor = NA_integer_),
               "upper value must be greater than lower value", fixed = TRUE)
  expect_identical(scoreSequence(m, "xxxx", anchor = -.Machine$integer.max + 10L)$index, 1L)
  expect_error(scoreSequence(m, "xxxx", anchor = .Machine$integer.max - 1L),
               "upper value must be greater than lower value", fixed = TRUE)
})

test_that("frames add up in single precision, one rounding per weight", {
  m <- matrix(0.1, 10, 1, dimnames = list(NULL, "A"))
  r <- scoreSequence(m, strrep("A", 10))
  expect_identical(r$score, 1.0000001192092896)
  expect_false(r$score == sum(rep(0.1, 10)))
  # Past the single-precision range the sum becomes infinite.
  big <- matrix(3e38, 2, 1, dimnames = list(NULL, "A"))
  expect_identical(scoreSequence(big, "AA")$score, Inf)
  expect_identical(scoreSequence(-big, "AA")$score, -Inf)
})

test_that("ties keep the earlier frame; -Inf and NaN frames never win", {
  m <- matrix(c(1, 1, -Inf, NaN), 1, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  cases <- list(
    list(seq = "GAC", score = 1, index = 2L, frame = "A"),
    list(seq = "GGG", score = -Inf, index = 1L, frame = ""),
    list(seq = "TGT", score = -Inf, index = 1L, frame = ""),
    list(seq = "TCA", score = 1, index = 2L, frame = "C")
  )
  for (cs in cases) {
    r <- scoreSequence(m, cs$seq, baseline = 1)
    expect_identical(r$score, cs$score, info = cs$seq)
    expect_identical(r$index, cs$index, info = cs$seq)
    expect_identical(r$seq, cs$frame, info = cs$seq)
  }
  expect_identical(scoreSequence(m, "GGG", baseline = 1)$scoreNorm, -1)
  # +Inf and -Inf in one frame give NaN, which loses; +Inf wins at its first frame.
  inf <- cbind(A = c(Inf, 0), G = c(0, -Inf))
  r <- scoreSequence(inf, "GAGAAA")
  expect_identical(r[c("score", "index", "seq")],
                   data.frame(score = Inf, index = 4L, seq = "AA"))
})

test_that("labels are matched on their first byte, every matching column adds", {
  cases <- list(
    list(labels = c("A", "A"), seq = "A", score = 3),
    list(labels = c("AC", "C"), seq = "A", score = 1),
    list(labels = c(NA, "A"), seq = "N", score = 1),
    list(labels = c("a", "A"), seq = "A", score = 2),
    list(labels = c("", "A"), seq = "A", score = 2),
    list(labels = c("A", "C"), seq = "N", score = 0)
  )
  for (cs in cases) {
    m <- matrix(c(1, 2), 1, 2, dimnames = list(NULL, cs$labels))
    expect_identical(scoreSequence(m, cs$seq)$score, cs$score,
                     info = paste(cs$labels, collapse = ","))
  }
})

test_that("matrices with no rows or no columns score 0 at the first start", {
  m0 <- matrix(numeric(0), 0, 2, dimnames = list(NULL, c("A", "C")))
  r <- scoreSequence(m0, c("ACG", "A"))
  expect_identical(r$score, c(0, 0))
  expect_identical(r$index, c(2L, 2L))
  expect_identical(r$seq, c("", ""))
  expect_error(scoreSequence(m0, ""), "upper value must be greater than lower value")
  no_columns <- matrix(numeric(0), 2, 0)
  r <- scoreSequence(no_columns, "ACGT", anchor = 2L)
  expect_identical(r[c("score", "index", "seq")],
                   data.frame(score = 0, index = 2L, seq = "CG"))
})

test_that("scoreNorm is on a base-2 scale against a single-precision baseline", {
  m <- acgt_matrix()
  cases <- data.frame(baseline = c(0, 44, 0.1, NA, Inf, -Inf, 1100),
                      expected = c(2^44 - 1, 0, (2^44 - 2^f32(0.1)) / 2^f32(0.1),
                                   NaN, NaN, Inf, NaN))
  for (k in seq_len(nrow(cases))) {
    r <- scoreSequence(m, "GATTACA", baseline = cases$baseline[k])
    expect_identical(r$scoreNorm, cases$expected[k], info = cases$baseline[k])
  }
  huge <- matrix(1100, 1, 1, dimnames = list(NULL, "A"))
  expect_identical(scoreSequence(huge, "A")$scoreNorm, Inf)
  expect_identical(scoreSequence(matrix(-Inf, 1, 1, dimnames = list(NULL, "A")), "A",
                                 baseline = -Inf)$scoreNorm, NaN)
})

test_that("sequences are read as bytes; NA reads as the text NA", {
  m <- matrix(c(1, 2), 1, 2, dimnames = list(NULL, c("N", "A")))
  r <- scoreSequence(m, c(NA, "NA"))
  expect_identical(r$seq, c("A", "A"))
  expect_identical(r$score, c(2, 2))
  expect_error(scoreSequence(rbind(m, m, m), NA_character_), "upper value must be")
  # A multi-byte character takes part byte by byte.
  utf8 <- enc2utf8("\u00e9A")
  bytes <- charToRaw(utf8)
  mb <- matrix(c(5, 1), 1, 2, dimnames = list(NULL, c(rawToChar(bytes[1]), "A")))
  expect_identical(scoreSequence(mb, utf8)$score, 5)
})

test_that("an empty batch gives a 0-row table without reading the matrix", {
  bad_labels <- matrix(1, 1, 1, dimnames = list("r", NULL))
  r <- scoreSequence(bad_labels, character(0))
  expect_identical(r, data.frame(score = numeric(0), scoreNorm = numeric(0),
                                 index = integer(0), seq = character(0),
                                 seqId = character(0)))
})

test_that("the table is the data frame as.data.frame() makes of its columns", {
  m <- acgt_matrix()
  for (seqs in list(character(0), "GATTACA", c("GATTACA", "CCGT", "TTTTTT"))) {
    r <- scoreSequence(m, seqs, seqIds = paste0("s", seq_along(seqs)))
    columns <- stats::setNames(lapply(names(r), function(k) r[[k]]), names(r))
    # The same attributes in the same order, row names in their compact form.
    expect_identical(serialize(r, NULL), serialize(as.data.frame(columns), NULL))
  }
  # Made in place, not by the session's as.data.frame(): one defined in the
  # global environment is not called.
  assign("as.data.frame", function(x, ...) stop("not this one"), envir = globalenv())
  on.exit(rm("as.data.frame", envir = globalenv()), add = TRUE)
  expect_identical(scoreSequence(m, "GATTACA")$score, 44)
})
