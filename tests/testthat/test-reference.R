# Seeded random cases against the plain-R reading of the rules in
# helper-reference.R. The weights include the values where a slip shows:
# ties (small integers), NaN, infinities, tiny negatives (signed zeros) and
# values that round differently in single precision.

random_case <- function() {
  alphabet <- sample(list(c("A", "C", "G", "T"), c("A", "C", "G", "T", "N"),
                          c(LETTERS[1:6], "a")), 1)[[1]]
  labels <- sample(alphabet)
  if (runif(1) < 0.3) labels <- c(labels, sample(alphabet, 2))      # duplicate labels
  if (runif(1) < 0.1) labels[1] <- NA
  if (runif(1) < 0.1) labels[length(labels)] <- ""
  nrow <- sample(0:7, 1)
  n <- sample(1:6, 1)
  lengths <- nrow + sample(0:25, n, replace = TRUE)
  seqs <- vapply(lengths, function(len) {
    paste(sample(c(alphabet, "X"), len, replace = TRUE), collapse = "")
  }, character(1))
  anchor <- sample(c(0L, 0L, sample(0:20, 1), -3L), 1)
  list(m = random_matrix(nrow, labels), seqs = seqs, anchor = anchor,
       baseline = sample(c(0, 0.1, 3, -2.5), 1),
       ids = if (runif(1) < 0.5) paste0("s", seq_len(n)) else NULL)
}

test_that("the package agrees with the reference on seeded random cases", {
  set.seed(20261220)
  compared <- 0
  for (k in 1:300) {
    cs <- random_case()
    expected <- tryCatch(ref_score_sequence(cs$m, cs$seqs, cs$anchor, cs$baseline, cs$ids),
                         error = conditionMessage)
    # Without identifiers the default ones are used.
    args <- list(cs$m, cs$seqs, cs$anchor, cs$baseline, cs$ids)[seq_len(4 + !is.null(cs$ids))]
    if (is.character(expected)) {
      expect_error(do.call(scoreSequence, args), expected, fixed = TRUE)
      next
    }
    expect_same_result(do.call(scoreSequence, args), expected)
    compared <- compared + 1
  }
  expect_gt(compared, 200)
})

test_that("long matrices and long sequences agree with the reference", {
  set.seed(7)
  # More rows than the dense table holds, and a scan over many blocks.
  tall <- random_matrix(5000, c("A", "C", "G", "T"))
  tall[is.nan(tall)] <- 0
  seqs <- vapply(1:2, function(i) paste(sample(c("A", "C", "G", "T"), 5030, TRUE),
                                        collapse = ""), character(1))
  expect_same_result(scoreSequence(tall, seqs), ref_score_sequence(tall, seqs))
  wide <- random_matrix(6, c("A", "C", "G", "T"))
  long <- paste(sample(c("A", "C", "G", "T", "N"), 70000, TRUE), collapse = "")
  expect_same_result(scoreSequence(wide, long, anchor = 0L),
                     ref_score_sequence(wide, long, anchor = 0L))
})

# Sequences long enough for many blocks plus a ragged tail, with the special
# weights: small alphabets (up to 15 letters, which vector lanes take where
# the processor has them), larger ones and duplicate labels (scalar paths).
compare_long_scans <- function(score) {
  set.seed(99)
  for (k in 1:60) {
    labels <- sample(list(c("A", "C", "G", "T"), c("A", "C", "G", "T", "N"),
                          c("A", "C", "G", "T", "A"), LETTERS[1:7], LETTERS[1:15],
                          LETTERS[1:18]), 1)[[1]]
    m <- random_matrix(sample(1:14, 1), labels)
    seqs <- vapply(1:3, function(i) {
      paste(sample(c(unique(labels), "x"), sample(64:400, 1), TRUE), collapse = "")
    }, character(1))
    anchor <- sample(c(0L, 100L, 150L), 1)
    expected <- tryCatch(ref_score_sequence(m, seqs, anchor), error = conditionMessage)
    if (is.character(expected)) {
      expect_error(score(m, seqs, anchor), expected, fixed = TRUE)
    } else {
      expect_same_result(score(m, seqs, anchor), expected)
    }
  }
}

test_that("whole blocks of frames scored side by side agree with the reference", {
  compare_long_scans(function(m, seqs, anchor) scoreSequence(m, seqs, anchor))
})

test_that("every kernel, whatever the processor has, agrees with the reference", {
  for (widest in c(0, 256, 512)) {
    h <- harness(widest)
    compare_long_scans(function(m, seqs, anchor) {
      h$entry(m, seqs, anchor, 0, as.character(seq_along(seqs)))
    })
  }
})

test_that("batches of one-frame windows, scored side by side, agree with the reference", {
  set.seed(321)
  for (k in 1:30) {
    labels <- sample(list(LETTERS[1:20], c("A", "C", "G", "T"), c("A", "A", "C", "D")), 1)[[1]]
    nrow <- sample(c(1, 5, 15), 1)
    m <- random_matrix(nrow, labels)
    half <- (nrow - 1) / 2
    # Site-centred windows of one frame, mixed with longer ones.
    lengths <- sample(c(nrow, nrow, nrow + sample(1:6, 1)), sample(1:30, 1), TRUE)
    seqs <- vapply(lengths, function(len) {
      paste(sample(c(unique(labels), "x"), len, TRUE), collapse = "")
    }, character(1))
    anchor <- if (runif(1) < 0.5) 0L else as.integer(half)
    expected <- tryCatch(ref_score_sequence(m, seqs, anchor), error = conditionMessage)
    if (is.character(expected)) {
      expect_error(scoreSequence(m, seqs, anchor), expected, fixed = TRUE)
    } else {
      expect_same_result(scoreSequence(m, seqs, anchor), expected)
    }
  }
})

# The vector kernels bound every frame from weights rounded up to single
# precision and score exactly only the frames that can win: these are the
# weights where a bound could hide a winner (NaN, infinities, the float
# range's edge, subnormals, signed zeros) or be exact (floats, zeros), and the
# texts where many frames bound alike (repeats, runs, ties) or score nothing.
bound_matrices <- function() {
  set.seed(14)
  acgt <- c("A", "C", "G", "T")
  base <- function(nrow = 13) {
    matrix(round(rnorm(nrow * 4), 3), nrow, 4, dimnames = list(NULL, acgt))
  }
  with <- function(m, values, share = 0.15) {
    hit <- sample(length(m), max(1, round(share * length(m))))
    m[hit] <- sample(values, length(hit), replace = TRUE)
    m
  }
  list(
    nan = with(base(), NaN),
    minus_inf = with(base(), -Inf),
    plus_inf = with(base(), Inf, 0.03),
    mixed_inf = with(base(), c(Inf, -Inf, NaN)),
    near_max = with(base(), c(3e38, 3.4e38, -3.4e38, 3.4028234663852886e38), 0.5),
    overflow = matrix(3e38, 13, 4, dimnames = list(NULL, acgt)),
    subnormal = with(base() * 1e-39, c(1e-310, -1e-310, 1e-45, -0), 0.5),
    floats = matrix(sample(c(-2, -0.5, 0, 0.25, 1, 3), 52, TRUE), 13, 4,
                    dimnames = list(NULL, acgt)),
    zeros = matrix(0, 13, 4, dimnames = list(NULL, acgt)),
    signed_zeros = with(matrix(-0, 13, 4, dimnames = list(NULL, acgt)), c(0, -1e-300), 0.5),
    ties = matrix(rep(c(0.1, 0.7, -0.3, 1.9, 0.45, -1.1, 0.2, 0.3, 0.6, -0.9, 1.3, 0.05, 0.15),
                      4), 13, 4, dimnames = list(NULL, acgt)),
    six_rows = base(6),
    twenty_rows = base(20),
    lower_and_n = with(matrix(round(rnorm(13 * 6), 2), 13, 6,
                              dimnames = list(NULL, c(acgt, "a", "N"))), c(NaN, Inf), 0.05)
  )
}

bound_texts <- function(nrow) {
  set.seed(41)
  repeat_to <- function(unit, n) substr(strrep(unit, ceiling(n / nchar(unit))), 1, n)
  random <- function(n, letters) paste(sample(letters, n, TRUE), collapse = "")
  lengths <- c(nrow, nrow + 1, 300, 1500, 9000)
  c(
    vapply(lengths, function(n) random(n, c("A", "C", "G", "T")), ""),
    repeat_to("ACGT", 3000), repeat_to("AC", 2500), repeat_to("A", 4100),
    paste0(repeat_to("A", 1200), random(900, c("A", "C", "G", "T")), repeat_to("ACGT", 1100)),
    rawToChar(as.raw(sample(c(1, 200, 255, 65, 67), 2100, TRUE))),
    random(2000, c("A", "C", "G", "T", "a", "c", "g", "t", "N"))
  )
}

test_that("every kernel agrees with the reference on the weights and texts that test a bound", {
  mats <- bound_matrices()
  builds <- lapply(c(0, 256, 512), harness)
  for (name in names(mats)) {
    m <- mats[[name]]
    seqs <- bound_texts(nrow(m))
    expected <- ref_score_sequence(m, seqs)
    for (h in builds) {
      expect_same_result(h$entry(m, seqs, 0L, 0, as.character(seq_along(seqs))), expected)
    }
  }
  # 1 + (2^-24 + 2^-50) rounds up to 1 + 2^-23, but with the weight rounded to
  # the nearest float (2^-24) the sum ties down to 1: a bound built that way
  # would leave "CA" below the earlier "CC" (exactly 1) and lose the winner.
  hidden <- rbind(c(A = 1, C = 1), c(2^-24 + 2^-50, 0))
  seqs <- c(strrep("C", 40), paste0(strrep("C", 300), "A", strrep("C", 50)))
  for (h in builds) {
    expect_same_result(h$entry(hidden, seqs, 0L, 0, c("1", "2")),
                       ref_score_sequence(hidden, seqs))
  }
})
