# scoreMatrices() on BiocParallel backends: the same result as the serial run
# for every backend and chunk size, failed tasks named and re-run with BPREDO.

skip_if_not_installed("BiocParallel")
memory_tool <- Sys.getenv("QORVAN_MEMORY_TOOL") != ""

parallel_case <- function() {
  set.seed(42)
  mats <- random_library(7)
  alphabet <- unique(unlist(lapply(mats, colnames)))
  seqs <- stats::setNames(random_seqs(90, alphabet, lengths = 0:40), sprintf("q%02d", 1:90))
  list(mats = mats, seqs = seqs, baseline = seq(-1, 2, length.out = 7))
}

run_case <- function(cs, ...) {
  scoreMatrices(cs$mats, cs$seqs, anchor = 4L, baseline = cs$baseline, tooShort = "NA",
                warnUnscored = FALSE, ...)
}

test_that("every backend and chunk size gives the serial result", {
  cs <- parallel_case()
  serial <- run_case(cs)
  serial_score <- run_case(cs, value = "score")
  expect_identical(serial, ref_score_matrices(cs$mats, cs$seqs, 4L, cs$baseline))
  backends <- list(serial = BiocParallel::SerialParam(),
                   multicore = if (.Platform$OS.type != "windows") multicore_param(2),
                   snow = if (!memory_tool) snow_param(2))
  for (name in names(backends)) {
    param <- backends[[name]]
    if (is.null(param)) next
    local_started(param)
    for (chunk in list(NULL, 1, 7, 1000)) {
      expect_identical(run_case(cs, BPPARAM = param, chunkSize = chunk), serial,
                       info = paste(name, format(chunk)))
    }
    expect_identical(run_case(cs, BPPARAM = param, value = "score"), serial_score, info = name)
    BiocParallel::bpstop(param)
  }
  for (chunk in list(1, 13)) expect_identical(run_case(cs, chunkSize = chunk), serial)
})

test_that("batchtools runs the same call on its local cluster functions", {
  skip_if_not_installed("batchtools")
  skip_if(memory_tool, "separate R processes under a memory tool")
  skip_on_os("windows")
  withr::local_options(BIOCPARALLEL_BATCHTOOLS_REMOVE_REGISTRY_WAIT = 0)
  cs <- parallel_case()
  param <- batchtools_param(2)
  got <- suppressMessages(run_case(cs, BPPARAM = param))
  expect_identical(got, run_case(cs))
})

test_that("a failing task names its matrix and chunk, and BPREDO re-runs only it", {
  cs <- parallel_case()
  serial <- run_case(cs)
  runs <- new.env()
  runs$calls <- character(0)
  runs$fail <- TRUE
  score_matrix <- local_package_function("score_matrix", function(task, j, ok, minus_text) {
    key <- sprintf("%s/%d", names(task$mats)[j], task$chunk)
    runs$calls <- c(runs$calls, key)
    if (runs$fail && key == "m03/2") stop("worker lost its disk")
    score_matrix(task, j, ok, minus_text)
  })
  param <- BiocParallel::SerialParam(stop.on.error = FALSE)
  err <- expect_error(run_case(cs, BPPARAM = param, chunkSize = 30), class = "qorvan_task_error")
  expect_match(conditionMessage(err), paste0(
    "1 of 6 tasks did not finish. The first: Scoring `matrices[[3]]` (\"m03\") on chunk 2 ",
    "of 3 (sequences 31 to 60) failed: worker lost its disk"), fixed = TRUE)
  # bptry() hands back the task results; BPREDO runs the failed task alone
  # (matrices 1 to 3 on chunk 2).
  partial <- BiocParallel::bptry(run_case(cs, BPPARAM = param, chunkSize = 30))
  expect_identical(sum(!BiocParallel::bpok(partial)), 1L)
  runs$fail <- FALSE
  runs$calls <- character(0)
  expect_identical(run_case(cs, BPPARAM = param, chunkSize = 30, BPREDO = partial), serial)
  expect_identical(runs$calls, c("m01/2", "m02/2", "m03/2"))
  expect_error(run_case(cs, BPPARAM = param, chunkSize = 30, BPREDO = partial[-1]),
               "`BPREDO` holds 5 task results, but this call makes 6 tasks", fixed = TRUE,
               class = "qorvan_error")
  # A serial run without BiocParallel names the task the same way.
  runs$fail <- TRUE
  expect_error(run_case(cs, chunkSize = 30), paste0(
    "Scoring `matrices[[3]]` (\"m03\") on chunk 2 of 3 (sequences 31 to 60) failed: ",
    "worker lost its disk"), fixed = TRUE, class = "qorvan_task_error")
  # On forked workers the error comes back the same way, and nothing hangs.
  skip_on_os("windows")
  err <- expect_error(run_case(cs, BPPARAM = multicore_param(2), chunkSize = 30),
                      class = "qorvan_task_error")
  expect_match(conditionMessage(err), "on chunk 2 of 3 (sequences 31 to 60) failed: worker lost",
               fixed = TRUE)
})

test_that("long tables with significance on forked workers hold the serial rows", {
  skip_on_os("windows")
  skip_if_not(dir.exists("/dev/shm"))
  set.seed(11)
  mats <- stats::setNames(lapply(c(3, 6, 6, 4), function(n) {
    matrix(round(stats::rnorm(4 * n), 1), n, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  }), sprintf("m%d", 1:4))
  # Lengths from too short to longer than every matrix: frames that are the
  # whole sequence, frames cut from it, and NA rows.
  seqs <- stats::setNames(random_seqs(50, c("A", "C", "G", "T", "N"), lengths = c(0:12, 6, 6)),
                          sprintf("q%02d", 1:50))
  ref_seqs <- random_seqs(40, c("A", "C", "G", "T"), lengths = 6:20)
  reference <- scoreReference(mats, ref_seqs)
  dists <- lapply(mats, scoreDistribution)
  with_p <- list(pvalues = TRUE, distributions = dists)
  cases <- list(
    "p-values" = with_p,
    "p-values, one frame per sequence" = c(with_p, list(anchor = 2L, anchorRow = 3L)),
    # The minus strand: frames that are not the text as given.
    "both strands" = list(strand = "both",
                          reference = scoreReference(mats, ref_seqs, strand = "both")),
    "percentiles" = list(reference = reference),
    "value = \"pBest\"" = c(with_p, list(value = "pBest"))
  )
  param <- multicore_param(2)
  local_started(param)
  shared_files <- function() list.files("/dev/shm", "^qorvan-scores-")
  before <- shared_files()
  for (name in names(cases)) {
    run <- function(...) {
      do.call(scoreMatrices, c(list(mats, seqs, tooShort = "NA", warnUnscored = FALSE),
                               cases[[name]], list(...)))
    }
    expect_identical(run(BPPARAM = param, chunkSize = 7), run(), info = name)
  }
  expect_identical(shared_files(), before)
})

test_that("frames come back from workers with their sequences' bytes and marks", {
  skip_on_os("windows")
  letters4 <- c("A", "C", "G", "\xe9")
  m <- list(two = matrix(c(1, 2, 3, 4, 0.5, 0.5, 0.5, 0.5), 2, 4,
                         dimnames = list(NULL, letters4)),
            three = matrix(c(1:12) / 4, 3, 4, dimnames = list(NULL, letters4)))
  latin1 <- c("\xe9A", "ACG\xe9A", "GGACG\xe9")
  Encoding(latin1) <- "latin1"
  utf8 <- enc2utf8(latin1)
  # Many rows share a frame (the whole sequence, or the same letters in
  # another sequence). The same letters marked latin1 and UTF-8 are other
  # bytes and must stay apart: "\xe9A" is the frame of the two-row matrix in
  # the latin1 sequence and of the three-row matrix in its UTF-8 copy.
  plain <- c("ACGA", "ACGA", "GGAC", "AC", "GA", "AAAA")
  cases <- list(unmarked = stats::setNames(rep(plain, 5), sprintf("u%02d", 1:30)),
                marked = stats::setNames(c(latin1, utf8, plain, latin1), sprintf("k%02d", 1:15)))
  param <- multicore_param(2)
  local_started(param)
  for (name in names(cases)) {
    for (args in list(list(), list(pvalues = TRUE))) {
      run <- function(...) {
        do.call(scoreMatrices, c(list(m, cases[[name]], tooShort = "NA", warnUnscored = FALSE),
                                 args, list(...)))
      }
      serial <- run()
      forked <- run(BPPARAM = param, chunkSize = 8)
      expect_identical(forked, serial, info = name)
      expect_identical(Encoding(forked$seq), Encoding(serial$seq), info = name)
      expect_identical(lapply(forked$seq, charToRaw), lapply(serial$seq, charToRaw), info = name)
    }
  }
})

test_that("progress = TRUE on forked workers counts the tasks up to all, the result unchanged", {
  skip_on_os("windows")
  cs <- parallel_case()
  serial <- run_case(cs)
  param <- multicore_param(2)
  local_started(param)
  bar_of <- function(out) regmatches(out, gregexpr("[0-9]+%", out))[[1]]
  out <- paste(capture.output(got <- run_case(cs, BPPARAM = param, chunkSize = 30,
                                              progress = TRUE)), collapse = "")
  expect_identical(got, serial)
  # One step per task, from none to all.
  steps <- bar_of(out)
  n <- length(steps) - 1L
  expect_gt(n, 1)
  expect_identical(steps, sprintf("%d%%", round(100 * (0:n) / n)))
  expect_identical(capture.output(quiet <- run_case(cs, BPPARAM = param, chunkSize = 30,
                                                    progress = FALSE)), character(0))
  expect_identical(quiet, serial)
  hit_seqs <- stats::setNames(random_seqs(3, c("A", "C", "G", "T"), lengths = 2^16), c("a", "b", "c"))
  set.seed(8)
  hit_mats <- stats::setNames(lapply(1:3, function(k) {
    matrix(round(stats::rnorm(8 * 4), 1), 8, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  }), sprintf("m%d", 1:3))
  hits <- function(...) findHits(hit_mats, hit_seqs, maxP = 1e-3, asRanges = FALSE, ...)
  out <- paste(capture.output(got <- hits(BPPARAM = param, progress = TRUE)), collapse = "")
  expect_gt(nrow(got), 0)
  expect_identical(got, hits(progress = FALSE))
  expect_identical(utils::tail(bar_of(out), 1), "100%")
})
