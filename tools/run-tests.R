# Runs the test suite against the installed package and ends with the line
# "N passed, N failed, N skipped" (test blocks), exiting non-zero on any failure.
#
# The test files run in min(4, cores) fresh R processes at once, or in
# QORVAN_TEST_JOBS=N of them, each taking the next file no other has taken,
# the slowest first; each file's report is printed whole once the file is
# done. Every BiocParallel backend of the tests takes a free port of its
# own, so the processes never meet on one. QORVAN_TEST_JOBS=1 runs every
# file in this process (as valgrind watches one process). Run it from the
# top of the source tree.
library(testthat)

# Snapshot tests run here as they do for a developer; report every failure.
Sys.setenv(NOT_CRAN = "true")
options(testthat.progress.max_fails = Inf)

test_path <- "tests/testthat"

# The files that take longest start first, so that no process is left with
# one of them at the end; the rest follow by name. Before them, the files
# that measure the process's own memory, each in a process that has run
# nothing else (the first files are each claimed by a worker just started):
# what other files leave in a process changes how it grows.
fresh_first <- c("test-bad-input.R")
slow_first <- c("test-hits.R", "test-tasks.R", "test-reference.R", "test-reductions.R",
                "test-significance.R", "test-parallel.R", "test-refusals.R")

# What each test block came to, and its number of expectations.
block_outcomes <- function(results) {
  vapply(results, function(block) {
    kinds <- vapply(block$results, function(e) class(e)[1], character(1))
    if (any(kinds %in% c("expectation_failure", "expectation_error"))) {
      "failed"
    } else if (any(kinds == "expectation_skip")) {
      "skipped"
    } else {
      "passed"
    }
  }, character(1))
}
block_expectations <- function(results) {
  sum(vapply(results, function(block) length(block$results), integer(1)))
}

# One file, as test_dir() runs it (helpers loaded, the package attached).
run_file <- function(file) {
  test_dir(test_path, filter = paste0("^", sub("^test-?(.*)[.][rR]$", "\\1", file), "$"),
           package = "QORVAN", load_package = "installed", stop_on_failure = FALSE)
}

# A worker process: claims files by creating a directory named after each
# (which only one process can do), writes each file's report to FILE.out and
# its outcome to FILE.rds once the file is done.
work <- function(dir) {
  library(QORVAN)
  files <- readLines(file.path(dir, "files"))
  for (file in files) {
    if (!dir.create(file.path(dir, "claims", file), showWarnings = FALSE)) next
    out <- file(file.path(dir, paste0(file, ".out")), open = "wt")
    sink(out)
    sink(out, type = "message")
    results <- tryCatch(run_file(file), error = function(e) {
      cat("The file could not run:", conditionMessage(e), "\n")
      NULL
    })
    sink(type = "message")
    sink()
    close(out)
    outcome <- if (is.null(results)) {
      list(outcome = c(file = "failed"), expectations = 0L)
    } else {
      list(outcome = block_outcomes(results), expectations = block_expectations(results))
    }
    # Renamed into place whole, as the parent reads it once it is there.
    saveRDS(outcome, file.path(dir, paste0(file, ".part")))
    file.rename(file.path(dir, paste0(file, ".part")), file.path(dir, paste0(file, ".rds")))
  }
  invisible()
}

jobs <- function() {
  given <- Sys.getenv("QORVAN_TEST_JOBS", "")
  if (nzchar(given)) {
    if (!grepl("^[0-9]+$", given) || as.numeric(given) < 1) {
      stop("QORVAN_TEST_JOBS must be a whole number of at least 1, not \"", given, "\"")
    }
    # More processes than files start no more than one per file.
    return(as.integer(min(as.numeric(given), 64)))
  }
  cores <- parallel::detectCores()
  if (is.na(cores)) 1L else as.integer(max(1, min(4, cores)))
}

run_parallel <- function(files, jobs) {
  dir <- tempfile("qorvan-tests-")
  dir.create(file.path(dir, "claims"), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  first <- intersect(c(fresh_first, slow_first), files)
  writeLines(c(first, setdiff(files, first)), file.path(dir, "files"))
  script <- normalizePath(file.path("tools", "run-tests.R"))
  start <- function(k) {
    processx::process$new(file.path(R.home("bin"), "Rscript"), c(script, "--worker", dir),
                          stdout = file.path(dir, sprintf("worker-%d.log", k)), stderr = "2>&1")
  }
  unclaimed <- function() setdiff(files, list.files(file.path(dir, "claims")))
  # A file's report, printed once the file is done, and its outcome.
  done <- function() files[file.exists(file.path(dir, paste0(files, ".rds")))]
  report <- function(file) {
    writeLines(readLines(file.path(dir, paste0(file, ".out")), warn = FALSE))
    readRDS(file.path(dir, paste0(file, ".rds")))
  }
  got <- list()
  workers <- lapply(seq_len(min(jobs, length(files))), start)
  started <- length(workers)
  # A worker that ended early loses only the file it was running: another
  # takes the files no one has claimed. Workers that cannot start at all
  # (the package not installed) are not started again without end.
  limit <- jobs + length(files)
  repeat {
    for (file in setdiff(done(), names(got))) got[[file]] <- report(file)
    alive <- vapply(workers, function(p) p$is_alive(), NA)
    if (!any(alive) && (!length(unclaimed()) || started >= limit)) break
    for (k in which(!alive)) {
      if (length(unclaimed()) && started < limit) {
        started <- started + 1L
        workers[[k]] <- start(started)
      }
    }
    Sys.sleep(0.1)
  }
  for (file in setdiff(done(), names(got))) got[[file]] <- report(file)
  outcome <- unlist(lapply(got, `[[`, "outcome"), use.names = FALSE)
  expectations <- sum(vapply(got, `[[`, 0L, "expectations"))
  for (file in setdiff(files, names(got))) {
    out <- file.path(dir, paste0(file, ".out"))
    if (file.exists(out)) writeLines(readLines(out, warn = FALSE))
    cat(sprintf("\n%s: %s\n", file, if (file.exists(out)) {
      "the R process running it ended before the file was done."
    } else {
      "no R process could run it."
    }))
    outcome <- c(outcome, failed = "failed")
  }
  # What the workers printed outside R's own output (programs they ran).
  for (log in list.files(dir, "^worker-.*[.]log$", full.names = TRUE)) {
    lines <- readLines(log, warn = FALSE)
    if (length(lines)) {
      cat(sprintf("\nPrinted by a test process outside its reports (%s):\n", basename(log)))
      writeLines(lines)
    }
  }
  list(outcome = outcome, expectations = expectations)
}

args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 2 && args[1] == "--worker") {
  work(args[2])
  quit(status = 0)
}

files <- sort(list.files(test_path, "^test.*[.][rR]$"))
if (jobs() == 1L) {
  library(QORVAN)
  results <- test_dir(test_path, package = "QORVAN", load_package = "installed",
                      stop_on_failure = FALSE)
  run <- list(outcome = block_outcomes(results), expectations = block_expectations(results))
} else {
  run <- run_parallel(files, jobs())
}
outcome <- run$outcome
cat(sprintf("The counts below are test blocks (test_that() calls): %d blocks, %s expectations.\n",
            length(outcome), format(run$expectations, big.mark = ",")))
cat(sprintf("%d passed, %d failed, %d skipped\n", sum(outcome == "passed"),
            sum(outcome == "failed"), sum(outcome == "skipped")))
quit(status = if (any(outcome == "failed")) 1 else 0)
