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
  if (format == "bed") {
    # The exact score and pFrame in their own columns; the BED score from pFrame.
    expect_identical(read$name, as.character(hits$matrix))
    expect_identical(read$exactScore, hits$score)
    expect_identical(read$pFrame, hits$pFrame)
    expect_identical(read$frame, hits$frame)
    expect_identical(as.integer(read$score),
                     as.integer(pmin(1000, round(-100 * log10(hits$pFrame)))))
  } else {
    # Scores are single-precision values, written with 15 significant digits.
    expect_identical(single_float(read$score), hits$score)
    expect_identical(read$matrix, as.character(hits$matrix))
    expect_identical(as.numeric(read$pFrame), hits$pFrame)
    expect_identical(read$frame, hits$frame)
  }
}

# A BED file as findHits() documents it, read by rtracklayer.
import_hits <- function(file, format) {
  if (format != "bed") return(rtracklayer::import(file))
  rtracklayer::import(file, format = "bed",
                      extraCols = c(exactScore = "numeric", pFrame = "numeric",
                                    frame = "character"))
}

# The rules of BED that browsers and bedToBigBed hold a file to, line by
# line: nine tab-separated fields, a chrom without blanks, whole 0-based
# starts below the ends, a whole score from 0 to 1000, strand + or -, and
# numbers in the extra columns. Gives the fields, one row per line.
check_bed_lines <- function(file) {
  lines <- readLines(file)
  expect_false(any(grepl("\r", lines)))
  fields <- strsplit(lines, "\t")
  expect_true(all(lengths(fields) == 9L))
  fields <- do.call(rbind, fields)
  whole <- "^(0|[1-9][0-9]*)$"
  expect_true(all(grepl("^[^[:space:]]+$", fields[, 1])))
  expect_true(all(grepl(whole, fields[, 2]) & grepl(whole, fields[, 3])))
  expect_true(all(as.numeric(fields[, 2]) < as.numeric(fields[, 3])))
  expect_true(all(grepl(whole, fields[, 5])))
  expect_true(all(as.numeric(fields[, 5]) <= 1000))
  expect_true(all(fields[, 6] %in% c("+", "-")))
  expect_false(anyNA(suppressWarnings(as.numeric(fields[, 7:8]))))
  fields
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
      same_hits(import_hits(file, format), hits, format)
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

test_that("a BED file keeps the rules of BED, chunked or whole, and resumes to the same bytes", {
  cs <- output_case()
  hits <- findHits(cs$mats, cs$seqs, maxP = 2e-3, chunkBases = 1000, asRanges = TRUE)
  chunked <- withr::local_tempfile(fileext = ".bed")
  scan_to(cs, chunked)
  fields <- check_bed_lines(chunked)
  # Line by line, in the file's order (chunk by chunk), the hits themselves.
  in_file <- by_matrix(import_hits(chunked, "bed"))
  order_in_file <- order(as.integer(factor(fields[, 4], levels = names(cs$mats))))
  fields <- fields[order_in_file, , drop = FALSE]
  expect_identical(fields[, 1], as.character(GenomicRanges::seqnames(hits)))
  expect_identical(as.integer(fields[, 2]), GenomicRanges::start(hits) - 1L)
  expect_identical(as.integer(fields[, 3]), GenomicRanges::end(hits))
  expect_identical(fields[, 6], as.character(BiocGenerics::strand(hits)))
  expect_identical(as.numeric(fields[, 7]), hits$score)
  expect_identical(as.numeric(fields[, 8]), hits$pFrame)
  expect_identical(fields[, 9], hits$frame)
  expect_identical(in_file$exactScore, hits$score)
  # The score mapping at its edges: 0 at pFrame 1, whole steps of 0.01 in
  # -log10(pFrame), 1000 from 1e-10 down (0 included).
  expect_identical(QORVAN:::bed_score(c(1, 0.5, 1e-4, 10^-4.004, 10^-4.006, 1e-10, 1e-300, 0)),
                   c(0L, 30L, 400L, 400L, 401L, 1000L, 1000L, 1000L))
  # One chunk writes the same lines; the chunked file holds them chunk by
  # chunk, so ordering its lines by matrix (stably) gives the one-chunk file.
  whole <- withr::local_tempfile(fileext = ".bed")
  findHits(cs$mats, cs$seqs, maxP = 2e-3, chunkBases = 1e6, file = whole)
  expect_identical(readLines(chunked)[order_in_file], readLines(whole))
  # A run stopped after three chunks and resumed writes the same bytes.
  fail <- new.env()
  fail$chunk <- 4
  run_hit_task <- local_package_function("run_hit_task", function(task) {
    if (task$chunk == fail$chunk) stop("disk full")
    run_hit_task(task)
  })
  file <- withr::local_tempfile(fileext = ".bed")
  expect_error(scan_to(cs, file), "disk full")
  expect_lt(file.size(file), file.size(chunked))
  cat("s1\t12\tpartial", file = file, append = TRUE)
  fail$chunk <- 0
  scan_to(cs, file, resume = TRUE)
  expect_identical(readBin(file, "raw", file.size(file) + 1),
                   readBin(chunked, "raw", file.size(chunked) + 1))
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
  same_hits(import_hits(file, "bed"), hits, "bed")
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

test_that("a text file refuses a name that would cut a hit's line", {
  skip_if_not_installed("rtracklayer")
  m <- matrix(c(2, -1, -1, -1), 4, 4, byrow = FALSE, dimnames = list(NULL, c("A", "C", "G", "T")))
  path <- withr::local_tempfile(fileext = ".bed")
  expect_error(findHits(list(m = m), c("a\tb" = "ACGTACGT"), minScore = 0, file = path),
               "the sequence name \"a\\tb\" holds a tab or a line break", fixed = TRUE,
               class = "qorvan_error")
  expect_error(findHits(list("m\n1" = m), c(a = "ACGTACGT"), minScore = 0, file = path),
               "the matrix name \"m\\n1\" holds a tab or a line break", fixed = TRUE,
               class = "qorvan_error")
  expect_false(file.exists(path))
  # An RDS file keeps any name.
  rds <- withr::local_tempfile(fileext = ".rds")
  findHits(list(m = m), c("a\tb" = "ACGTACGT"), minScore = -100, file = rds)
  expect_identical(readRDS(rds)$seqId[1], "a\tb")
})
