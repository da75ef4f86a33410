# Reductions made where the rows are scored, and the compact form results
# travel in, against the plain way: filtering the full long table.

reduction_case <- function() {
  set.seed(17)
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  lib <- stats::setNames(lapply(1:7, function(i) {
    matrix(round(rnorm(15 * 20), 1), 15, 20, dimnames = list(NULL, aa))
  }), sprintf("k%d", 1:7))
  peptides <- stats::setNames(random_seqs(400, aa, lengths = 15), sprintf("p%03d", 1:400))
  peptides[c(3, 50)] <- c("AAA", NA)
  ref <- scoreReference(lib, random_seqs(300, aa, lengths = 15), anchor = 7L, anchorRow = 8L)
  list(lib = lib, peptides = peptides, ref = ref)
}

# The rows of the full table that pass, as a user would pick them.
filter_by_hand <- function(full, top = NULL, maxP = NULL, minPercentile = NULL,
                           minScore = NULL) {
  keep <- !is.na(full$score)
  if (!is.null(top)) {
    rank <- full$rank
    if (is.null(rank)) {
      rank <- stats::ave(-full$score, full$seqId, FUN = function(x) {
        r <- rep(NA_integer_, length(x))
        r[!is.na(x)] <- order(order(x[!is.na(x)], which(!is.na(x))))
        r
      })
    }
    keep <- keep & !is.na(rank) & rank <= top
  }
  if (!is.null(maxP)) keep <- keep & full$pBest <= maxP
  if (!is.null(minPercentile)) keep <- keep & full$percentile >= minPercentile
  if (!is.null(minScore)) {
    cut <- if (length(minScore) == 1) minScore else minScore[as.integer(full$matrix)]
    keep <- keep & full$score >= cut
  }
  full[which(keep), ]
}

test_that("top, maxP, minPercentile and minScore keep exactly the rows that pass", {
  cs <- reduction_case()
  call <- function(...) {
    scoreMatrices(cs$lib, cs$peptides, anchor = 7L, anchorRow = 8L, tooShort = "NA",
                  warnUnscored = FALSE, ...)
  }
  cuts <- list(list(top = 2), list(top = 1), list(maxP = 0.05), list(minPercentile = 90),
               list(minScore = 4), list(minScore = c(2, 3, 4, 5, 6, 7, 8)),
               list(top = 3, maxP = 0.2), list(top = 100))
  full <- call(pvalues = TRUE, reference = cs$ref)
  for (cut in cuts) {
    got <- do.call(call, c(cut, list(pvalues = TRUE, reference = cs$ref)))
    expect_identical(got, do.call(filter_by_hand, c(list(full), cut)), info = deparse(cut))
  }
  # By score alone, ties in list order.
  plain <- call()
  tied <- cs$lib
  tied$k7 <- tied$k1
  tied_full <- scoreMatrices(tied, cs$peptides, anchor = 7L, anchorRow = 8L, tooShort = "NA",
                             warnUnscored = FALSE)
  tied_top <- scoreMatrices(tied, cs$peptides, anchor = 7L, anchorRow = 8L, tooShort = "NA",
                            warnUnscored = FALSE, top = 1)
  expect_identical(tied_top, filter_by_hand(tied_full, top = 1))
  expect_false(any(tied_top$matrix == "k7" & tied_top$seqId %in%
                     tied_top$seqId[tied_top$matrix == "k1"]))
  expect_identical(call(top = 2), filter_by_hand(plain, top = 2))
  expect_identical(nrow(call(minScore = 1e6)), 0L)
})

test_that("reduced and compact results are the same on every backend and with BPREDO", {
  skip_if_not_installed("BiocParallel")
  cs <- reduction_case()
  call <- function(...) {
    scoreMatrices(cs$lib, cs$peptides, anchor = 7L, anchorRow = 8L, tooShort = "NA",
                  warnUnscored = FALSE, ...)
  }
  serial_top <- call(top = 3, pvalues = TRUE, reference = cs$ref)
  serial_full <- call(baseline = 0.1, strand = "+")
  backends <- list(BiocParallel::SerialParam(), snow_param(2))
  if (.Platform$OS.type != "windows") backends <- c(backends, multicore_param(2))
  # Each backend's workers are started once for its three calls.
  for (param in backends) {
    local_started(param)
    expect_identical(call(top = 3, pvalues = TRUE, reference = cs$ref, BPPARAM = param),
                     serial_top)
    expect_identical(call(baseline = 0.1, BPPARAM = param), serial_full)
    expect_identical(call(value = "scoreNorm", baseline = 0.1, BPPARAM = param),
                     call(value = "scoreNorm", baseline = 0.1))
    BiocParallel::bpstop(param)
  }
  # A failed reduced task is re-run alone through BPREDO.
  failing <- new.env()
  failing$on <- TRUE
  score_matrix <- local_package_function("score_matrix", function(task, j, ok, minus_text) {
    if (failing$on && task$chunk == 2) stop("worker lost its disk")
    score_matrix(task, j, ok, minus_text)
  })
  param <- BiocParallel::SerialParam()
  partial <- BiocParallel::bptry(call(top = 3, pvalues = TRUE, reference = cs$ref,
                                      BPPARAM = param, chunkSize = 100))
  failing$on <- FALSE
  expect_identical(call(top = 3, pvalues = TRUE, reference = cs$ref, BPPARAM = param,
                        chunkSize = 100, BPREDO = partial), serial_top)
})

test_that("the compact transfer is lossless on extreme scores and missing rows", {
  skip_if_not_installed("BiocParallel")
  acgt <- c("A", "C", "G", "T")
  m <- matrix(c(-Inf, 1e-30, 3e38, 0.1, 1e-40, -3e38, 7, NaN), 2, 4,
              dimnames = list(NULL, acgt))
  seqs <- c(a = "AAAA", b = "CC", c = "GT", d = "T", e = NA, f = "TTGGCCAA")
  serial <- scoreMatrices(list(m = m, n = m * 0.5), seqs, tooShort = "NA", baseline = 2.5)
  expect_true(any(serial$score == -Inf, na.rm = TRUE))
  expect_true(any(is.na(serial$score)))
  for (param in list(BiocParallel::SerialParam(), snow_param(2))) {
    local_started(param)
    expect_identical(scoreMatrices(list(m = m, n = m * 0.5), seqs, tooShort = "NA",
                                   baseline = 2.5, BPPARAM = param), serial)
    expect_identical(scoreMatrices(list(m = m, n = m * 0.5), seqs, tooShort = "NA",
                                   baseline = 2.5, strand = "both", BPPARAM = param),
                     scoreMatrices(list(m = m, n = m * 0.5), seqs, tooShort = "NA",
                                   baseline = 2.5, strand = "both"))
    BiocParallel::bpstop(param)
  }
})

test_that("reductions refuse what they cannot do", {
  cs <- reduction_case()
  cases <- list(
    list(list(top = 0), "`top` must be NULL or a single whole number, 1 or more"),
    list(list(top = 2, value = "score"), "`value` gives every sequence x matrix pair, and `top` keeps only some rows"),
    list(list(maxP = 0.01), "`maxP` keeps the rows whose pBest is at most `maxP`: it needs pvalues = TRUE."),
    list(list(minPercentile = 90), "`minPercentile` keeps the rows whose percentile is at least `minPercentile`: it needs a `reference`."),
    list(list(maxP = 2, pvalues = TRUE), "`maxP` must be NULL or a single number from 0 to 1, not 2."),
    list(list(minScore = 1:2), "`minScore` must hold one value, or one per matrix (7), not 2.")
  )
  for (x in cases) {
    expect_error(do.call(scoreMatrices, c(list(cs$lib, cs$peptides[1:5], anchor = 7L,
                                               warnUnscored = FALSE), x[[1]])),
                 x[[2]], fixed = TRUE, class = "qorvan_error")
  }
})

test_that("distributions built once are used again, and checked", {
  cs <- reduction_case()
  dists <- lapply(cs$lib, scoreDistribution)
  a <- scoreMatrices(cs$lib, cs$peptides[1:20], anchor = 7L, pvalues = TRUE, tooShort = "NA",
                     warnUnscored = FALSE)
  b <- scoreMatrices(cs$lib, cs$peptides[1:20], anchor = 7L, pvalues = TRUE, tooShort = "NA",
                     warnUnscored = FALSE, distributions = dists)
  expect_identical(b, a)
  swapped <- dists
  swapped[c("k1", "k2")] <- dists[c("k2", "k1")]
  expect_error(scoreMatrices(cs$lib, cs$peptides[1:20], anchor = 7L, pvalues = TRUE,
                             tooShort = "NA", distributions = swapped),
               "was built from another matrix", class = "qorvan_error")
})
