# Runs the test suite against the installed package and ends with the line
# "N passed, N failed, N skipped" (test blocks), exiting non-zero on any failure.
library(testthat)
library(QORVAN)

# Snapshot tests run here as they do for a developer; report every failure.
Sys.setenv(NOT_CRAN = "true")
options(testthat.progress.max_fails = Inf)

results <- test_dir("tests/testthat", package = "QORVAN", load_package = "installed",
                    stop_on_failure = FALSE)
outcome <- vapply(results, function(block) {
  kinds <- vapply(block$results, function(e) class(e)[1], character(1))
  if (any(kinds %in% c("expectation_failure", "expectation_error"))) {
    "failed"
  } else if (any(kinds == "expectation_skip")) {
    "skipped"
  } else {
    "passed"
  }
}, character(1))
expectations <- sum(vapply(results, function(block) length(block$results), integer(1)))
cat(sprintf("The counts below are test blocks (test_that() calls): %d blocks, %s expectations.\n",
            length(outcome), format(expectations, big.mark = ",")))
cat(sprintf("%d passed, %d failed, %d skipped\n", sum(outcome == "passed"),
            sum(outcome == "failed"), sum(outcome == "skipped")))
quit(status = if (any(outcome == "failed")) 1 else 0)
