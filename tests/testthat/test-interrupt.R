# An interrupt stops a long call promptly and leaves nothing behind. The work
# interrupted is long (tens of seconds), so that it is still running when the
# signal comes however loaded the machine; promptness is measured from the
# moment the signal was sent.

# Runs `expr` under `signaller` (local_signal_after()): its value, or
# "interrupted", and the seconds from the signal to the call's end.
run_interrupted <- function(expr, signaller) {
  force(signaller)
  out <- tryCatch(expr, interrupt = function(e) "interrupted")
  ended <- as.numeric(Sys.time())
  signaller$stop()
  list(out = out, after_signal = ended - signaller$sent())
}

# `within`: the seconds the call may take to end once signalled.
expect_interrupted <- function(run, within = 10) {
  expect_false(is.na(run$after_signal),
               label = "the signalling child sent its signal before the work ended")
  expect_identical(run$out, "interrupted")
  expect_lt(run$after_signal, within)
}

test_that("a long call can be interrupted, and the next call works", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(Sys.getenv("QORVAN_MEMORY_TOOL") == "valgrind", "forks and signals under valgrind")
  set.seed(1)
  m <- matrix(rnorm(4000 * 4), 4000, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  long <- rawToChar(sample(charToRaw("ACGT"), 2e7, TRUE))   # about 40 s of work
  run <- run_interrupted(scoreSequence(m, long), local_signal_after(0.3))
  expect_interrupted(run)
  expect_identical(scoreSequence(acgt_matrix(), "GATTACA")$score, 44)
})

test_that("a serial scoreMatrices() run can be interrupted, and the next call works", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(Sys.getenv("QORVAN_MEMORY_TOOL") == "valgrind", "forks and signals under valgrind")
  set.seed(2)
  # About 30 s of work.
  lib <- lapply(1:2500, function(k) {
    matrix(rnorm(200 * 4), 200, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  })
  names(lib) <- paste0("m", seq_along(lib))
  seqs <- vapply(1:20, function(i) rawToChar(sample(charToRaw("ACGT"), 2e5, TRUE)), "")
  run <- run_interrupted(scoreMatrices(lib, seqs, value = "score"), local_signal_after(0.5))
  expect_interrupted(run)
  expect_identical(scoreMatrices(list(m = acgt_matrix()), "GATTACA")$score, 44)
})

test_that("an interrupted run on forked workers removes its shared-memory scores", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("BiocParallel")
  skip_if_not(dir.exists("/dev/shm"))
  skip_if(Sys.getenv("QORVAN_MEMORY_TOOL") != "", "forks and signals under a memory tool")
  set.seed(3)
  # About 20 s of work on two workers.
  lib <- lapply(1:4000, function(k) {
    matrix(rnorm(100 * 4), 100, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  })
  names(lib) <- paste0("m", seq_along(lib))
  seqs <- vapply(1:40, function(i) rawToChar(sample(charToRaw("ACGT"), 1e5, TRUE)), "")
  # This session's files only (tempfile() names begin with the process id in
  # hex): other R sessions on the machine may be scoring at the same time.
  shared_files <- function() list.files("/dev/shm", sprintf("^qorvan-scores-%x", Sys.getpid()))
  before <- shared_files()
  # The signal comes once a worker has begun a task, when the scores' file
  # is there.
  started <- tempfile("task-started")
  score_task <- local_package_function("score_task", function(task) {
    file.create(started)
    score_task(task)
  })
  run <- run_interrupted(scoreMatrices(lib, seqs, value = "score", BPPARAM = multicore_param(2)),
                         local_signal_after(0.5, after = started))
  # Stopping the workers waits for the tasks they hold, which on a machine
  # whose cores the other test processes share took 13 s: the bound is for
  # a run that would not stop.
  expect_interrupted(run, within = 60)
  expect_identical(shared_files(), before)
  expect_identical(scoreMatrices(list(m = acgt_matrix()), "GATTACA",
                                 BPPARAM = multicore_param(2))$score, 44)
})
