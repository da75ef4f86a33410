# The main paths under gctorture(TRUE), which collects garbage at every
# allocation and so catches any R object left unprotected. Slow: run with
# `make gctorture`.

tortured <- function(expr) {
  gctorture(TRUE)
  on.exit(gctorture(FALSE))
  tryCatch(withCallingHandlers(expr, warning = function(w) {
    warnings_seen <<- c(warnings_seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = identity)
}
warnings_seen <- character(0)

test_that("results, errors and warnings are the same under gctorture", {
  skip_if_not(identical(Sys.getenv("QORVAN_GCTORTURE"), "true"), "set QORVAN_GCTORTURE=true")
  m <- acgt_matrix()
  seqs <- c(a = "GATTACA", b = "TTACG")
  expected <- scoreSequence(m, seqs, anchor = 2L, baseline = 3)
  expect_identical(tortured(scoreSequence(m, seqs, anchor = 2L, baseline = 3)), expected)
  expect_identical(tortured(scoreSequence(m, character(0))), scoreSequence(m, character(0)))

  errors <- list(
    list(quote(scoreSequence(m, c("GATTACA", "A"))), "std::range_error"),
    list(quote(scoreSequence("x", "A")), "Rcpp::not_compatible"),
    list(quote(scoreSequence(1:3, "A")), "Rcpp::not_a_matrix"),
    list(quote(scoreSequence(m, "A", anchor = 1:2)), "Rcpp::not_compatible"),
    list(quote(scoreSequence(matrix(1, 1, 1, dimnames = list("r", NULL)), "A")),
         "Rcpp::not_compatible")
  )
  for (e in errors) {
    err <- tortured(eval(e[[1]]))
    expect_s3_class(err, e[[2]])
    expect_identical(conditionCall(err), e[[1]])
  }

  warnings_seen <<- character(0)
  r <- tortured(scoreSequence(m, c("GA", "TT"), seqIds = "x"))
  expect_identical(r$seqId, c("x", NA))
  no_dimnames <- unname(m)
  r <- tortured(scoreSequence(no_dimnames, "GA"))
  expect_identical(r$score, 0)
  expect_identical(warnings_seen, c("subscript out of bounds (index 1 >= vector size 1)",
                                    sprintf("subscript out of bounds (index %d >= vector size 0)",
                                            rep(0:3, 2))))
})
