# findHits(file = ): the hits written chunk by chunk, read back equal to the
# in-memory result; a run that stops leaves whole chunks, and resume or
# BPREDO continues it.

skip_if_not_installed("rtracklayer")

output_case <- function() {
  set.seed(11)
  mats <- stats::setNames(lapply(1:3, function(k) {
    matrix(round(stats::rnorm(7 * 4), 1), 7, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  }), c("m1", "m2", "m3"))
  seqs <- stats::setNames(random_seqs(5, c("A", "C", "G", "T"), lengths = c(900, 2500)),
                          sprintf("s%d", 1:5))
  list(mats = mats, seqs = seqs)
}

scan_to <- function(cs, file, ...) {
  findHits(cs$mats, cs$seqs, maxP = 2e-3, chunkBases = 1000, file = file, ...)
}

# The in-memory hits as the file holds them: chunk by chunk (in genome
# order), each in the in-memory order; sorting by matrix, stably, restores it.
by_matrix <- function(gr) gr[order(as.integer(factor(gr$matrix %||% gr$name,
                                                     levels = c("m1", "m2", "m3"))))]

same_hits <- function(read, hits, format) {
  read <- by_matrix(read)
  expect_identical(as.character(GenomicRanges::seqnames(read)),
                   as.character(GenomicRanges::seqnames(hits)))
  expect_identical(IRanges::ranges(read), IRanges::ranges(hits))
  expect_identical(as.character(BiocGenerics::strand(read)),
                   as.character(BiocGenerics::strand(hits)))
  # Scores are single-precision values, written with 15 significant digits.
  expect_identical(single_float(read$score), hits$score)
  if (format == "bed") {
    expect_identical(read$name, as.character(hits$matrix))
  } else {
    expect_identical(read$matrix, as.character(hits$matrix))
    expect_identical(as.numeric(read$pFrame), hits$pFrame)
    expect_identical(read$frame, hits$frame)
  }
}

single_float <- function(x) readBin(writeBin(x, raw(), size = 4), "double", size = 4,
                                    n = length(x))

test_that("BED, GFF3 and RDS files hold the in-memory hits, serial and on workers", {
  cs <- output_case()
  hits <- findHits(cs$mats, cs$seqs, maxP = 2e-3, chunkBases = 1000, asRanges = TRUE)
  expect_gt(length(hits), 20)
  params <- list(serial = NULL)
  if (.Platform$OS.type != "windows") params$forked <- multicore_param(2)
  for (name in names(params)) {
    for (format in c("bed", "gff3")) {
      file <- withr::local_tempfile(fileext = paste0(".", format))
      thresholds <- scan_to(cs, file, BPPARAM = params[[name]])
      expected <- S4Vectors::metadata(hits)$thresholds
      expected$qValue <- "not written"
      expect_identical(thresholds, expected, info = paste(name, format))
      same_hits(rtracklayer::import(file), hits, format)
      expect_false(file.exists(paste0(file, ".progress")))
    }
    file <- withr::local_tempfile(fileext = ".rds")
    findHits(cs$mats, cs$seqs, maxP = 2e-3, chunkBases = 1000, file = file, asRanges = TRUE,
             BPPARAM = params[[name]])
    expect_identical(readRDS(file), hits, info = name)
    expect_identical(list.files(dirname(file), basename(file)), basename(file))
  }
  expect_error(scan_to(cs, "hits.txt"), "must end in .bed, .gff3 (or .gff) or .rds",
               fixed = TRUE, class = "qorvan_error")
  expect_error(findHits(cs$mats, cs$seqs, resume = TRUE), "pass `file` too", fixed = TRUE,
               class = "qorvan_error")
  # A file is written chunk by chunk: a rule that compares hits across the
  # whole scan is refused before any work.
  bed <- withr::local_tempfile(fileext = ".bed")
  expect_error(findHits(cs$mats, cs$seqs, file = bed, overlaps = "best"),
               "`overlaps = \"best\"` compares hits across the whole scan", fixed = TRUE,
               class = "qorvan_error")
  expect_false(file.exists(bed))
})

test_that("a run that stops leaves whole chunks, and resume or BPREDO finishes it", {
  cs <- output_case()
  whole <- withr::local_tempfile(fileext = ".gff3")
  scan_to(cs, whole)
  fail <- new.env()
  fail$chunk <- 4
  fail$matrix <- 0
  run_hit_task <- local_package_function("run_hit_task", function(task) {
    if (task$chunk == fail$chunk || fail$matrix %in% task$index) stop("disk full")
    run_hit_task(task)
  })
  file <- withr::local_tempfile(fileext = ".gff3")
  expect_error(scan_to(cs, file), "disk full")
  # The file ends at chunk 3, as the record says.
  record <- readLines(paste0(file, ".progress"))
  expect_identical(length(record), 4L)
  expect_identical(file.size(file), as.numeric(strsplit(record[4], " ")[[1]][2]))
  expect_lt(length(rtracklayer::import(file)), length(rtracklayer::import(whole)))
  # A killed run may leave part of a chunk after it: resume cuts it off.
  cat("chr1\tpartial line", file = file, append = TRUE)
  expect_error(scan_to(cs, file, resume = TRUE), "disk full")
  fail$chunk <- 0
  scan_to(cs, file, resume = TRUE)
  expect_identical(readLines(file)[-(1:3)], readLines(whole)[-(1:3)])
  expect_false(file.exists(paste0(file, ".progress")))
  expect_error(scan_to(cs, file, resume = TRUE), "holds no unfinished run", fixed = TRUE,
               class = "qorvan_error")
  # On workers (one chunk, a task per matrix), the task results of a failed
  # run go back as BPREDO, those held back for the chunk included.
  skip_on_os("windows")
  fail$matrix <- 2
  param <- multicore_param(2)
  file <- withr::local_tempfile(fileext = ".bed")
  partial <- BiocParallel::bptry(scan_to(cs, file, BPPARAM = param))
  expect_identical(BiocParallel::bpok(partial), c(TRUE, FALSE, TRUE))
  fail$matrix <- 0
  thresholds <- scan_to(cs, file, BPPARAM = param, BPREDO = partial)
  hits <- findHits(cs$mats, cs$seqs, maxP = 2e-3, asRanges = TRUE)
  expect_identical(thresholds$hits, S4Vectors::metadata(hits)$thresholds$hits)
  same_hits(rtracklayer::import(file), hits, "bed")
})

test_that("a chunk file cut short is an error, not fewer hits", {
  path <- withr::local_tempfile()
  con <- file(path, "wb")
  serialize(list(1), con)
  serialize(list(2:3), con)
  close(con)
  expect_identical(QORVAN:::read_raw_chunks(path), list(list(1), list(2:3)))
  bytes <- readBin(path, "raw", file.size(path))
  writeBin(bytes[seq_len(length(bytes) - 3)], path)
  expect_error(QORVAN:::read_raw_chunks(path), "chunk 2 cannot be read", class = "qorvan_error")
})
