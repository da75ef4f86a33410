# Inputs that once gave a wrong answer without a word: each is now refused,
# naming what differs, or answered right.

redo_case <- function() {
  set.seed(8)
  acgt <- c("A", "C", "G", "T")
  mats <- stats::setNames(lapply(1:4, function(i) {
    matrix(round(rnorm(3 * 4), 1), 3, 4, dimnames = list(NULL, acgt))
  }), sprintf("m%d", 1:4))
  seqs <- stats::setNames(random_seqs(40, acgt, lengths = 10:30), sprintf("s%02d", 1:40))
  list(mats = mats, seqs = seqs)
}

test_that("BPREDO from a call with other matrices, sequences or arguments is refused", {
  skip_if_not_installed("BiocParallel")
  cs <- redo_case()
  param <- BiocParallel::SerialParam(stop.on.error = FALSE)
  failing <- new.env()
  failing$on <- TRUE
  score_matrix <- local_package_function("score_matrix", function(task, j, ok, minus_text) {
    if (failing$on && task$chunk == 2 && names(task$mats)[j] == "m1") stop("disk lost")
    score_matrix(task, j, ok, minus_text)
  })
  run <- function(mats = cs$mats, seqs = cs$seqs, ...) {
    scoreMatrices(mats, seqs, BPPARAM = param, chunkSize = 10, ...)
  }
  partial <- BiocParallel::bptry(run())
  expect_identical(sum(!BiocParallel::bpok(partial)), 1L)
  failing$on <- FALSE
  changed <- list(
    seqs = list(seqs = stats::setNames(chartr("AC", "CA", cs$seqs), names(cs$seqs))),
    matrices = list(mats = lapply(cs$mats, function(m) m * 2)),
    labels = list(mats = stats::setNames(cs$mats, c("m1", "m2", "m3", "x4"))),
    ids = list(seqIds = sprintf("t%02d", 1:40)),
    value = list(value = "index"),
    anchor = list(anchor = 3L),
    baseline = list(baseline = 1),
    tooShort = list(tooShort = "NA")
  )
  for (what in names(changed)) {
    err <- expect_error(do.call(run, c(changed[[what]], list(BPREDO = partial))),
                        class = "qorvan_redo_mismatch", info = what)
    expect_match(conditionMessage(err), "is not a result of task 1 of this call", fixed = TRUE,
                 info = what)
  }
  # The same call completes, and only the failed task runs again.
  expect_identical(run(BPREDO = partial), scoreMatrices(cs$mats, cs$seqs))
  expect_error(run(BPREDO = "partial"), "`BPREDO` must be the list of task results",
               class = "qorvan_error")
})

test_that("a lost forked worker keeps the finished tasks, and the next call works", {
  skip_if_not_installed("BiocParallel")
  skip_on_os("windows")
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("QORVAN_MEMORY_TOOL")), "forked workers under a memory tool")
  cs <- redo_case()
  serial <- scoreMatrices(cs$mats, cs$seqs)
  marker <- tempfile()
  score_task <- local_package_function("score_task", function(task) {
    if (task$chunk == 3 && !file.exists(marker)) {
      file.create(marker)
      tools::pskill(Sys.getpid())
    }
    score_task(task)
  })
  param <- multicore_param(2)
  err <- expect_error(scoreMatrices(cs$mats, cs$seqs, BPPARAM = param, chunkSize = 5),
                      class = "qorvan_task_error")
  expect_match(conditionMessage(err), "a worker was lost", fixed = TRUE)
  partial <- attr(err, "result")
  expect_true(any(BiocParallel::bpok(partial)))
  expect_true(!all(BiocParallel::bpok(partial)))
  expect_identical(scoreMatrices(cs$mats, cs$seqs, BPPARAM = param, chunkSize = 5,
                                 BPREDO = partial), serial)
  for (i in 1:3) {
    expect_identical(scoreMatrices(cs$mats, cs$seqs, BPPARAM = param), serial)
  }
})

test_that("a reference scored another way is refused, naming the setting", {
  set.seed(3)
  acgt <- c("A", "C", "G", "T")
  lib <- list(m = matrix(rnorm(12), 3, 4, dimnames = list(NULL, acgt)))
  ref_seqs <- random_seqs(60, acgt, lengths = 7)
  query <- random_seqs(5, acgt, lengths = 7)
  ref <- scoreReference(lib, ref_seqs, anchor = 3L, anchorRow = 2L)
  expect_silent(scoreMatrices(lib, query, anchor = 3L, anchorRow = 2L, reference = ref))
  cases <- list(
    list(list(anchor = 0L, anchorRow = NULL), "scored with anchor = 3L, this call has anchor = 0L"),
    list(list(anchor = 3L, anchorRow = 1L), "scored with anchorRow = 2L for `matrices[[1]]` (\"m\"), this call has anchorRow = 1L"),
    list(list(anchor = 3L, anchorRow = NULL), "anchorRow = 2L for `matrices[[1]]` (\"m\"), this call has anchorRow = NA"),
    list(list(anchor = 3L, anchorRow = 2L, strand = "both"), "scored with strand = \"+\", this call has strand = \"both\""),
    list(list(anchor = 3L, anchorRow = 2L, ignoreCase = TRUE), "scored with ignoreCase = FALSE, this call has ignoreCase = TRUE"),
    list(list(anchor = 3L, anchorRow = 2L, allowSharedLetters = TRUE), "scored with allowSharedLetters = FALSE")
  )
  for (cs in cases) {
    expect_error(do.call(scoreMatrices, c(list(lib, query, reference = ref), cs[[1]])), cs[[2]],
                 fixed = TRUE, class = "qorvan_reference_mismatch")
  }
  other <- list(m = lib$m + 1)
  expect_error(scoreMatrices(other, query, anchor = 3L, anchorRow = 2L, reference = ref),
               "differs from the matrix of that name in `reference`", fixed = TRUE,
               class = "qorvan_reference_mismatch")
  # scoreReference() takes only the arguments that do not change the scores,
  # and says how many sequences it left out.
  expect_error(scoreReference(lib, ref_seqs, tooShort = "error"),
               "`tooShort` cannot be passed to scoreReference()", fixed = TRUE,
               class = "qorvan_error")
  expect_error(scoreReference(lib, ref_seqs, value = "score"), "`value` cannot be passed",
               fixed = TRUE, class = "qorvan_error")
  expect_message(scoreReference(lib, c(ref_seqs, "AC", NA)),
                 "Left out of the reference: sequences too short for a matrix (or missing), 2 of 62",
                 fixed = TRUE, class = "qorvan_message")
  expect_error(scoreReference(lib, c("AC", "GT")), "No sequence of `seqs` is long enough for",
               fixed = TRUE, class = "qorvan_error")
})

test_that("weights, probabilities and arguments that once misled are refused or mended", {
  acgt <- acgt_matrix()
  with_na <- acgt
  with_na[2, 3] <- NA
  with_nan <- acgt
  with_nan[2, 3] <- NaN
  cases <- list(
    list(list(list(m = with_na), "GATTACA"),
         "`matrices[[1]]` (\"m\") has a missing (NA) weight at row 2, column 3 (\"G\")"),
    list(list(list(m = acgt), "GATTACA", value = "pBest"), "`value = \"pBest\"` needs pvalues = TRUE."),
    list(list(list(m = acgt), "GATTACA", value = "percentile"), "`value = \"percentile\"` needs a `reference`."),
    list(list(list(m = acgt), "GATTACA", value = "strand"), "`value = \"strand\"` needs strand = \"both\"."),
    list(list(list(m = acgt), "GATTACA", anchorRow = 3e9), "`anchorRow` is 3e+09 for `matrices[[1]]` (\"m\"), which has 2 rows."),
    list(list(list(m = acgt), "GATTACA", anchor = -1L), "`anchor` must be a single whole number, 0 or more")
  )
  for (cs in cases) {
    expect_error(do.call(scoreMatrices, cs[[1]]), cs[[2]], fixed = TRUE, class = "qorvan_error")
  }
  expect_no_error(scoreMatrices(list(m = with_nan), "GATTACA"))
  # A one-byte label of another alphabet keeps its byte under ignoreCase.
  label <- "\xe9"
  Encoding(label) <- "latin1"
  m <- cbind(acgt, 5)
  colnames(m)[5] <- label
  s <- "GA\xe9"
  Encoding(s) <- "latin1"
  got <- scoreMatrices(list(m = m), s, ignoreCase = TRUE)
  expect_identical(got$score, scoreSequence(m, s)$score)
})

test_that("probabilities stay in [0, 1] and ranks are integers, also for no sequences", {
  m <- acgt_matrix()
  got <- scoreMatrices(list(m = m, n = m), c(low = "AA", high = "TT"), pvalues = TRUE)
  expect_true(all(got$pFrame >= 0 & got$pFrame <= 1))
  expect_true(all(got$pBest >= 0 & got$pBest <= 1))
  expect_identical(got$pFrame[got$seqId == "low"], c(1, 1))
  expect_type(got$rank, "integer")
  empty <- scoreMatrices(list(m = m, n = m), character(0), pvalues = TRUE)
  expect_identical(nrow(empty), 0L)
  expect_type(empty$rank, "integer")
})

test_that("under ignoreCase a background's letters count in either case", {
  m <- acgt_matrix()
  bg <- c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  folded <- scoreMatrices(list(m = m), c(x = "gattaca"), ignoreCase = TRUE, pvalues = TRUE,
                          background = bg)
  upper <- scoreMatrices(list(m = m), c(x = "GATTACA"), pvalues = TRUE, background = bg)
  expect_identical(folded$pFrame, upper$pFrame)
  mixed <- c(A = 0.1, a = 0.2, C = 0.2, G = 0.2, t = 0.3)
  expect_identical(
    scoreMatrices(list(m = m), c(x = "gattaca"), ignoreCase = TRUE, pvalues = TRUE,
                  background = mixed)$pFrame, folded$pFrame)
  expect_error(scoreMatrices(list(m = m), "GATTACA", background = c(a = 0.25, c = 0.25,
                                                                    g = 0.25, t = 0.25)),
               class = "qorvan_error")
})

test_that("a matrix without rows or columns has no distribution", {
  acgt <- c("A", "C", "G", "T")
  expect_error(scoreDistribution(matrix(numeric(0), 0, 4, dimnames = list(NULL, acgt))),
               "`matrix` has 0 rows and 4 columns: it needs at least one of each.", fixed = TRUE,
               class = "qorvan_error")
})

test_that("base errors of motif input, figures and reductions become named refusals", {
  acgt <- c("A", "C", "G", "T")
  tata <- matrix(c(0, 0, 0, 2, 2, 0, 0, 0), 2, 4, byrow = TRUE, dimnames = list(NULL, acgt))
  binary <- tempfile()
  writeBin(as.raw(c(0x41, 0x09, 0x43, 0x0a, 0xe9, 0xff, 0x09, 0x32, 0x0a)), binary)
  gz_like <- tempfile()
  writeBin(as.raw(c(0x1f, 0x8b, 0xe9, 0, 1, 2, 0x0a, 0xff, 0xfe, 9, 44)), gz_like)
  comment <- motif_file(c("# my motifs", ">MA1 x", "A [ 1 2 ]", "C [ 1 2 ]", "G [ 1 2 ]",
                          "T [ 1 2 ]"), ".jaspar")
  huge <- motif_file(c("matrix\tposition\tletter\tvalue", "K\t9007199254740993\tA\t1",
                       "K\t9007199254740992\tA\t1", "K\t9007199254740993\tC\t1"), ".tsv")
  label <- "\xe9"
  cases <- list(
    list(quote(readMotifs(binary, format = "table")),
         "line 2: expected text (UTF-8 or ASCII), found \"\\xe9\\xff\\t2\": is it a binary file?"),
    list(quote(readMotifs(binary)), "line 2: expected text (UTF-8 or ASCII)"),
    list(quote(readMotifs(gz_like)), "cannot be read: invalid or incomplete compressed data"),
    list(quote(readMotifs(comment, format = "jaspar")),
         "line 1: expected a line of counts (the raw pfm form) or a header line starting with \">\", found \"# my motifs\"; JASPAR files have no comment lines"),
    list(quote(readMotifs(huge)),
         "line 2: expected a whole number in the column \"position\", found \"K\t9007199254740993\tA\t1\"; positions are below 2^53"),
    list(quote(plotLogo(c("\xe9CGT", "ACGT"))),
         "Frame 1 of `x` (\"\\xe9CGT\") is not valid text"),
    list(quote(asScoreMatrix(matrix(c(1, NA, 3, 4), 1,
                                    dimnames = list(NULL, c("A", label, "G", "T"))))),
         "missing or infinite value at position 1, letter \"\\xe9\" (NA)"),
    list(quote(kinaseEnrichment(data.frame(matrix = "K", seqId = c("s1", "s2"),
                                           percentile = c("100", "90")), "s1",
                                by = "percentile")),
         "`scores$percentile` must be numeric, which by = \"percentile\" compares with `cutoff`, not a character.")
  )
  for (cs in cases) {
    err <- expect_error(eval(cs[[1]]), class = "qorvan_error", info = deparse(cs[[1]])[1])
    expect_match(conditionMessage(err), cs[[2]], fixed = TRUE, info = deparse(cs[[1]])[1])
    expect_true(validUTF8(conditionMessage(err)))
  }
  # Sound results where there was an error.
  seqs <- c(a = "ACGTA", b = "TATAA")
  expect_identical(scoreMatrices(list(), seqs, top = 1), scoreMatrices(list(), seqs))
  expect_identical(scoreMatrices(list(), seqs, minScore = 0), scoreMatrices(list(), seqs))
  lone <- cbind(tata, 1)
  colnames(lone)[5] <- label
  copies <- asScoreMatrix(lone, type = "weights", ignoreCase = TRUE)
  expect_identical(colnames(copies), c(colnames(lone), "a", "c", "g", "t"))
  expect_identical(scoreMatrices(list(m = lone), seqs, ignoreCase = TRUE)$score,
                   scoreMatrices(list(m = lone), toupper(seqs))$score)
})

test_that("every argument is checked before a warning", {
  m <- acgt_matrix()
  refused <- collect_warnings(
    expect_error(scoreMatrices(list(m = m), "GATTNACA", pvalues = TRUE, epsilon = 1e-9),
                 "`epsilon` must be above twice", class = "qorvan_error"))
  expect_identical(refused$warnings, character(0))
  # With a sound epsilon the warning comes, once.
  expect_identical(collect_warnings(scoreMatrices(list(m = m), "GATTNACA", pvalues = TRUE,
                                                  epsilon = 0.01))$warnings,
                   collect_warnings(scoreMatrices(list(m = m), "GATTNACA"))$warnings)
})
