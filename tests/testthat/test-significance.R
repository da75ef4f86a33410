# P-values against an enumeration of every frame, calibration on background
# sequences, percentiles against a reference of known scores, and ranks.

# Every frame over `alphabet`, scored by scoreSequence(), with its chance
# under `background`.
enumerate_frames <- function(m, alphabet, background = NULL) {
  grid <- as.matrix(expand.grid(rep(list(seq_along(alphabet)), nrow(m))))
  frames <- apply(grid, 1, function(r) paste(alphabet[r], collapse = ""))
  if (is.null(background)) background <- rep(1 / length(alphabet), length(alphabet))
  chance <- apply(grid, 1, function(r) prod(background[r]))
  list(score = scoreSequence(m, frames)$score, chance = chance)
}

# The bracket's ends are P(frame score >= s +- bound) over the frames,
# frame_tail() of helper-significance.R: one sorted pass, not a sum per score.
expect_in_bracket <- function(d, frames, s) {
  p <- scorePvalue(d, s)
  lower <- frame_tail(frames, s + d$bound)
  upper <- frame_tail(frames, s - d$bound)
  expect_true(all(p >= lower - 1e-12 & p <= upper + 1e-12),
              info = sprintf("%d of %d scores outside the bracket", sum(p < lower - 1e-12 |
                                                                          p > upper + 1e-12),
                             length(s)))
}

test_that("p-values lie within the stated bracket, against every frame", {
  set.seed(71)
  acgt <- c("A", "C", "G", "T")
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  cases <- list(
    list(m = matrix(sample(c(1, -1, 0, 0.1, 0.3, 2.5, NaN, Inf, -Inf), 28, TRUE,
                           prob = c(3, 3, 3, 2, 2, 2, 1, 1, 1)), 7, 4,
                    dimnames = list(NULL, acgt)), alphabet = acgt),
    list(m = matrix(round(rnorm(28), 2), 7, 4, dimnames = list(NULL, acgt)), alphabet = acgt,
         background = c(A = 0.1, C = 0.4, G = 0.3, T = 0.2)),
    list(m = cbind(matrix(rnorm(28), 7, 4, dimnames = list(NULL, acgt)), A = rnorm(7)),
         alphabet = acgt),
    list(m = `[<-`(matrix(rnorm(28), 7, 4, dimnames = list(NULL, acgt)), cbind(c(2, 5), c(1, 3)),
                   c(Inf, -Inf)), alphabet = acgt),
    list(m = matrix(rnorm(60), 3, 20, dimnames = list(NULL, aa)), alphabet = aa),
    list(m = `[<-`(matrix(sample(-3:3, 60, TRUE), 3, 20, dimnames = list(NULL, aa)),
                   cbind(1:3, c(4, 9, 9)), c(NaN, Inf, -Inf)), alphabet = aa)
  )
  for (cs in cases) {
    bg <- cs$background
    d <- scoreDistribution(cs$m, background = bg)
    frames <- enumerate_frames(cs$m, cs$alphabet, if (!is.null(bg)) bg[cs$alphabet])
    finite <- frames$score[is.finite(frames$score)]
    s <- c(sort(unique(finite)), runif(50, min(finite) - 1, max(finite) + 1), -Inf, Inf)
    expect_in_bracket(d, frames, s)
    # A finer grid meets a tighter bound.
    target <- max(d$bound / 4, 1e-4)
    fine <- scoreDistribution(cs$m, background = bg, epsilon = target)
    expect_lte(fine$bound, target)
    expect_in_bracket(fine, frames, s)
  }
})

test_that("p-values are monotone, pBest is at least pFrame, the top score has its chance", {
  set.seed(5)
  acgt <- c("A", "C", "G", "T")
  m <- matrix(sample(c(0, 1, 3, 8), 40, TRUE), 10, 4, dimnames = list(NULL, acgt))
  background <- c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  d <- scoreDistribution(m, background)
  s <- seq(-5, 90, by = 0.25)
  expect_false(is.unsorted(-scorePvalue(d, s)))
  best <- apply(m, 1, max)
  top <- prod(vapply(seq_len(nrow(m)), function(i) sum(background[colnames(m)[m[i, ] == best[i]]]),
                     numeric(1)))
  expect_equal(scorePvalue(d, sum(best)), top, tolerance = 1e-12)
  expect_identical(scorePvalue(d, sum(best) + 1), 0)
  seqs <- random_seqs(300, acgt, lengths = 10:60)
  got <- scoreMatrices(list(m = m), seqs, pvalues = TRUE, background = background)
  expect_true(all(got$pBest >= got$pFrame))
  expect_identical(got$pFrame, scorePvalue(d, got$score))
  expect_identical(names(got), c("matrix", "score", "scoreNorm", "index", "seq", "seqId",
                                 "pFrame", "pBest", "rank"))
  # The best of W frames: W from the window of each sequence.
  w <- nchar(seqs) - nrow(m) + 1
  expect_equal(got$pBest, 1 - (1 - got$pFrame)^w, tolerance = 1e-10)
  # A row whose every frame scores -Inf gets 1 in both columns.
  never <- cbind(A = c(-Inf, 0), C = 0, G = 0, T = 0)
  row <- scoreMatrices(list(never = never), "AAAA", pvalues = TRUE)
  expect_identical(c(row$score, row$pFrame, row$pBest), c(-Inf, 1, 1))
  # The default background is uniform over the letters the labels score.
  expect_identical(names(scoreDistribution(cbind(m, A = 1, `NA` = 2))$background),
                   c("A", "C", "G", "T", "N"))
})

test_that("pBest is calibrated on sequences drawn from the background", {
  set.seed(2024)
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  n <- 20000
  interval <- function(alpha) qbinom(c(0.0005, 0.9995), n, alpha) / n
  kinase <- matrix(rnorm(15 * 20), 15, 20, dimnames = list(NULL, aa))
  sites <- random_seqs(n, aa, lengths = 15)
  site_p <- scoreMatrices(list(k = kinase), sites, anchor = 7L, anchorRow = 8L,
                          pvalues = TRUE, value = "pBest")[, 1]
  acgt <- c("A", "C", "G", "T")
  motif <- matrix(rnorm(10 * 4, sd = 1.5), 10, 4, dimnames = list(NULL, acgt))
  regions <- random_seqs(n, acgt, lengths = 500)
  region_p <- scoreMatrices(list(m = motif), regions, pvalues = TRUE, value = "pBest")[, 1]
  for (alpha in c(0.01, 0.05)) {
    expect_gte(mean(site_p <= alpha), interval(alpha)[1])
    expect_lte(mean(site_p <= alpha), interval(alpha)[2])
    expect_lte(mean(region_p <= alpha), interval(alpha)[2])
  }
})

test_that("percentiles count the reference scores below and half of those equal", {
  m <- cbind(A = 1, C = 2, G = 3, T = 4)
  lib <- list(one = m, two = cbind(A = 4, C = 3, G = 2, T = 1))
  ref <- scoreReference(lib, c("A", "C", "C", "G", "T"))
  shared <- scoreReference(list(one = cbind(m, A = 1)), c("A", "C"), allowSharedLetters = TRUE)
  expect_identical(shared$scores$one, c(2, 2))
  got <- scoreMatrices(lib, c(a = "A", c = "C", t = "T"), reference = ref)
  expect_identical(got$percentile, c(10, 40, 90, 90, 60, 10))
  expect_identical(got$rank, c(2L, 2L, 1L, 1L, 1L, 2L))
  # Saved and read back, the reference gives the same answers.
  file <- tempfile(fileext = ".rds")
  saveRDS(ref, file)
  expect_identical(scoreMatrices(lib, c(a = "A", c = "C", t = "T"), reference = readRDS(file)),
                   got)
  changed <- lib
  changed$two[1, "G"] <- 2.5
  expect_error(scoreMatrices(changed, "A", reference = ref),
               "`matrices[[2]]` (\"two\") differs from the matrix of that name in `reference`",
               fixed = TRUE, class = "qorvan_error")
  expect_error(scoreMatrices(list(three = m), "A", reference = ref),
               "`matrices[[1]]` (\"three\") is not in `reference`", fixed = TRUE)
  expect_error(scoreMatrices(lib, "A", reference = list()), "must come from scoreReference()")
  # Ties in percentile rank by matrix order; the value form gives the same ranks.
  ranks <- scoreMatrices(lib, c(a = "A", c = "C", t = "T"), reference = ref, value = "rank")
  expect_identical(ranks, matrix(got$rank, 3, 2, dimnames = list(c("a", "c", "t"),
                                                                 c("one", "two"))))
})

test_that("ranks order each sequence's matrices by pBest, ties in list order", {
  set.seed(8)
  lib <- random_library(5, alphabet = c("A", "C", "G", "T"))
  lib <- lapply(lib, function(m) {
    m[!is.finite(m) | abs(m) > 1e6] <- 0
    m
  })
  seqs <- random_seqs(40, lengths = 8:30)
  got <- scoreMatrices(lib, seqs, pvalues = TRUE, tooShort = "NA")
  p <- matrix(got$pBest, length(seqs), length(lib))
  expected <- t(apply(p, 1, function(row) {
    r <- integer(length(row))
    r[order(row, seq_along(row), na.last = NA)] <- seq_len(sum(!is.na(row)))
    r[is.na(row)] <- NA
    r
  }))
  expect_identical(matrix(got$rank, length(seqs), length(lib)), expected)
})

test_that("p-values meet the accuracy target against every frame", {
  set.seed(130)
  acgt <- c("A", "C", "G", "T")
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  llr <- function(p, bg) log2((p * 20 + bg) / 21 / bg)
  pwm_like <- function(p) {
    w <- llr(p, 0.25)
    w / sum(apply(w, 1, max))
  }
  skewed <- c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  cases <- list(
    list(m = matrix(rnorm(36), 9, 4, dimnames = list(NULL, acgt)), alphabet = acgt),
    list(m = llr(random_probabilities(9, acgt), 0.25), alphabet = acgt, background = skewed),
    list(m = random_probabilities(9, acgt), alphabet = acgt),
    list(m = round(random_probabilities(9, acgt), 3), alphabet = acgt),
    list(m = pwm_like(random_probabilities(9, acgt)), alphabet = acgt),
    list(m = matrix(rnorm(80), 4, 20, dimnames = list(NULL, aa)), alphabet = aa),
    list(m = llr(random_probabilities(4, aa), 0.05), alphabet = aa)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    bg <- cs$background
    d <- scoreDistribution(cs$m, background = bg)
    frames <- every_frame(cs$m, cs$alphabet, if (!is.null(bg)) bg[cs$alphabet])
    s <- c(unique(frames$score), tilted_scores(cs$m, 200))
    exact <- frame_tail(frames, s)
    p <- scorePvalue(d, s)
    expect_lte(worst_error(p, exact, 1e-8), 0.01, label = sprintf("case %d, error", k))
    # The top score and the far tail are exact.
    top <- max(frames$score)
    expect_identical(scorePvalue(d, top), frame_tail(frames, top))
    expect_identical(scorePvalue(d, top + 1e-3), 0)
    far <- s > d$cut
    expect_equal(p[far], exact[far], tolerance = 1e-12)
  }
})

test_that("p-values of longer matrices meet the target against exact half sums", {
  set.seed(131)
  acgt <- c("A", "C", "G", "T")
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  cases <- list(
    matrix(rnorm(64), 16, 4, dimnames = list(NULL, acgt)),
    random_probabilities(16, acgt) / 10,
    matrix(rnorm(140), 7, 20, dimnames = list(NULL, aa))
  )
  for (k in seq_along(cases)) {
    m <- cases[[k]]
    d <- scoreDistribution(m)
    s <- tilted_scores(m, 300)
    # In double precision, ties within the single-precision error counted.
    exact <- halves_tail(m, rep(1 / ncol(m), ncol(m)), s, tol = d$float_error)
    p <- scorePvalue(d, s)
    expect_lte(worst_error(p, exact, 1e-8), 0.01, label = sprintf("case %d, error", k))
    expect_lte(worst_error(p, exact, 1e-12), 0.1, label = sprintf("case %d, far error", k))
  }
})

test_that("p-values agree with TFMPvalue on DNA matrices down to 1e-12", {
  skip_if_not_installed("TFMPvalue")
  set.seed(132)
  acgt <- c("A", "C", "G", "T")
  bg <- c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  cases <- list(
    matrix(rnorm(60), 15, 4, dimnames = list(NULL, acgt)),
    matrix(rnorm(72, sd = 1.5), 18, 4, dimnames = list(NULL, acgt)),
    random_probabilities(13, acgt) / 12
  )
  for (k in seq_along(cases)) {
    m <- cases[[k]]
    d <- scoreDistribution(m, background = bg)
    # TFMsc2pv() is slow in the bulk: the tail only, from 1e-4 down.
    s <- tilted_scores(m, 60)
    s <- s[scorePvalue(d, s) <= 1e-4]
    s <- s[seq(1, length(s), length.out = min(length(s), 25))]
    # TFMsc2pv() adds in double precision and rounds the weights to its own
    # grid, which is about 1% off the exact half sums here: the scores are
    # lowered by the single-precision error and the weights scaled to about
    # 10 (p-values do not change with the scale), and 2% allowed.
    scale <- 10 / max(abs(m))
    tfm <- vapply(s, function(x) {
      TFMPvalue::TFMsc2pv(t(m) * scale, (x - d$float_error) * scale, bg = bg, type = "PWM")
    }, 0)
    p <- scorePvalue(d, s)
    expect_lte(worst_error(p, tfm, 1e-8), 0.02, label = sprintf("case %d, error", k))
    expect_lte(worst_error(p, tfm, 1e-12), 0.1, label = sprintf("case %d, far error", k))
  }
})

test_that("scoreThreshold() is the exact inverse of the p-values", {
  set.seed(133)
  acgt <- c("A", "C", "G", "T")
  below <- function(x) {
    d <- x - abs(x) * 2^-53
    same <- d == x
    d[same] <- x[same] - abs(x[same]) * 2^-52
    d
  }
  mats <- list(acgt_matrix(), matrix(rnorm(48), 12, 4, dimnames = list(NULL, acgt)),
               random_probabilities(14, acgt),
               cbind(A = c(Inf, 1, 0), C = c(0, NaN, 1), G = c(-Inf, 2, 0.5), T = 1))
  for (m in mats) {
    d <- scoreDistribution(m)
    p <- c(10^-runif(200, 0, 13), 0, 0.5, 1 - 1e-12, 1)
    t <- scoreThreshold(d, p)
    inner <- is.finite(t) & t > -.Machine$double.xmax
    expect_true(all(scorePvalue(d, t[inner]) <= p[inner]))
    expect_true(all(scorePvalue(d, below(t[inner])) > p[inner]))
    expect_identical(t[p == 1], -Inf)
    # NA only where even +Inf scores too often.
    expect_identical(is.na(t), p < scorePvalue(d, Inf))
  }
  expect_identical(scoreThreshold(scoreDistribution(acgt_matrix()), 1 / 16), 43 + 43 * 2^-52)
})

test_that("p-values stay within [0, 1]; -Inf, NA and NaN scores", {
  set.seed(134)
  acgt <- c("A", "C", "G", "T")
  bg <- letterBackground(random_seqs(7, acgt, 13))
  for (rows in c(3, 12, 30)) {
    m <- matrix(rnorm(rows * 4), rows, 4, dimnames = list(NULL, acgt))
    d <- scoreDistribution(m, bg[acgt] / sum(bg[acgt]))
    lowest <- scoreSequence(m, paste(acgt[apply(m, 1, which.min)], collapse = ""))$score
    p <- scorePvalue(d, c(lowest, lowest - 1, -1e300, seq(lowest, -lowest, length.out = 500)))
    expect_true(all(p >= 0 & p <= 1))
    expect_identical(p[2:3], c(1, 1))
    expect_gt(p[1], 1 - 1e-6)
  }
  d <- scoreDistribution(acgt_matrix())
  expect_identical(scorePvalue(d, c(-Inf, NA, NaN, Inf)), c(1, NA, NA, 0))
  expect_identical(QORVAN:::p_value(d, c(-Inf, NA, 44)), c(1, NA, 1 / 16))
  # With frames that a NaN spoils, -Inf gets the chance of a frame that counts.
  spoiled <- cbind(A = c(NaN, 1), C = 1, G = 1, T = 1)
  expect_identical(scorePvalue(scoreDistribution(spoiled), -Inf), 0.75)
  expect_identical(QORVAN:::p_value(scoreDistribution(spoiled), -Inf), 1)
})

test_that("bad weights, backgrounds and arguments are refused, naming what is wrong", {
  acgt <- c("A", "C", "G", "T")
  m <- matrix(c(1, 2, 3, 4, 5, 6, 7, 8), 2, 4, dimnames = list(NULL, acgt))
  na_weight <- m
  na_weight[2, 3] <- NA
  aa20 <- setNames(rep(0.05, 20), strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]])
  d <- scoreDistribution(m)
  cases <- list(
    list(quote(scoreDistribution(na_weight)),
         "`matrix` has a missing (NA) weight at row 2, column 3 (\"G\")"),
    list(quote(scoreDistribution(m, c(a = 0.25, c = 0.25, g = 0.25, t = 0.25))),
         "`background` has no probability for \"A\", \"C\", \"G\", \"T\", which `matrix` scores (names are case-sensitive)"),
    list(quote(scoreDistribution(m, c(A = 0.5, C = 0.25, G = 0.25))),
         "`background` has no probability for \"T\""),
    list(quote(scoreDistribution(m, aa20)),
         "`background` puts 0.8 of its probability on letters `matrix` does not score"),
    list(quote(scoreDistribution(m, c(A = 0.3, C = 0.3, G = 0.2, T = 0.1))),
         "`background` must sum to 1 (within 1e-6), not 0.9."),
    list(quote(scoreDistribution(m, c(A = 1e308, C = 1e308, G = 1e308, T = 1e308))),
         "`background` must sum to 1 (within 1e-6), not Inf."),
    list(quote(scoreDistribution(m, c(A = Inf, C = 0, G = 0, T = 0))),
         "`background` must hold finite probabilities, not below 0: \"A\" is Inf."),
    list(quote(scoreDistribution(m, c(A = NA, C = 0.5, G = 0.25, T = 0.25))),
         "\"A\" is NA"),
    list(quote(scoreDistribution(m, c(A = -0.1, C = 0.6, G = 0.25, T = 0.25))),
         "\"A\" is -0.1"),
    list(quote(scoreDistribution(m, "nonsense")),
         "`background` must be a named numeric vector of letter probabilities, not a character"),
    list(quote(scoreDistribution(m, c(0.25, 0.25, 0.25, 0.25))), "`background` has no names"),
    list(quote(scoreDistribution(m, c(A = 0.5, AC = 0.5))),
         "single letters: element 2 is named \"AC\""),
    list(quote(scoreDistribution(m, c(A = 0.5, A = 0.5))), "names the letter \"A\" twice"),
    list(quote(scoreDistribution(m, epsilon = Inf)), "`epsilon` must be NULL or a single finite number above 0, not Inf."),
    list(quote(scoreDistribution(m, epsilon = NA_real_)), "not NA"),
    list(quote(scoreDistribution(m, epsilon = -1)), "not -1"),
    list(quote(scoreDistribution(m, epsilon = "a")), "`epsilon` must be NULL or a single finite number"),
    list(quote(scoreDistribution(m, epsilon = 1e-12)), "`epsilon` must be above twice the single-precision error"),
    list(quote(scorePvalue(d, "a")), "`s` must be numeric scores, not a character"),
    list(quote(scorePvalue(list(), 1)), "`x` must be a distribution from scoreDistribution()"),
    list(quote(scoreThreshold(d, 1.5)), "`p` must be probabilities between 0 and 1, without NA: element 1 is 1.5"),
    list(quote(scoreThreshold(d, "a")), "`p` must be probabilities between 0 and 1")
  )
  for (cs in cases) {
    err <- expect_error(eval(cs[[1]]), class = "qorvan_error")
    expect_true(grepl(cs[[2]], conditionMessage(err), fixed = TRUE),
                label = paste(deparse(cs[[1]]), "->", conditionMessage(err)))
    expect_identical(deparse(conditionCall(err)[[1]]), deparse(cs[[1]][[1]]))
  }
  # The worker names the matrix it is given.
  label <- "`matrices[[3]]` (\"CK2\")"
  expect_error(QORVAN:::prepare_matrix(na_weight, 3L, "CK2", FALSE, TRUE, NULL),
               "`matrices[[3]]` (\"CK2\") has a missing (NA) weight at row 2", fixed = TRUE)
  expect_error(QORVAN:::score_distribution(m * 1e37, NULL, NULL, label, NULL),
               "The frame scores of `matrices[[3]]` (\"CK2\") can leave the single-precision range",
               fixed = TRUE)
  expect_error(QORVAN:::fit_background(c(A = 0.5, C = 0.5), acgt, label, NULL),
               "which `matrices[[3]]` (\"CK2\") scores", fixed = TRUE)
  # NaN keeps its meaning; a background letter that nothing scores adds 0.
  nan_weight <- m
  nan_weight[1, 2] <- NaN
  expect_identical(scorePvalue(scoreDistribution(nan_weight), 1), 0.75)
  with_n <- c(A = 0.2, C = 0.2, G = 0.2, T = 0.2, N = 0.2)
  frames <- every_frame(m, c(acgt, "N"), with_n)
  s <- sort(unique(frames$score))
  expect_equal(scorePvalue(scoreDistribution(m, with_n), s), frame_tail(frames, s),
               tolerance = 1e-12)
  # Sums off by at most 1e-6 are scaled to 1.
  near <- c(A = 0.25, C = 0.25, G = 0.25, T = 0.25 + 5e-7)
  expect_equal(sum(scoreDistribution(m, near)$background), 1)
})

test_that("distributions built once are checked against the matrix and background", {
  acgt <- c("A", "C", "G", "T")
  lib <- list(one = acgt_matrix(), two = acgt_matrix()[, 4:1])
  colnames(lib$two) <- acgt
  dists <- lapply(lib, scoreDistribution)
  check <- function(d, mats = lib, bg = NULL) {
    QORVAN:::check_distributions(d, mats, names(mats), bg, vector("list", length(mats)), NULL)
  }
  expect_identical(check(rev(dists)), dists)
  changed <- lib
  changed$two[1, 1] <- 0.5
  expect_error(check(dists, changed),
               "`distributions[[\"two\"]]` was built from another matrix than `matrices[[2]]` (\"two\")",
               fixed = TRUE, class = "qorvan_error")
  expect_error(check(dists, bg = c(A = 0.4, C = 0.1, G = 0.1, T = 0.4)),
               "`distributions[[\"one\"]]` was built with another background", fixed = TRUE)
  expect_error(check(dists["one"]), "`distributions` has none for `matrices[[2]]` (\"two\")",
               fixed = TRUE)
  expect_error(check(unname(dists)), "`distributions` must be a named list")
  expect_error(check(list(one = dists$one, two = "x")),
               "`distributions[[\"two\"]]` must be a distribution from scoreDistribution()",
               fixed = TRUE)
  # Kept and read back, a distribution gives the same answers.
  file <- tempfile(fileext = ".rds")
  saveRDS(dists, file)
  expect_identical(check(readRDS(file)), dists)
})

test_that("answers once wrong: tied letters, case copies, a data frame", {
  acgt <- c("A", "C", "G", "T")
  set.seed(21)
  core <- matrix(round(rnorm(24), 1), 6, 4, dimnames = list(NULL, acgt))
  # Rows whose letters tie, wholly (a spacer) or in part.
  partial <- core
  partial[c(2, 5), ] <- rbind(c(1, 1, 0, 2), c(0.5, 0.5, 0.5, -1))
  spacer <- rbind(core[1:3, ], matrix(0, 2, 4), core[4:6, ])
  colnames(spacer) <- acgt
  for (m in list(partial, spacer)) {
    frames <- every_frame(m, acgt)
    s <- sort(unique(frames$score))
    d <- scoreDistribution(m)
    # Above the cut the p-values are exact; below it within the bound.
    high <- s[s > d$cut]
    expect_equal(scorePvalue(d, high), frame_tail(frames, high), tolerance = 1e-12)
    expect_true(all(scorePvalue(d, s) >= frame_tail(frames, s + d$bound) - 1e-12))
    expect_true(all(scorePvalue(d, s) <= frame_tail(frames, s - d$bound) + 1e-12))
  }
  # A spacer adds one class of letters to the search, not four: every frame
  # of eight rows of zeros is one enumerated frame, and 30 rows build.
  zeros <- matrix(0, 8, 4, dimnames = list(NULL, acgt))
  expect_identical(scoreDistribution(zeros)$enumerated, 1L)
  long <- rbind(core, matrix(0, 24, 4, dimnames = list(NULL, acgt)))
  frames <- every_frame(core, acgt)
  s <- sort(unique(frames$score))
  d <- scoreDistribution(long)
  expect_equal(scorePvalue(d, s[s > d$cut]), frame_tail(frames, s[s > d$cut]), tolerance = 1e-12)
  expect_identical(scorePvalue(scoreDistribution(matrix(0, 30, 4, dimnames = list(NULL, acgt))),
                               c(-1, 0, 1e-3)), c(1, 1, 0))

  # Case copies (ignoreCase = TRUE): the p-values of the matrix without them.
  seqs <- c(a = "ACGTACGTACGTAAAGT", b = "TTTTGGGGCACCCCA")
  bg <- c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  s <- seq(-8, 12, by = 0.37)
  for (seed in 1:3) {
    set.seed(seed)
    m <- matrix(rnorm(48), 12, 4, dimnames = list(NULL, acgt))
    copies <- asScoreMatrix(m, type = "weights", ignoreCase = TRUE)
    for (b in list(NULL, bg)) {
      expect_identical(scorePvalue(scoreDistribution(copies, b), s),
                       scorePvalue(scoreDistribution(m, b), s))
    }
    expect_identical(scoreThreshold(scoreDistribution(copies), c(1e-4, 0.01)),
                     scoreThreshold(scoreDistribution(m), c(1e-4, 0.01)))
    got <- scoreMatrices(list(x = copies), seqs, pvalues = TRUE)
    want <- scoreMatrices(list(x = m), seqs, pvalues = TRUE)
    expect_false(anyNA(got$pFrame))
    expect_identical(got[c("pFrame", "pBest", "rank")], want[c("pFrame", "pBest", "rank")])
    expect_identical(findHits(list(x = copies), seqs, maxP = 0.05, asRanges = FALSE)$pFrame,
                     findHits(list(x = m), seqs, maxP = 0.05, asRanges = FALSE)$pFrame)
  }

  # A data frame that scoreMatrices() takes, scoreDistribution() takes too.
  df <- as.data.frame(core)
  expect_identical(scorePvalue(scoreDistribution(df), s), scorePvalue(scoreDistribution(core), s))
  expect_error(scoreDistribution(cbind(df, label = "x")),
               "`matrix` is a data frame whose column \"label\" is not numeric", fixed = TRUE,
               class = "qorvan_error")
})
