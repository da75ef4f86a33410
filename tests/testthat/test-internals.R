# The frame search and the frame score, called directly through a harness.

test_that("score_frames and score_seq agree with the batch and the reference", {
  h <- harness()
  m <- acgt_matrix()
  record <- h$score_frames(m, "GATTACA", 0L, 5L)
  expect_identical(record, list(score = 44, index = 2L, seq = "TT"))
  expect_identical(h$score_frames(m, "GATTACA", 3L, 3L), list(score = 14, index = 3L, seq = "TA"))
  frames <- substring("GATTACA", 1:6, 2:7)
  expect_identical(vapply(frames, function(f) h$score_seq(m, f), 0, USE.NAMES = FALSE),
                   c(13, 41, 44, 14, 21, 12))
  tenths <- matrix(0.1, 10, 1, dimnames = list(NULL, "A"))
  expect_identical(h$score_seq(tenths, strrep("A", 10)), 1.0000001192092896)
  all_minus_inf <- matrix(-Inf, 2, 1, dimnames = list(NULL, "A"))
  expect_identical(h$score_frames(all_minus_inf, "AAA", 0L, 1L),
                   list(score = -Inf, index = 0L, seq = ""))
})

test_that("frames that run past the text add nothing for their missing positions", {
  h <- harness()
  m <- rbind(c(A = 1, C = 2), c(10, 20), c(100, 200))
  # Starts 2..4 of "ACA": "A" then "" -- never read past the text.
  expect_identical(h$score_frames(m, "ACA", 2L, 3L), list(score = 1, index = 2L, seq = "A"))
  expect_identical(h$score_seq(m, "C"), 2)
  expect_identical(h$score_seq(m, ""), 0)
  expect_error(h$score_frames(m, "ACA", 2L, 4L),
               "basic_string::substr: __pos (which is 4) > this->size() (which is 3)",
               fixed = TRUE)
  expect_error(h$score_frames(m, "ACA", 3L, 2L), "upper value must be greater than lower value")
  expect_error(h$score_frames(m, c("A", "C"), 0L, 0L),
               "Expecting a single string value: [type=character; extent=2].", fixed = TRUE)
})

test_that("score_seq fetches the labels first and checks every label look-up", {
  h <- harness()
  expect_error(h$score_seq(matrix(numeric(0), 0, 1, dimnames = list(NULL, NULL)), "A"),
               "Not compatible with STRSXP: [type=NULL].", fixed = TRUE)
  unlabelled <- matrix(1:4, 2, 2)
  out <- collect_warnings(h$score_seq(unlabelled, "AA"))
  expect_identical(out$value, 0)
  expect_identical(out$warnings,
                   rep(sprintf("subscript out of bounds (index %d >= vector size 0)", 0:1), 2))
  dup <- matrix(c(1, 2, 4), 1, 3, dimnames = list(NULL, c("A", "A", "C")))
  expect_identical(h$score_seq(dup, "A"), 3)
})

test_that("a development build refuses unconvertible types with an R error, not an abort", {
  h <- harness()
  m <- acgt_matrix()
  cases <- list(
    list(m, list("A")), list(list(1), "A"), list(m, "A", "x"), list(m, "A", 0L, "b"),
    list(m, "A", 0L, 0, new.env()), list(m, "A", 0L, 0, sum), list(m, quote(f(x))),
    list(matrix(list(1), 1, 1), "A"), list(sum, "A")
  )
  for (args in cases) expect_error(do.call(h$entry, args, quote = TRUE), class = "C++Error")
  odd_labels <- m
  attr(odd_labels, "dimnames") <- list(NULL, list("A", "C", "G", "T"))
  expect_identical(h$entry(odd_labels, "GATTACA"), scoreSequence(m, c(id = "GATTACA")))
  expect_identical(h$entry(m, "GATTACA", 0L, 40, "id"),
                   scoreSequence(m, c(id = "GATTACA"), baseline = 40))
})
