# The task engine behind findHits(), scoreMatrices() and the distributions:
# a worker or job killed mid-run loses only the tasks it held, which the
# error names by their matrices and chunk; BPREDO then finishes the run,
# identical to the serial one, running again only what was lost.

skip_if_not_installed("BiocParallel")
skip_on_os("windows")
skip_on_cran()
skip_if(nzchar(Sys.getenv("QORVAN_MEMORY_TOOL")), "separate R processes under a memory tool")

hit_case <- function() {
  set.seed(7)
  mats <- random_dna_library(3)
  # Three sequences of 2^16 bases: on workers, one chunk each.
  seqs <- stats::setNames(random_seqs(3, c("A", "C", "G", "T"), lengths = 2^16),
                          sprintf("chr%d", 1:3))
  list(mats = mats, seqs = seqs)
}

random_dna_library <- function(n) {
  stats::setNames(lapply(seq_len(n), function(k) {
    matrix(round(stats::rnorm(8 * 4), 1), 8, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  }), sprintf("m%d", seq_len(n)))
}

hits_of <- function(cs, ...) {
  findHits(cs$mats, cs$seqs, maxP = 1e-3, chunkBases = 1000, asRanges = FALSE, ...)
}

# Replaces a task's work by one that kills its own process on the task of
# chunk `chunk` the first time, and records the label of every task that ran
# (in a file, since the tasks run in other processes). Each line carries the
# run its worker was started in (an environment variable the workers
# inherit), so that a worker left over from the run before, still busy after
# reset(), is not counted with the next.
local_killer <- function(name, chunk_of, chunk, frame = parent.frame()) {
  marker <- tempfile("killed")
  ran <- tempfile("ran")
  original <- get(name, envir = asNamespace("QORVAN"))
  withr::local_envvar(QORVAN_TEST_RUN = "1", .local_envir = frame)
  local_package_function(name, function(task) {
    if (chunk_of(task) == chunk && !file.exists(marker)) {
      file.create(marker)
      tools::pskill(Sys.getpid(), tools::SIGKILL)
      Sys.sleep(5)
    }
    cat(Sys.getenv("QORVAN_TEST_RUN"), " ", task$label, "\n", file = ran, append = TRUE,
        sep = "")
    original(task)
  }, frame = frame)
  list(ran = function() {
         lines <- if (file.exists(ran)) readLines(ran) else character(0)
         now <- paste0(Sys.getenv("QORVAN_TEST_RUN"), " ")
         substring(lines[startsWith(lines, now)], nchar(now) + 1)
       },
       reset = function() {
         unlink(ran)
         Sys.setenv(QORVAN_TEST_RUN = as.integer(Sys.getenv("QORVAN_TEST_RUN")) + 1L)
       })
}

backends <- function() {
  out <- list(forked = function() multicore_param(2),
              socket = function() snow_param(2))
  if (requireNamespace("batchtools", quietly = TRUE)) {
    out$batchtools <- function() batchtools_param(2)
  }
  out
}

test_that("a killed worker or job loses only its task; BPREDO finishes the scan as serial", {
  withr::local_options(BIOCPARALLEL_BATCHTOOLS_REMOVE_REGISTRY_WAIT = 0)
  cs <- hit_case()
  serial <- hits_of(cs)
  for (name in names(backends())) {
    killer <- local_killer("run_hit_task", function(task) task$chunk, chunk = 3)
    param <- backends()[[name]]()
    err <- expect_error(suppressMessages(hits_of(cs, BPPARAM = param)),
                        class = "qorvan_task_error", info = name)
    msg <- conditionMessage(err)
    expect_match(msg, "a worker was lost", fixed = TRUE, info = name)
    # Named by what the task held: its matrices and its chunk's coordinates.
    expect_no_match(msg, "wrong args|SIGPIPE|[Jj]ob id", info = name)
    partial <- attr(err, "result")
    done <- BiocParallel::bpok(partial)
    why <- vapply(partial[!done], conditionMessage, "")
    expect_true(any(grepl("on chunk 3 of 3 (chr3:1-65,536): it was running when a worker or job was lost",
                          why, fixed = TRUE)), info = name)
    expect_true(any(done) && !all(done), info = name)
    killer$reset()
    expect_silent(redo <- suppressMessages(hits_of(cs, BPPARAM = param, BPREDO = partial)))
    expect_identical(redo, serial, info = name)
    # Only what was not finished ran again.
    # Each message begins with its task's label and a colon; the reason after
    # it may hold colons of its own.
    lost <- vapply(partial[!done], conditionMessage, "")
    ran <- killer$ran()
    expect_identical(length(ran), length(lost), info = name)
    expect_true(all(vapply(ran, function(l) sum(startsWith(lost, paste0(l, ":"))) == 1, NA)),
                info = name)
    # The backend that lost a worker was left down; the redo started it
    # afresh, and so does the next call (forked workers start fast).
    if (name == "forked") expect_identical(hits_of(cs, BPPARAM = param), serial)
  }
})

test_that("a FASTA file's chunks are read by workers in fresh R processes", {
  skip_if_not_installed("Rsamtools")
  # A task holds its chunk's ranges as a GRanges, which a fresh R process
  # reads back without the package that subsets it.
  cs <- hit_case()
  fa <- Rsamtools::FaFile(indexed_fasta(cs$seqs))
  serial <- hits_of(cs)
  got <- hits_of(list(mats = cs$mats, seqs = fa), BPPARAM = snow_param(2))
  expect_identical(got[hit_columns], serial[hit_columns])
})

test_that("a batchtools job that loads another build of the package fails, naming both", {
  skip_if_not_installed("batchtools")
  withr::local_options(BIOCPARALLEL_BATCHTOOLS_REMOVE_REGISTRY_WAIT = 0)
  cs <- hit_case()
  # This session's build, as the jobs are told it, is not the one they load.
  local_package_function("qorvan_build", function() {
    list(version = "0.0.1", built = "R 4.2.2; ; 2001-02-03 04:05:06 UTC; unix", path = "/elsewhere/QORVAN")
  })
  err <- expect_error(suppressMessages(hits_of(cs, BPPARAM = backends()$batchtools())),
                      class = "qorvan_task_error")
  expect_match(conditionMessage(err), paste0(
    "9 of 9 tasks did not finish. The first: `matrices[[1]]` (\"m1\") on chunk 1 of 3 ",
    "(chr1:1-65,536): its job loaded QORVAN ", utils::packageVersion("QORVAN"), " built "), fixed = TRUE)
  expect_match(conditionMessage(err), paste0(
    "not the one of this session (0.0.1 built 2001-02-03 04:05:06 UTC from /elsewhere/QORVAN). ",
    "Install this QORVAN where the jobs' R looks, or set R_LIBS for the jobs (in the template)."),
    fixed = TRUE)
})

test_that("a killed worker in a library run keeps the finished tasks", {
  withr::local_options(BIOCPARALLEL_BATCHTOOLS_REMOVE_REGISTRY_WAIT = 0)
  set.seed(3)
  mats <- random_library(4)
  alphabet <- unique(unlist(lapply(mats, colnames)))
  seqs <- stats::setNames(random_seqs(40, alphabet, lengths = 8:30), sprintf("q%02d", 1:40))
  serial <- scoreMatrices(mats, seqs, tooShort = "NA", warnUnscored = FALSE)
  # (socket workers and batchtools run the same engine as findHits() above.)
  for (name in "forked") {
    killer <- local_killer("score_task", function(task) task$chunk, chunk = 3)
    param <- backends()[[name]]()
    err <- expect_error(suppressMessages(scoreMatrices(mats, seqs, tooShort = "NA",
                                                       warnUnscored = FALSE, BPPARAM = param,
                                                       chunkSize = 10)),
                        class = "qorvan_task_error", info = name)
    expect_match(conditionMessage(err), "a worker was lost", fixed = TRUE, info = name)
    partial <- attr(err, "result")
    why <- vapply(partial[!BiocParallel::bpok(partial)], conditionMessage, "")
    expect_true(any(grepl("on chunk 3 of 4, sequences 21 to 30: it was running when a worker or job was lost",
                          why, fixed = TRUE)), info = name)
    killer$reset()
    redo <- suppressMessages(scoreMatrices(mats, seqs, tooShort = "NA", warnUnscored = FALSE,
                                           BPPARAM = param, chunkSize = 10, BPREDO = partial))
    expect_identical(redo, serial, info = name)
    lost <- partial[!BiocParallel::bpok(partial)]
    expect_setequal(killer$ran(), vapply(lost, function(e) sub(":[^:]*$", "", conditionMessage(e)), ""))
  }
})

test_that("scores written by forked workers into shared memory are the serial ones, and the file goes on every exit", {
  skip_if_not(dir.exists("/dev/shm"))
  set.seed(5)
  mats <- random_library(5, alphabet = c("A", "C", "G", "T"))
  seqs <- stats::setNames(random_seqs(60, c("A", "C", "G", "T", "N"), lengths = 0:30),
                          sprintf("q%02d", 1:60))
  score_of <- function(...) {
    scoreMatrices(mats, seqs, value = "score", tooShort = "NA", warnUnscored = FALSE,
                  chunkSize = 10, ...)
  }
  serial <- score_of()
  # This session's files only (tempfile() names begin with the process id in
  # hex): other R sessions on the machine may be scoring at the same time.
  shared_files <- function() list.files("/dev/shm", sprintf("^qorvan-scores-%x", Sys.getpid()))
  before <- shared_files()
  param <- multicore_param(2)
  expect_identical(score_of(BPPARAM = param), serial)
  fail <- new.env()
  fail$chunk <- 4
  score_task <- local_package_function("score_task", function(task) {
    if (task$chunk == fail$chunk) stop("out of memory")
    score_task(task)
  })
  partial <- BiocParallel::bptry(score_of(BPPARAM = param))
  expect_identical(shared_files(), before)
  done <- BiocParallel::bpok(partial)
  expect_true(any(done) && !all(done))
  # The worker's error is named by what the task held.
  expect_identical(vapply(partial[!done], conditionMessage, ""),
                   sprintf("matrices %s on chunk 4 of 6, sequences 31 to 40: out of memory",
                           c("1 to 2", "3 to 5")))
  # The finished blocks were read back into their results before the file
  # went.
  expect_false(any(vapply(partial[done], function(r) inherits(r$value, "qorvan_shared_block"),
                          logical(1))))
  fail$chunk <- 0
  expect_identical(score_of(BPPARAM = param, BPREDO = partial), serial)
  expect_identical(shared_files(), before)
})

test_that("of a lost batchtools job's tasks, the one running is told from those not started", {
  skip_if_not_installed("batchtools")
  withr::local_options(BIOCPARALLEL_BATCHTOOLS_REMOVE_REGISTRY_WAIT = 0)
  cs <- hit_case()
  serial <- hits_of(cs)
  # One job runs every task, one after another in task order: killed on the
  # first task of chunk 2, it has finished the tasks before it and never
  # started those after it.
  killer <- local_killer("run_hit_task", function(task) task$chunk, chunk = 2)
  param <- batchtools_param(1)
  err <- expect_error(suppressMessages(hits_of(cs, BPPARAM = param)), class = "qorvan_task_error")
  partial <- attr(err, "result")
  done <- BiocParallel::bpok(partial)
  lost <- which(!done)
  expect_identical(lost, seq.int(lost[1], length(partial)))
  expect_gt(length(lost), 1)
  why <- vapply(partial[lost], conditionMessage, "")
  expect_match(why[1], "on chunk 2 of 3 (chr2:1-65,536): it was running when a worker or job was lost",
               fixed = TRUE)
  expect_match(why[-1], ": not started, its job was lost before it came to it$")
  expect_length(killer$ran(), sum(done))
  expect_match(conditionMessage(err), sprintf(
    "%d of %d tasks did not finish (a worker was lost; %d tasks lost with it: 1 running, %d not started). The first: %s\n",
    length(lost), length(partial), length(lost), length(lost) - 1L, why[1]), fixed = TRUE)
  killer$reset()
  expect_identical(suppressMessages(hits_of(cs, BPPARAM = param, BPREDO = partial)), serial)
  expect_setequal(killer$ran(), sub(":[^:]*$", "", why))
})

test_that("resume picks up the results a killed session's batchtools jobs left, by fingerprint", {
  skip_if_not_installed("batchtools")
  skip_if_not_installed("rtracklayer")
  withr::local_options(BIOCPARALLEL_BATCHTOOLS_REMOVE_REGISTRY_WAIT = 0)
  cs <- hit_case()
  registry <- tempfile("registry")
  withr::defer(unlink(Sys.glob(paste0(registry, "*")), recursive = TRUE))
  param <- function(...) {
    BiocParallel::BatchtoolsParam(
      workers = 2, cluster = "multicore", timeout = task_seconds, ...,
      registryargs = BiocParallel::batchtoolsRegistryargs(file.dir = registry))
  }
  scan_to <- function(file, ...) {
    suppressMessages(findHits(cs$mats, cs$seqs, maxP = 1e-3, file = file, ...))
  }
  whole <- tempfile(fileext = ".bed")
  scan_to(whole, BPPARAM = param())
  expect_false(dir.exists(registry))
  # The session "killed" once every job has saved its result: the registry's
  # directory is copied as it then is, and put back after the call fails (a
  # killed session cleans up nothing).
  left <- tempfile("left")
  withr::defer(unlink(left, recursive = TRUE))
  kill_session <- function(file, ...) {
    unlink(left, recursive = TRUE)
    # The jobs run to their end, and the session dies before it reads a result.
    plain <- get("run_batchtools_jobs", envir = asNamespace("QORVAN"))
    local_package_function("run_batchtools_jobs", function(jobs, BPPARAM, poll) {
      plain(jobs, BPPARAM, function() TRUE)
      dir.create(left)
      file.copy(registry, left, recursive = TRUE)
      stop("session killed")
    })
    expect_error(scan_to(file, ...), "session killed", fixed = TRUE)
    unlink(registry, recursive = TRUE)
    file.copy(file.path(left, basename(registry)), dirname(registry), recursive = TRUE)
  }
  bed <- tempfile(fileext = ".bed")
  withr::defer(unlink(Sys.glob(paste0(bed, "*"))))
  kill_session(bed, BPPARAM = param())
  saved <- file.path(registry, "qorvan-results")
  n_tasks <- length(list.files(saved, "^[0-9]+[.]rds$"))
  expect_gt(n_tasks, 2)
  expect_true(file.exists(paste0(bed, ".progress")))
  # Every result is there: none runs again, and the file is the whole run's.
  killer <- local_killer("run_hit_task", function(task) task$chunk, chunk = 0)
  scan_to(bed, BPPARAM = param(), resume = TRUE)
  expect_identical(killer$ran(), character(0))
  expect_identical(readBin(bed, "raw", 1e7), readBin(whole, "raw", 1e7))
  expect_false(file.exists(paste0(bed, ".progress")))
  expect_false(dir.exists(saved))
  unlink(registry, recursive = TRUE)

  # One result missing (its job was lost) and one stale (another task's, so
  # another fingerprint): those two run again, and only they.
  kill_session(bed, BPPARAM = param())
  unlink(file.path(saved, "1.rds"))
  file.copy(file.path(saved, "2.rds"), file.path(saved, "3.rds"), overwrite = TRUE)
  # The killed session's registry is still in its directory, where
  # batchtools starts no other.
  err <- expect_error(scan_to(bed, BPPARAM = param(), resume = TRUE), class = "qorvan_error")
  expect_match(conditionMessage(err), paste0(
    "still holds the registry of the run that stopped, and batchtools starts a registry only ",
    "in a new directory: 2 tasks are left to run. Resume with saveregistry = TRUE"), fixed = TRUE)
  killer$reset()
  scan_to(bed, BPPARAM = param(saveregistry = TRUE), resume = TRUE)
  expect_length(killer$ran(), 2)
  expect_identical(readBin(bed, "raw", 1e7), readBin(whole, "raw", 1e7))
  expect_false(dir.exists(saved))
})

test_that("a batchtools run writes each chunk's hits to the file while other jobs run", {
  skip_if_not_installed("batchtools")
  skip_if_not_installed("rtracklayer")
  withr::local_options(BIOCPARALLEL_BATCHTOOLS_REMOVE_REGISTRY_WAIT = 0)
  cs <- hit_case()
  cs$mats <- cs$mats[1]
  cs$seqs <- cs$seqs[1:2]
  bed <- tempfile(fileext = ".bed")
  seen <- tempfile("seen")
  withr::defer(unlink(c(Sys.glob(paste0(bed, "*")), seen)))
  scan_to <- function(file, ...) {
    findHits(cs$mats, cs$seqs, maxP = 1e-3, chunkBases = 2^16, file = file, ...)
  }
  whole <- tempfile(fileext = ".bed")
  withr::defer(unlink(whole))
  scan_to(whole)
  # Two tasks, one a job: the second waits until the first chunk's hits
  # are in the file, which this session writes as the first result arrives.
  plain <- get("run_hit_task", envir = asNamespace("QORVAN"))
  local_package_function("run_hit_task", function(task) {
    if (task$chunk == 2) {
      waited <- 0
      while (!(file.exists(bed) && file.size(bed) > 0) && waited < 60) {
        Sys.sleep(0.1)
        waited <- waited + 0.1
      }
      writeLines(as.character(file.exists(bed) && file.size(bed) > 0), seen)
    }
    plain(task)
  })
  scan_to(bed, BPPARAM = batchtools_param(2))
  expect_identical(readLines(seen), "TRUE")
  expect_identical(readBin(bed, "raw", 1e7), readBin(whole, "raw", 1e7))
})

test_that("resume takes a killed session's results for a FASTA file read by another process", {
  skip_if_not_installed("batchtools")
  skip_if_not_installed("rtracklayer")
  skip_if_not_installed("Rsamtools")
  withr::local_options(BIOCPARALLEL_BATCHTOOLS_REMOVE_REGISTRY_WAIT = 0)
  cs <- hit_case()
  fa <- Rsamtools::FaFile(indexed_fasta(cs$seqs))
  registry <- tempfile("registry")
  withr::defer(unlink(Sys.glob(paste0(registry, "*")), recursive = TRUE))
  param <- function() {
    BiocParallel::BatchtoolsParam(
      workers = 2, cluster = "multicore", timeout = task_seconds,
      registryargs = BiocParallel::batchtoolsRegistryargs(file.dir = registry))
  }
  scan_to <- function(file, ...) suppressMessages(findHits(cs$mats, fa, maxP = 1e-3, file = file, ...))
  whole <- tempfile(fileext = ".bed")
  bed <- tempfile(fileext = ".bed")
  withr::defer(unlink(c(whole, Sys.glob(paste0(bed, "*")))))
  # The file of a run on the backend that is not stopped (its chunks, and so
  # the order of its lines, are those of a backend run).
  scan_to(whole, BPPARAM = param())
  # The session dies once its jobs have saved every result.
  local({
    plain <- get("run_batchtools_jobs", envir = asNamespace("QORVAN"))
    left <- tempfile("left")
    on.exit(unlink(left, recursive = TRUE))
    local_package_function("run_batchtools_jobs", function(jobs, BPPARAM, poll) {
      plain(jobs, BPPARAM, function() TRUE)
      dir.create(left)
      file.copy(registry, left, recursive = TRUE)
      stop("session killed")
    })
    expect_error(scan_to(bed, BPPARAM = param()), "session killed", fixed = TRUE)
    unlink(registry, recursive = TRUE)
    file.copy(file.path(left, basename(registry)), dirname(registry), recursive = TRUE)
  })
  # Resumed from another R process: the FASTA source is that process's.
  plain_source <- get("fasta_source", envir = asNamespace("QORVAN"))
  local_package_function("fasta_source", function(...) {
    source <- plain_source(...)
    source$session <- source$session + 1L
    source
  })
  killer <- local_killer("run_hit_task", function(task) task$chunk, chunk = 0)
  scan_to(bed, BPPARAM = param(), resume = TRUE)
  expect_identical(killer$ran(), character(0))
  expect_identical(readBin(bed, "raw", 1e7), readBin(whole, "raw", 1e7))
})
