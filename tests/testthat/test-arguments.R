test_that("arguments that cannot be converted fail with Rcpp's messages", {
  m <- acgt_matrix()
  cases <- list(
    list(args = list(as.numeric(1:4), "GATTACA"), message = "Not a matrix."),
    list(args = list(array(1:4, 4), "GATTACA"), message = "Not a matrix."),
    list(args = list(matrix("a", 2, 2), "GATTACA"),
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list(list(1, 2), "GATTACA"),
         message = "Not compatible with requested type: [type=list; target=double]."),
    list(args = list(NULL, "GATTACA"),
         message = "Not compatible with requested type: [type=NULL; target=double]."),
    list(args = list(m, NULL), message = "Not compatible with STRSXP: [type=NULL]."),
    list(args = list(m, list("GATTACA")), message = "Not compatible with STRSXP: [type=list]."),
    list(args = list(m, "GATTACA", 1:2), message = "Expecting a single value: [extent=2]."),
    list(args = list(m, "GATTACA", integer(0)), message = "Expecting a single value: [extent=0]."),
    list(args = list(m, "GATTACA", "3"),
         message = "Not compatible with requested type: [type=character; target=integer]."),
    list(args = list(m, "GATTACA", 0L, c(1, 2)), message = "Expecting a single value: [extent=2]."),
    list(args = list(m, "GATTACA", 0L, "1"),
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list(m, "GATTACA", 0L, 0, list("a")),
         message = "Not compatible with STRSXP: [type=list]."),
    list(args = list(m, "GATTACA", 0L, 0, sum),
         message = "Not compatible with STRSXP: [type=builtin]."),
    # Several bad arguments: the right-most one is reported.
    list(args = list("x", list(), 1:2, "b", NULL), message = "Not compatible with STRSXP: [type=NULL]."),
    list(args = list("x", list(), 1:2, "b", "id"),
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list("x", list(), 1:2, 0, "id"), message = "Expecting a single value: [extent=2]."),
    list(args = list("x", list(), 0L, 0, "id"), message = "Not compatible with STRSXP: [type=list]."),
    # Dimnames without column names fail when the first frame is scored.
    list(args = list(matrix(1, 1, 1, dimnames = list("r", NULL)), "A"),
         message = "Not compatible with STRSXP: [type=NULL]."),
    list(args = list(matrix(numeric(0), 0, 1, dimnames = list(NULL, NULL)), "A"),
         message = "Not compatible with STRSXP: [type=NULL].")
  )
  for (cs in cases) {
    err <- expect_error(do.call(scoreSequence, cs$args), class = "C++Error")
    expect_identical(conditionMessage(err), cs$message)
  }
})

test_that("an empty range reaches R as a classed error with the caller's call", {
  m <- acgt_matrix()
  err <- tryCatch(scoreSequence(m, c("GATTACA", "A")), error = identity)
  expect_identical(class(err), c("std::range_error", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(err), "upper value must be greater than lower value")
  expect_identical(conditionCall(err), quote(scoreSequence(m, c("GATTACA", "A"))))
  # One bad sequence fails the whole batch, whatever its position.
  expect_error(scoreSequence(m, c("A", "GATTACA")), class = "std::range_error")
  # The first sequence's empty range comes before the labels' fault.
  no_colnames <- matrix(1, 2, 4, dimnames = list(c("a", "b"), NULL))
  expect_error(scoreSequence(no_colnames, "A"), class = "std::range_error")
  expect_error(scoreSequence(no_colnames, "AA"), class = "Rcpp::not_compatible")
  expect_snapshot(scoreSequence(m, "A"), error = TRUE)
})

test_that("R errors raised during a conversion reach the user unchanged", {
  bad <- structure(1:2, class = "qorvan_no_text")
  registerS3method("as.character", "qorvan_no_text", function(x, ...) stop("no text here"))
  err <- tryCatch(scoreSequence(acgt_matrix(), bad), error = identity)
  expect_identical(conditionMessage(err), "no text here")
  expect_false(inherits(err, "C++Error"))
})

test_that("a failed call leaves nothing behind: the next call works", {
  m <- acgt_matrix()
  failures <- list(
    function() scoreSequence(m, "A"),
    function() scoreSequence("x", "A"),
    function() scoreSequence(m, "A", anchor = 1:3),
    function() scoreSequence(matrix(1, 1, 1, dimnames = list("r", NULL)), "A"),
    function() withCallingHandlers(scoreSequence(m, c("GAT", "TTA"), seqIds = "x"),
                                   warning = function(w) stop("handler stops")),
    function() tryCatch(scoreSequence(m, c("GAT", "TTA"), seqIds = "x"),
                        warning = function(w) stop("caught"))
  )
  expected <- scoreSequence(m, "GATTACA", baseline = 40)
  set.seed(1)
  rng <- .Random.seed
  for (fail in failures) {
    expect_error(fail())
    expect_identical(scoreSequence(m, "GATTACA", baseline = 40), expected)
  }
  expect_identical(.Random.seed, rng)
})

test_that("integer, logical and factor inputs are converted", {
  m <- acgt_matrix()
  storage.mode(m) <- "integer"
  expect_identical(scoreSequence(m, "GATTACA")$score, 44)
  logical_m <- matrix(c(TRUE, FALSE), 1, 2, dimnames = list(NULL, c("A", "C")))
  expect_identical(scoreSequence(logical_m, "CA")$score, 1)
  r <- scoreSequence(acgt_matrix(), factor(c("GATTACA", "CC")))
  expect_identical(r$score, c(44, 22))
  expect_identical(r$seqId, c("1", "2"))
  expect_identical(scoreSequence(acgt_matrix(), "GATTACA", anchor = 3.9)$index, 3L)
})

test_that("identifiers default to names, then to positions, and are kept as given", {
  m <- acgt_matrix()
  expect_identical(scoreSequence(m, c(a = "GA", b = "TT"))$seqId, c("a", "b"))
  expect_identical(scoreSequence(m, c("GA", "TT"))$seqId, c("1", "2"))
  expect_identical(scoreSequence(m, c("GA", "TT"), seqIds = c("x", NA))$seqId, c("x", NA))
  expect_identical(scoreSequence(m, c("GA", "TT"), seqIds = 7:9)$seqId, c("7", "8"))
  latin1 <- "caf\xe9"
  Encoding(latin1) <- "latin1"
  r <- scoreSequence(m, "GA", seqIds = latin1)
  expect_identical(r$seqId, latin1)
  expect_identical(Encoding(r$seqId), "latin1")
})

test_that("too few identifiers warn once per missing one and give NA", {
  m <- acgt_matrix()
  expect_snapshot(r <- scoreSequence(m, c("GA", "TT", "CC"), seqIds = "x"))
  expect_identical(r$seqId, c("x", NA, NA))
  expect_identical(r$score, c(13, 44, 22))
  expect_snapshot(r <- scoreSequence(m, c("GA", "TT"), seqIds = character(0)))
  expect_identical(r$seqId, c(NA_character_, NA_character_))
  expect_error(scoreSequence(m, "GA", seqIds = NULL), "[type=NULL]", fixed = TRUE)
})

test_that("a matrix without dimnames warns at every position and column", {
  m <- acgt_matrix()
  dimnames(m) <- NULL
  out <- collect_warnings(scoreSequence(m, c("GAT", "CC"), seqIds = "a"))
  # 2 + 1 frames x 2 positions x 4 columns, in column order, then the
  # second sequence's missing identifier.
  expected <- sprintf("subscript out of bounds (index %d >= vector size 0)", 0:3)
  expect_identical(out$warnings, c(rep(expected, 6),
                                   "subscript out of bounds (index 1 >= vector size 1)"))
  expect_identical(out$value[c("score", "index", "seq")],
                   data.frame(score = c(0, 0), index = c(1L, 1L), seq = c("GA", "CC")))
})

test_that("exactly one routine is registered", {
  routines <- getDLLRegisteredRoutines("QORVAN")
  expect_identical(names(routines$.Call), "_QORVAN_scoreSequence")
  expect_identical(routines$.Call[[1]]$numParameters, 5L)
  expect_length(routines$.C, 0)
  expect_false(is.loaded("score_frames", PACKAGE = "QORVAN"))
  expect_false(is.loaded("scoreSequence", PACKAGE = "QORVAN"))
})

test_that("identifiers with attributes or extra elements are copied element by element", {
  m <- acgt_matrix()
  ids <- c(first = "x", second = "y", third = "z")
  r <- scoreSequence(m, c("GA", "TT"), seqIds = ids)
  expect_identical(r$seqId, c("x", "y"))
  r <- scoreSequence(m, c("GA", "TT"), seqIds = ids[1:2])
  expect_identical(r$seqId, c("x", "y"))
  # Deferred identifiers are kept as they are and read the same.
  r <- scoreSequence(m, rep("GA", 5), seqIds = as.character(11:15))
  expect_identical(r$seqId, as.character(11:15))
})

test_that("rows before an empty window raise their warnings before its error", {
  m <- acgt_matrix()
  seqs <- c("GA", "TT", "CC", "GG", "A", "TT")
  messages <- character(0)
  err <- withCallingHandlers(
    tryCatch(scoreSequence(m, seqs, seqIds = c("a", "b")), error = conditionMessage),
    warning = function(w) {
      messages <<- c(messages, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_identical(err, "upper value must be greater than lower value")
  expect_identical(messages, sprintf("subscript out of bounds (index %d >= vector size 2)", 2:3))
})

test_that("the scalar checkers refuse what is not their kind, naming the argument and the value", {
  ns <- asNamespace("QORVAN")
  check <- function(fun, x, ...) ns[[fun]](x, "x", quote(f()), ...)
  # checker, bad value, further arguments, expected message.
  cases <- list(
    list("check_flag", NA, list(), "`x` must be TRUE or FALSE."),
    list("check_flag", c(TRUE, FALSE), list(), "`x` must be TRUE or FALSE."),
    list("check_flag", "yes", list(), "`x` must be TRUE or FALSE."),
    list("check_choice", "c", list(choices = c("a", "b")), "`x` must be one of \"a\", \"b\"."),
    list("check_choice", NA_character_, list(choices = c("a", "b")), "`x` must be one of \"a\", \"b\"."),
    list("check_number", "1", list(), "`x` must be a single number, not \"1\"."),
    list("check_number", NA_real_, list(), "`x` must be a single number, not NA."),
    list("check_number", 1:2, list(), "`x` must be a single number, not an integer vector of length 2."),
    list("check_number", factor(1), list(), "`x` must be a single number, not an object of class \"factor\"."),
    list("check_number", Inf, list(min = 0, finite = TRUE), "`x` must be a single finite number, 0 or more, not Inf."),
    list("check_number", 0, list(min = 0, min_open = TRUE), "`x` must be a single number above 0, not 0."),
    list("check_number", 1.5, list(min = 0, max = 1), "`x` must be a single number from 0 to 1, not 1.5."),
    list("check_number", 1, list(min = 0, max = 1, min_open = TRUE, max_open = TRUE),
         "`x` must be a single number above 0 and below 1, not 1."),
    list("check_number", -1, list(min = 0, max = 1, max_open = TRUE), "`x` must be a single number, 0 or more and below 1, not -1."),
    list("check_number", 3, list(max = 2), "`x` must be a single number, at most 2, not 3."),
    list("check_number", list(1), list(null_ok = TRUE, note = "what it is for"),
         "`x` must be NULL or a single number (what it is for), not a list."),
    list("check_count", 1.5, list(), "`x` must be a single whole number, 0 or more, not 1.5."),
    list("check_count", Inf, list(min = 1), "`x` must be a single whole number, 1 or more, not Inf."),
    list("check_count", 2e6, list(max = 1e6), "`x` must be a single whole number from 0 to 1,000,000, not 2e+06."),
    list("check_count", 2^31, list(), "`x` must be a single whole number, 0 or more, not 2147483648."),
    list("check_count", NULL, list(min = -Inf), "`x` must be a single whole number, not NULL."),
    list("check_string", "", list(), "`x` must be a single non-empty string, not \"\"."),
    list("check_string", NA_character_, list(empty_ok = TRUE), "`x` must be a single string, not NA."),
    list("check_string", c("a", "b"), list(null_ok = TRUE), "`x` must be NULL or a single non-empty string, not a character vector of length 2.")
  )
  for (cs in cases) {
    err <- expect_error(do.call(check, c(list(cs[[1]], cs[[2]]), cs[[3]])), class = "qorvan_error")
    expect_identical(conditionMessage(err), cs[[4]], info = cs[[1]])
    expect_identical(conditionCall(err), quote(f()))
  }
  # A value of the right kind comes back as it was given.
  good <- list(list("check_flag", FALSE, list()), list("check_choice", "b", list(choices = c("a", "b"))),
               list("check_number", 1L, list(min = 0, max = 1)), list("check_number", -Inf, list()),
               list("check_number", NULL, list(null_ok = TRUE)), list("check_count", 0, list()),
               list("check_count", -5L, list(min = -Inf)), list("check_string", "", list(empty_ok = TRUE)))
  for (cs in good) {
    expect_identical(do.call(check, c(list(cs[[1]], cs[[2]]), cs[[3]])), cs[[2]], info = cs[[1]])
  }
  expect_identical(check("check_choice", c("a", "b"), choices = c("a", "b")), "a")
})
