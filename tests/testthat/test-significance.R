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

# P(frame score >= s), the frames that score NaN or -Inf never counting.
tail_chance <- function(frames, s) {
  counts <- !is.nan(frames$score) & frames$score > -Inf
  vapply(s, function(x) sum(frames$chance[counts & frames$score >= x]), numeric(1))
}

expect_in_bracket <- function(d, frames, s) {
  p <- scorePvalue(d, s)
  lower <- tail_chance(frames, s + d$bound)
  upper <- tail_chance(frames, s - d$bound)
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
