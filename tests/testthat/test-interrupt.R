test_that("a long call can be interrupted, and the next call works", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(Sys.getenv("QORVAN_MEMORY_TOOL") == "valgrind", "forks and signals under valgrind")
  set.seed(1)
  m <- matrix(rnorm(1000 * 4), 1000, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  long <- rawToChar(sample(charToRaw("ACGT"), 2e7, TRUE))   # about 20 s of work
  pid <- Sys.getpid()
  job <- parallel::mcparallel({
    Sys.sleep(0.3)
    tools::pskill(pid, tools::SIGINT)
  })
  started <- Sys.time()
  out <- tryCatch(scoreSequence(m, long), interrupt = function(e) "interrupted")
  elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  parallel::mccollect(job)
  expect_identical(out, "interrupted")
  expect_lt(elapsed, 10)
  expect_identical(scoreSequence(acgt_matrix(), "GATTACA")$score, 44)
})

test_that("a serial scoreMatrices() run can be interrupted, and the next call works", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(Sys.getenv("QORVAN_MEMORY_TOOL") == "valgrind", "forks and signals under valgrind")
  set.seed(2)
  lib <- lapply(1:50, function(k) {
    matrix(rnorm(200 * 4), 200, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  })
  names(lib) <- paste0("m", 1:50)
  seqs <- vapply(1:20, function(i) rawToChar(sample(charToRaw("ACGT"), 2e5, TRUE)), "")
  pid <- Sys.getpid()
  job <- parallel::mcparallel({
    Sys.sleep(0.5)
    tools::pskill(pid, tools::SIGINT)
  })
  started <- Sys.time()
  out <- tryCatch(scoreMatrices(lib, seqs, value = "score"), interrupt = function(e) "interrupted")
  elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
  parallel::mccollect(job)
  expect_identical(out, "interrupted")
  expect_lt(elapsed, 10)
  expect_identical(scoreMatrices(list(m = acgt_matrix()), "GATTACA")$score, 44)
})

test_that("an interrupted run on forked workers removes its shared-memory scores", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("BiocParallel")
  skip_if_not(dir.exists("/dev/shm"))
  skip_if(Sys.getenv("QORVAN_MEMORY_TOOL") != "", "forks and signals under a memory tool")
  set.seed(3)
  lib <- lapply(1:40, function(k) {
    matrix(rnorm(100 * 4), 100, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  })
  names(lib) <- paste0("m", 1:40)
  seqs <- vapply(1:40, function(i) rawToChar(sample(charToRaw("ACGT"), 1e5, TRUE)), "")
  # This session's files only (tempfile() names begin with the process id in
  # hex): other R sessions on the machine may be scoring at the same time.
  shared_files <- function() list.files("/dev/shm", sprintf("^qorvan-scores-%x", Sys.getpid()))
  before <- shared_files()
  pid <- Sys.getpid()
  job <- parallel::mcparallel({
    Sys.sleep(1)
    tools::pskill(pid, tools::SIGINT)
  })
  out <- tryCatch(scoreMatrices(lib, seqs, value = "score",
                                BPPARAM = BiocParallel::MulticoreParam(2)),
                  interrupt = function(e) "interrupted")
  parallel::mccollect(job)
  expect_identical(out, "interrupted")
  expect_identical(shared_files(), before)
  expect_identical(scoreMatrices(list(m = acgt_matrix()), "GATTACA",
                                 BPPARAM = BiocParallel::MulticoreParam(2))$score, 44)
})
