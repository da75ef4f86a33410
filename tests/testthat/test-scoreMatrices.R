# scoreMatrices() against a loop over scoreSequence() (helper-matrices.R), its
# checks and their messages, and its parallel runs.

random_call <- function() {
  mats <- random_library(sample(1:5, 1))
  alphabet <- unique(unlist(lapply(mats, colnames)))
  shared <- runif(1) < 0.2
  if (shared) {
    k <- sample(length(mats), 1)
    mats[[k]] <- cbind(mats[[k]], mats[[k]][, 1, drop = FALSE] / 2)
  }
  seqs <- random_seqs(sample(0:12, 1), c(alphabet, "x"))
  if (length(seqs) && runif(1) < 0.2) seqs[sample(length(seqs), 1)] <- NA
  ids <- if (runif(1) < 0.5) sprintf("s%d", seq_along(seqs)) else NULL
  baseline <- if (runif(1) < 0.5) sample(c(0, 0.1, 2), 1) else {
    b <- round(rnorm(length(mats)), 1)
    if (runif(1) < 0.5) stats::setNames(rev(b), rev(names(mats))) else b
  }
  rows <- if (runif(1) < 0.3) min(vapply(mats, nrow, integer(1))) else NULL
  list(mats = mats, seqs = seqs, ids = ids, anchor = sample(c(0L, 0L, 1L, 3L, 7L, 2L), 1),
       baseline = baseline, anchorRow = rows, allowSharedLetters = shared)
}

call_matrices <- function(cs, ...) {
  args <- list(cs$mats, cs$seqs, anchor = cs$anchor, baseline = cs$baseline,
               anchorRow = cs$anchorRow, tooShort = "NA", warnUnscored = FALSE,
               allowSharedLetters = cs$allowSharedLetters, ...)
  if (!is.null(cs$ids)) args$seqIds <- cs$ids
  do.call(scoreMatrices, args)
}

test_that("every matrix's rows are those of scoreSequence() on seeded random libraries", {
  set.seed(20261221)
  for (k in 1:150) {
    cs <- random_call()
    expected <- ref_score_matrices(cs$mats, cs$seqs, cs$anchor, cs$baseline,
                                   cs$ids %||% names(cs$seqs), cs$anchorRow)
    got <- call_matrices(cs)
    expect_identical(got, expected)
    scores <- call_matrices(cs, value = "score")
    expect_identical(scores, matrix(expected$score, length(cs$seqs), length(cs$mats),
                                    dimnames = list(expected$seqId[seq_along(cs$seqs)],
                                                    names(cs$mats))))
    expect_identical(call_matrices(cs, value = "seq", chunkSize = 3),
                     matrix(expected$seq, length(cs$seqs), length(cs$mats),
                            dimnames = dimnames(scores)))
  }
})

test_that("the rows of an accepted matrix are identical to scoreSequence() for it alone", {
  set.seed(3)
  mats <- random_library(4, alphabet = c("A", "C", "G", "T"))
  seqs <- stats::setNames(random_seqs(40, lengths = 12:60), sprintf("r%02d", 1:40))
  got <- scoreMatrices(mats, seqs, anchor = 5L, baseline = 1.5)
  expect_s3_class(got$matrix, "factor")
  expect_identical(levels(got$matrix), names(mats))
  expect_identical(names(got), c("matrix", "score", "scoreNorm", "index", "seq", "seqId"))
  for (name in names(mats)) {
    expect_identical(rows_of(got, name), scoreSequence(mats[[name]], seqs, 5L, 1.5))
  }
  # A single matrix is a library of one, named after the argument.
  single <- mats[[1]]
  expect_identical(levels(scoreMatrices(single, seqs)$matrix), "single")
  expect_identical(rows_of(scoreMatrices(single, seqs), "single"), scoreSequence(single, seqs))
})

test_that("the checks refuse the usual mistakes, naming the matrix or sequence", {
  acgt <- acgt_matrix()
  pwm_like <- t(acgt) + 0.25
  colnames(pwm_like) <- NULL
  counts_like <- round(abs(pwm_like))
  jaspar_like <- pwm_like
  colnames(jaspar_like) <- 1:2
  three <- matrix(1, 2, 3, dimnames = list(NULL, c("Ala", "Arg", "Asp")))
  weights <- data.frame(pos = c("a", "b"), A = 1:2)
  cases <- list(
    list(list(acgt), "GATTACA", "`matrices` must be a named list"),
    list(list(a = acgt, acgt), "GATTACA", "`matrices[[2]]` has no name"),
    list(list(a = acgt, b = acgt, a = acgt), "GATTACA",
         "`matrices[[1]]` and `matrices[[3]]` are both named \"a\""),
    list("ACGT", "GATTACA", "`matrices` must be a named list of score matrices, or one matrix"),
    list(list(a = acgt, ck2 = pwm_like), "GATTACA",
         "`matrices[[2]]` (\"ck2\") has letters as row names and no column names: letters x positions? use t()."),
    list(list(a = acgt, arnt = counts_like), "GATTACA",
         "`matrices[[2]]` (\"arnt\") has letters as row names and whole numbers as weights: a count matrix (letters x positions)? asScoreMatrix() turns counts into scores."),
    list(list(j = jaspar_like), "GATTACA",
         "`matrices[[1]]` (\"j\") has letters as row names and positions as column names: letters x positions? use t()."),
    list(list(k = matrix(0.5, 4, 3, dimnames = list(c("A", "C", "G", "T"), -1:1))), "GATTACA",
         "`matrices[[1]]` (\"k\") has letters as row names and positions as column names: letters x positions? use t()."),
    list(list(m = unname(acgt)), "GATTACA", "`matrices[[1]]` (\"m\") has no column names"),
    list(list(m = three), "GATTACA",
         "so \"Ala\", \"Arg\" and \"Asp\" would all score A"),
    list(list(m = cbind(acgt, A = 0)), "GATTACA",
         "`matrices[[1]]` (\"m\") has several columns for the letter \"A\": their weights add up. Pass allowSharedLetters = TRUE"),
    list(list(m = `colnames<-`(acgt, c("A", NA, "G", "T"))), "GATTACA",
         "has a column without a label (column 2)"),
    list(list(m = matrix("1", 2, 2, dimnames = list(NULL, c("A", "C")))), "GATTACA",
         "`matrices[[1]]` (\"m\") has character weights"),
    list(list(m = acgt[0, ]), "GATTACA", "has 0 rows and 4 columns"),
    list(list(m = weights), "GATTACA", "is a data frame whose column \"pos\" is not numeric"),
    list(list(m = list(1, 2)), "GATTACA", "must be a numeric matrix (positions x letters), not a list"),
    list(list(m = acgt), list("GATTACA"), "`seqs` must be a character vector or a Biostrings XStringSet, not a list."),
    list(list(m = acgt), c("GATTACA", "T"),
         "`seqs[[2]]` (\"2\", 1 letter) is too short for `matrices[[1]]` (\"m\", 2 rows): it is shorter than the matrix."),
    list(list(m = acgt), c(a = "GATTACA", b = NA),
         "`seqs[[2]]` (\"b\", NA) is missing: drop it, or pass tooShort = \"NA\" for a row of NAs.")
  )
  for (cs in cases) {
    expect_error(scoreMatrices(cs[[1]], cs[[2]]), cs[[3]], fixed = TRUE, class = "qorvan_error")
  }
  arg_cases <- list(
    list(list(anchor = NA), "`anchor` must be a single whole number"),
    list(list(anchor = 1.5), "`anchor` must be a single whole number"),
    list(list(anchor = -2L), "`anchor` must be a single whole number, 0 or more"),
    list(list(baseline = 1:3), "`baseline` must hold one value, or one per matrix (2), not 3."),
    list(list(baseline = c(a = 1, c = 2)),
         "The names of `baseline` must be the names of `matrices`: no value for \"b\"; \"c\" is not a matrix name."),
    list(list(baseline = NA_real_), "`baseline` must be numeric, without NA."),
    list(list(anchorRow = 3L), "`anchorRow` is 3 for `matrices[[1]]` (\"a\"), which has 2 rows."),
    list(list(seqIds = "x"), "`seqIds` must hold one identifier per sequence: 2 sequences, 1 identifiers."),
    list(list(value = "scores"), "`value` must be one of \"score\", \"scoreNorm\", \"index\", \"seq\", \"seqId\"."),
    list(list(tooShort = "skip"), "`tooShort` must be one of \"error\", \"NA\"."),
    list(list(ignoreCase = NA), "`ignoreCase` must be TRUE or FALSE."),
    list(list(chunkSize = 0), "`chunkSize` must be NULL or a single number, 1 or more (sequences per task), not 0."),
    list(list(BPPARAM = 2), "`BPPARAM` must be a BiocParallel backend"),
    list(list(BPREDO = list(1)), "`BPREDO` re-runs the tasks of a BiocParallel run"),
    list(list(anchor = 5L, anchorRow = 1L),
         "`seqs[[2]]` (\"2\", 4 letters) is too short for `matrices[[1]]` (\"a\", 2 rows): it cannot hold the frame that puts offset 5 at row 1."),
    list(list(anchor = 3L),
         "`seqs[[2]]` (\"2\", 4 letters) is too short for `matrices[[1]]` (\"a\", 2 rows): no frame lies in its window for anchor 3.")
  )
  for (cs in arg_cases) {
    if (grepl("BiocParallel", cs[[2]])) skip_if_not_installed("BiocParallel")
    args <- c(list(list(a = acgt, b = acgt), c("GATTACAGG", "GATT")), cs[[1]])
    expect_error(do.call(scoreMatrices, args), cs[[2]], fixed = TRUE, class = "qorvan_error")
  }
  # A bad 250th matrix fails before anything is scored.
  lib <- rep(list(acgt), 250)
  names(lib) <- sprintf("k%03d", 1:250)
  lib[[250]] <- pwm_like
  expect_error(scoreMatrices(lib, "GATTACA"), "`matrices[[250]]` (\"k250\") has letters as row names",
               fixed = TRUE)
})

test_that("empty libraries, no sequences and sequences too short give the expected shapes", {
  acgt <- acgt_matrix()
  none <- scoreMatrices(list(), c(a = "GATTACA"))
  expect_identical(nrow(none), 0L)
  expect_identical(names(none), c("matrix", "score", "scoreNorm", "index", "seq", "seqId"))
  expect_identical(dim(scoreMatrices(list(), c(a = "GATTACA"), value = "score")), c(1L, 0L))
  empty <- scoreMatrices(list(m = acgt), character(0))
  expect_identical(rows_of(empty, "m"), scoreSequence(acgt, character(0)))
  expect_identical(dim(scoreMatrices(list(m = acgt), character(0), value = "index")), c(0L, 1L))
  # Each matrix decides for itself which sequences are too short.
  lib <- list(short = acgt, long = cbind(A = 1:5, C = 1, G = 0, T = 2))
  seqs <- c(a = "GATTACA", b = "GAT", c = NA, d = "")
  got <- scoreMatrices(lib, seqs, tooShort = "NA")
  expect_identical(got$score, c(44, 41, NA, NA, 13, NA, NA, NA))
  expect_identical(got$seqId, rep(names(seqs), 2))
  expect_identical(got$index, c(3L, 2L, NA, NA, 3L, NA, NA, NA))
  idx <- scoreMatrices(lib, seqs, tooShort = "NA", value = "index")
  expect_identical(unname(idx[, "long"]), c(3L, NA, NA, NA))
})

test_that("marked sequences too short for a matrix give its NA rows", {
  m <- list(m = matrix(1, 5, 4, dimnames = list(NULL, c("A", "C", "G", "T"))))
  latin1 <- c(a = "G\xe9T", b = "ACGT\xe9A")
  Encoding(latin1) <- "latin1"
  # A chunk where no sequence has a frame, and one where some do.
  for (seqs in list(latin1[1], c(latin1, c = "ACGTACGT"))) {
    for (strand in c("+", "both")) {
      got <- scoreMatrices(m, seqs, tooShort = "NA", strand = strand, warnUnscored = FALSE)
      short <- nchar(seqs, type = "bytes") < 5
      expect_true(all(is.na(got$score[short]) & is.na(got$seq[short])))
      if (!all(short)) {
        alone <- scoreMatrices(m, seqs[!short], strand = strand, warnUnscored = FALSE)
        expect_identical(got$seq[!short], alone$seq)
        expect_identical(Encoding(got$seq[!short]), Encoding(alone$seq))
        expect_identical(got$score[!short], alone$score)
      }
    }
  }
})

test_that("ignoreCase scores lowercase letters as the uppercase ones", {
  set.seed(5)
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  lib <- list(k1 = random_matrix(15, aa), k2 = random_matrix(9, aa))
  sites <- random_seqs(60, c(aa, tolower(aa)), lengths = 15:25)
  got <- scoreMatrices(lib, sites, anchor = 7L, ignoreCase = TRUE)
  upper <- scoreMatrices(lib, toupper(sites), anchor = 7L)
  expect_identical(got[c("score", "scoreNorm", "index", "seqId")],
                   upper[c("score", "scoreNorm", "index", "seqId")])
  expect_identical(toupper(got$seq), upper$seq)
  # Lowercase labels score uppercase letters too.
  low <- list(m = `colnames<-`(acgt_matrix(), c("a", "c", "g", "t")))
  expect_identical(scoreMatrices(low, "GATTACA", ignoreCase = TRUE)$score, 44)
  expect_error(scoreMatrices(list(m = cbind(acgt_matrix(), a = 0)), "GATTACA",
                             ignoreCase = TRUE),
               "`matrices[[1]]` (\"m\") has columns \"A\" and \"a\": ignoreCase = TRUE scores a lowercase letter as its uppercase one",
               fixed = TRUE)
})

test_that("anchorRow scores the one frame that puts the anchor at that row", {
  set.seed(9)
  kinase <- random_matrix(15, strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]])
  kinase[is.nan(kinase)] <- 0
  long <- "MKTAYIARQRSISFVKSHFSRQLEERLGLI"
  cases <- data.frame(anchor = c(7L, 10L, 20L, 14L), row = c(8L, 8L, 15L, 1L))
  for (i in seq_len(nrow(cases))) {
    start <- cases$anchor[i] - cases$row[i] + 1L
    frame <- substr(long, start + 1, start + 15)
    got <- scoreMatrices(list(k = kinase), c(p = long), anchor = cases$anchor[i],
                         anchorRow = cases$row[i], warnUnscored = FALSE)
    expect_identical(got$seq, frame)
    expect_identical(got$index, start + 1L)
    expect_identical(got$score, scoreSequence(kinase, frame)$score)
  }
  # Without it, a 21-mer and anchor 10 search seven frames, the site on rows 1 to 7.
  peptide <- substr(long, 1, 21)
  window <- scoreSequence(kinase, peptide, anchor = 10L)
  frames <- vapply(0:6, function(s) scoreSequence(kinase, substr(peptide, s + 1, s + 15))$score,
                   numeric(1))
  expect_identical(window$score, max(frames))
})

test_that("one warning names the letters no column scores, with their counts", {
  lib <- list(a = acgt_matrix(), b = cbind(A = 1, C = 1, G = 1, T = 1, N = 0))
  seqs <- c("GATTACANN", "gattaca", "ACGT*", "ACGT")
  w <- collect_warnings(scoreMatrices(lib, seqs))
  expect_length(w$warnings, 1)
  expect_identical(
    w$warnings,
    paste0("`seqs` holds letters that no column scores, which add 0 to a frame: ",
           "\"a\" (3), \"N\" (2, not scored by 1 of 2 matrices), \"t\" (2), \"*\" (1), ",
           "\"c\" (1), \"g\" (1). ignoreCase = TRUE scores lowercase letters as uppercase ",
           "ones. warnUnscored = FALSE turns this warning off."))
  expect_identical(w$value, suppressWarnings(scoreMatrices(lib, seqs)))
  expect_silent(scoreMatrices(lib, seqs, warnUnscored = FALSE))
  expect_silent(scoreMatrices(lib, seqs[4]))
  expect_silent(scoreMatrices(lib, toupper(seqs[1:2]), ignoreCase = FALSE,
                              warnUnscored = FALSE))
  # Counted exactly in long sequences, read in pieces.
  long <- strrep("ACGTN", 2e5)
  expect_identical(QORVAN:::count_bytes(long, piece = 4096)[utf8ToInt("N")], 2e5)
  expect_identical(QORVAN:::count_bytes(c(long, "NN"), piece = 999)[utf8ToInt("A")], 2e5)
})

test_that("the sequences holding an unscored letter are found exactly", {
  # A plain reference: any byte of the sequence outside the scored ones.
  reference <- function(text, common) {
    vapply(text, function(s) any(!as.integer(charToRaw(s)) %in% common), logical(1),
           USE.NAMES = FALSE)
  }
  set.seed(7)
  draw <- function(n, alphabet, len) {
    vapply(seq_len(n), function(i) {
      paste(sample(alphabet, sample(len, 1), TRUE), collapse = "")
    }, character(1))
  }
  latin1 <- "ACGT\xe9"
  Encoding(latin1) <- "latin1"
  cases <- list(
    dna = list(text = c(draw(50, c(rep(c("A", "C", "G", "T"), 30), "N"), 1:40), "A", "N"),
               common = utf8ToInt("ACGT")),
    lowercase = list(text = draw(30, c("A", "C", "a", "c"), 1:8), common = utf8ToInt("AC")),
    protein = list(text = draw(40, c(LETTERS, "_", "*"), 5:30),
                   common = utf8ToInt("ACDEFGHIKLMNPQRSTVWY")),
    one_letter = list(text = c("A", "B", "AAAAB", "BAAAA"), common = utf8ToInt("A")),
    encodings = list(text = c(latin1, "ACGT", enc2utf8("ACGT\u00e9"), "ACGTACGT"),
                     common = utf8ToInt("ACGT")),
    beyond_ascii = list(text = c(enc2utf8("\u00e9A"), "AB", "A"),
                        common = c(utf8ToInt("A"), 0xc3, 0xa9)),
    long = list(text = c(strrep("ACGT", 1e5), paste0(strrep("ACGT", 1e5), "N")),
                common = utf8ToInt("ACGT"))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_identical(QORVAN:::holds_other_letters(case$text, case$common),
                     reference(case$text, case$common), info = name)
  }
})
