# Messages that point where the fault is: each call below ends in the
# package's own condition (never a base one alongside it), whose message names
# the argument, line or element at fault and is itself valid UTF-8.

msg_acgt <- c("A", "C", "G", "T")
msg_tata <- matrix(c(-2, -2, -2, 2,   2, -2, -2, -1,  -2, -2, -2, 2,
                     2, -2, -2, -1,   2, -1, -1, 0,    2, -2, -2, 1), 6, 4,
                   byrow = TRUE, dimnames = list(NULL, msg_acgt))
msg_fg <- c("GCGCTATAAAGGCTTTATAGC", "GGGCCCAAATTTGGG", "TATAAATATAAA")
msg_bg <- c("GCGCGCGCGCGCGCGC", "ATATATATATATATAT", "CCCCGGGGCCCCGGGG")
msg_raw <- "\xe9"
msg_dup <- paste0("^Each hit names its sequence, so `seqs` needs unique sequence names, ",
                  "but `seqs\\[\\[1\\]\\]` and `seqs\\[\\[3\\]\\]` are both named \"s\"\\.$")
msg_na <- msg_tata
msg_na[2, 3] <- NA

# A JASPAR file of `lines`, written to a temporary file.
msg_jaspar <- function(lines, ext = ".jaspar") {
  path <- tempfile(fileext = ext)
  writeLines(lines, path)
  path
}

# Every warning and the error of `expr`, in order (each warning muffled).
msg_conditions <- function(expr) {
  seen <- list()
  tryCatch(
    withCallingHandlers(expr, warning = function(w) {
      seen[[length(seen) + 1L]] <<- w
      invokeRestart("muffleWarning")
    }),
    error = function(e) seen[[length(seen) + 1L]] <<- e
  )
  seen
}

msg_cases <- list(
  list(what = "letterBackground of lowercase letters only, case kept",
       call = quote(motifEnrichment(list(tata = msg_tata), msg_fg, msg_bg, ignoreCase = FALSE,
                                    letterBackground = c(a = 0.25, c = 0.25, g = 0.25,
                                                         t = 0.25))),
       class = "qorvan_error",
       pattern = "^`letterBackground` has no probability for \"A\", \"C\", \"G\", \"T\".*case-sensitive"),
  list(what = "letterBackground that does not sum to 1",
       call = quote(motifEnrichment(list(tata = msg_tata), msg_fg, msg_bg,
                                    letterBackground = c(A = 0.5, C = 0.25, G = 0.2, T = 0.2))),
       class = "qorvan_error", pattern = "^`letterBackground` must sum to 1"),
  list(what = "letterBackground that is not a background",
       call = quote(motifEnrichment(list(tata = msg_tata), msg_fg, msg_bg,
                                    letterBackground = "ACGT")),
       class = "qorvan_error",
       pattern = "^`letterBackground` must be a named numeric vector"),
  list(what = "file whose directory takes no new file",
       call = quote(findHits(list(tata = msg_tata), msg_fg, file = "/proc/qorvan-hits.bed")),
       class = "qorvan_error", skip = !dir.exists("/proc") || !requireNamespace("rtracklayer", quietly = TRUE),
       pattern = "^`file` \\(\"/proc/qorvan-hits.bed\"\\) cannot be written: no file can be created in \"/proc\" \\(.+\\)\\.$"),
  list(what = "file that is a directory",
       call = quote(findHits(list(tata = msg_tata), msg_fg, file = msg_dir_rds)),
       class = "qorvan_error",
       pattern = "^`file` \\(\".*hits.rds\"\\) cannot be written: \".*hits.rds\" is a directory\\.$"),
  list(what = "comment line inside a JASPAR motif",
       call = quote(readMotifs(msg_jaspar(c(">MA0001.1 AGL3", "A [ 0 3 79 ]", "# a comment",
                                            "C [ 94 75 4 ]", "G [ 1 0 3 ]",
                                            "T [ 2 19 11 ]")))),
       class = "qorvan_motif_file_error",
       pattern = ", line 3: expected a letter line .*found \"# a comment\"; JASPAR files have no comment lines"),
  list(what = "comment line between JASPAR motifs",
       call = quote(readMotifs(msg_jaspar(c(">M1 a", "A [ 1 2 ]", "C [ 1 2 ]", "G [ 1 2 ]",
                                            "T [ 1 2 ]", "# next", ">M2 b", "A [ 1 2 ]",
                                            "C [ 1 2 ]", "G [ 1 2 ]", "T [ 1 2 ]")),
                               format = "jaspar")),
       class = "qorvan_motif_file_error",
       pattern = ", line 6: expected a header line .*found \"# next\"; JASPAR files have no comment lines"),
  list(what = "comment line inside a raw pfm",
       call = quote(readMotifs(msg_jaspar(c("0 3 79", "94 75 4", "# a comment", "1 0 3",
                                            "2 19 11"), ".pfm"), format = "jaspar")),
       class = "qorvan_motif_file_error",
       pattern = ", line 3: expected a line of counts, found \"# a comment\"; JASPAR files have no comment lines"),
  list(what = "matrix without a finite weight",
       call = quote(plotLogo(matrix(NaN, 3, 4, dimnames = list(NULL, msg_acgt)))),
       class = "qorvan_error", skip = !requireNamespace("ggseqlogo", quietly = TRUE),
       pattern = "^`x` \\(3 positions x 4 letters\\) has no finite weight to draw"),
  list(what = "matrix of infinite weights",
       call = quote(plotLogo(matrix(c(Inf, -Inf), 2, 4, dimnames = list(NULL, msg_acgt)))),
       class = "qorvan_error", skip = !requireNamespace("ggseqlogo", quietly = TRUE),
       pattern = "^`x` \\(2 positions x 4 letters\\) has no finite weight to draw"),
  list(what = "matrix with a missing weight, named as plotLogo() takes it",
       call = quote(plotLogo(matrix(c(NA, 1, 2, 3), 1, 4, dimnames = list(NULL, msg_acgt)))),
       class = "qorvan_error", skip = !requireNamespace("ggseqlogo", quietly = TRUE),
       pattern = "^`x` has a missing \\(NA\\) weight at row 1, column 1 \\(\"A\"\\)"),
  list(what = "one peptide in bits",
       call = quote(plotLogo("MSTYK")),
       class = "qorvan_warning", skip = !requireNamespace("ggseqlogo", quietly = TRUE),
       pattern = "^The one frame of `x` carries no information at any position .*2 bits high"),
  list(what = "raw byte as a residue",
       call = quote(phosphoSites(c(P = "MSTY"), msg_raw)),
       class = "qorvan_error", pattern = "^`residues` must be single letters A to Z; \"\\\\xe9\" is not"),
  list(what = "raw byte as a protein of `positions`",
       call = quote(phosphoSites(c(P = "MSTY"), positions = stats::setNames(list(2), msg_raw))),
       class = "qorvan_error", pattern = "names the protein \"\\\\xe9\", which is not among"),
  list(what = "raw byte in a class name",
       call = quote(phosphoSites(structure(1, class = msg_raw))),
       class = "qorvan_error", pattern = "^`proteins` must be .*, not an object of class \"\\\\xe9\"\\.$"),
  list(what = "raw byte in a matrix name",
       call = quote(scoreMatrices(stats::setNames(list(msg_na), paste0("m", msg_raw)), "ACGT")),
       class = "qorvan_error",
       pattern = "^`matrices\\[\\[1\\]\\]` \\(\"m\\\\xe9\"\\) has a missing \\(NA\\) weight at row 2"),
  list(what = "raw byte as a background letter",
       call = quote(scoreDistribution(msg_tata, background = stats::setNames(
         c(0.1, 0.1, 0.1, 0.1, 0.6), c(msg_acgt, msg_raw)))),
       class = "qorvan_error", pattern = "on letters .* does not score \\(\"\\\\xe9\"\\)"),
  list(what = "raw byte in a path",
       call = quote(readMotifs(paste0(tempdir(), "/none", msg_raw, ".jaspar"))),
       class = "qorvan_error", pattern = "none\\\\xe9.jaspar\"\\) does not exist"),
  list(what = "raw byte in the name of a file of hits",
       call = quote(findHits(list(tata = msg_tata), msg_fg,
                             file = paste0(tempdir(), "/hits", msg_raw, ".txt"))),
       class = "qorvan_error", pattern = "hits\\\\xe9.txt\"\\) must end in .bed"),
  list(what = "duplicated sequence names, hits as a data frame",
       call = quote(findHits(list(tata = msg_tata), c(s = "TATAAAGG", t = "CC", s = "GGTATAAA"),
                             asRanges = FALSE)),
       class = "qorvan_error", pattern = msg_dup),
  list(what = "duplicated sequence names, hits as ranges",
       call = quote(findHits(list(tata = msg_tata), c(s = "TATAAAGG", t = "CC", s = "GGTATAAA"),
                             asRanges = TRUE)),
       class = "qorvan_error", pattern = msg_dup,
       skip = !requireNamespace("GenomicRanges", quietly = TRUE)),
  list(what = "duplicated sequence names, hits written to RDS",
       call = quote(findHits(list(tata = msg_tata), c(s = "TATAAAGG", t = "CC", s = "GGTATAAA"),
                             file = tempfile(fileext = ".rds"))),
       class = "qorvan_error", pattern = msg_dup),
  list(what = "duplicated sequence names, ranges by name",
       call = quote(findHits(list(tata = msg_tata), c(s = "TATAAAGG", t = "CC", s = "GGTATAAA"),
                             ranges = GenomicRanges::GRanges("t", IRanges::IRanges(1, 2)))),
       class = "qorvan_error", pattern = msg_dup,
       skip = !requireNamespace("GenomicRanges", quietly = TRUE)),
  list(what = "sequences without names beside named ones",
       call = quote(findHits(list(tata = msg_tata), c(a = "TATAAAGG", "CC", "GG"))),
       class = "qorvan_error",
       pattern = "`seqs\\[\\[2\\]\\]` and `seqs\\[\\[3\\]\\]` are both named \"\": name every sequence, or none"),
  list(what = "duplicated sequence names holding a raw byte",
       call = quote(findHits(list(tata = msg_tata),
                             stats::setNames(c("TATAAAGG", "GG"), rep(msg_raw, 2)))),
       class = "qorvan_error", pattern = "are both named \"\\\\xe9\"")
)

test_that("each refusal is the package's own condition, naming what is at fault", {
  msg_dir_rds <- file.path(withr::local_tempdir(), "hits.rds")
  dir.create(msg_dir_rds)
  for (cs in msg_cases) {
    if (isTRUE(cs$skip)) next
    seen <- msg_conditions(eval(cs$call))
    # One condition: the package's, nothing of base R or ggseqlogo beside it.
    expect_identical(vapply(seen, function(cnd) inherits(cnd, cs$class), NA), TRUE,
                     info = cs$what)
    cnd <- seen[[1]]
    expect_true(validUTF8(conditionMessage(cnd)), info = cs$what)
    expect_match(conditionMessage(cnd), cs$pattern, info = cs$what)
    # Raised with the call typed.
    expect_identical(conditionCall(cnd)[[1]], cs$call[[1]], info = cs$what)
  }
})

test_that("a file that cannot be written is refused before any scan, leaving nothing", {
  dir <- withr::local_tempdir()
  busy <- file.path(dir, "hits.rds.progress")
  dir.create(busy)
  expect_error(findHits(list(tata = msg_tata), msg_fg, file = file.path(dir, "hits.rds")),
               "hits.rds.progress\" is a directory", class = "qorvan_error")
  # The probe of the directory is gone; what was there is left as it was.
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "hits.rds.progress")
  expect_no_warning(findHits(list(tata = msg_tata), msg_fg, maxP = 1e-3,
                             file = file.path(dir, "ok.rds")))
  expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                   c("hits.rds.progress", "ok.rds"))
})

test_that("maxP = NULL beside minScore is leaving maxP out, as in findHits()", {
  skip_if_not_installed("SummarizedExperiment")
  skip_if_not_installed("Matrix")
  lib <- list(tata = msg_tata)
  regions <- stats::setNames(msg_fg, c("r1", "r2", "r3"))
  expect_identical(motifMatrix(lib, regions, maxP = NULL, minScore = 6, out = "counts"),
                   motifMatrix(lib, regions, minScore = 6, out = "counts"))
  expect_identical(motifEnrichment(lib, msg_fg, msg_bg, maxP = NULL, minScore = 6),
                   motifEnrichment(lib, msg_fg, msg_bg, minScore = 6))
  # Without minScore, NULL is refused as findHits() refuses it.
  for (door in list(function(...) motifMatrix(lib, regions, ...),
                    function(...) motifEnrichment(lib, msg_fg, msg_bg, ...),
                    function(...) findHits(lib, regions, ...))) {
    expect_error(door(maxP = NULL), "`maxP` is NULL and `minScore` is not given",
                 class = "qorvan_error")
    expect_error(door(maxP = 1e-3, minScore = 6), "Pass `maxP` or `minScore`, not both",
                 class = "qorvan_error")
  }
})

test_that("a background given as letterBackground scores as findHits' background does", {
  bg <- c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  lib <- list(tata = msg_tata)
  seqs <- c(msg_fg, msg_bg)
  names(seqs) <- c(sprintf("foreground[%d]", 1:3), sprintf("background[%d]", 1:3))
  result <- motifEnrichment(lib, msg_fg, msg_bg, maxP = 0.01, letterBackground = bg)
  hits <- findHits(lib, seqs, maxP = 0.01, background = bg)
  expect_identical(attr(result, "thresholds"), attr(hits, "thresholds"))
  expect_identical(result$fgHits, length(unique(hits$seqId[startsWith(hits$seqId, "fore")])))
})
