test_that("Biostrings sets and strings are scored as their text, names as ids", {
  skip_if_not_installed("Biostrings")
  m <- acgt_matrix()
  text <- c(a = "GATTACA", b = "CCGG")
  expected <- scoreSequence(m, text)
  sets <- list(Biostrings::DNAStringSet(text), Biostrings::BStringSet(text))
  for (set in sets) expect_identical(scoreSequence(m, set), expected)
  rna <- scoreSequence(cbind(A = 1, C = 2, G = 3, U = 4), Biostrings::RNAStringSet(c(r = "GAUU")))
  expect_identical(rna[c("score", "seq", "seqId")], data.frame(score = 4, seq = "U", seqId = "r"))
  peptides <- Biostrings::AAStringSet(c("MKVLA", "AKKLM"))
  r <- scoreSequence(cbind(K = 1, L = 2), peptides, anchor = 2L)
  expect_identical(r$seqId, c("1", "2"))
  expect_identical(r$seq, c("V", "K"))
  single <- scoreSequence(m, Biostrings::DNAString("GATTACA"), seqIds = "chr")
  expect_identical(single$seqId, "chr")
  expect_identical(single$index, 3L)
})

test_that("every door reads a text the same way, whatever its kind", {
  skip_if_not_installed("Biostrings")
  text <- c(a = "ACGTN", b = "GGCA", c = "TTTA")
  kinds <- list(character = text, factor = factor(text),
                DNAStringSet = Biostrings::DNAStringSet(text),
                BStringSet = Biostrings::BStringSet(text))
  m <- list(m = acgt_matrix())
  for (kind in names(kinds)) {
    x <- kinds[[kind]]
    names(x) <- names(text)
    expect_warning(got <- scoreMatrices(m, x), "\"N\" \\(1\\)")
    expect_identical(got, suppressWarnings(scoreMatrices(m, text)), label = kind)
    expect_identical(letterBackground(x), letterBackground(text), label = kind)
    expect_identical(phosphoSites(x, flank = 1L), phosphoSites(text, flank = 1L), label = kind)
  }
  # Logo frames have one width: the first sequence is left out here.
  for (kind in names(kinds)) {
    expect_identical(QORVAN:::logo_frames(kinds[[kind]][2:3], NULL), text[2:3], label = kind)
  }
  # A factor is read by its labels at every door, a plotLogo() one too.
  expect_identical(QORVAN:::logo_frames(factor(c("acgt", "ACGT")), NULL), c("ACGT", "ACGT"))
  # Other objects are refused, each door naming its argument.
  refusals <- list(
    list(function(x) scoreMatrices(m, x), "`seqs` must be a character vector or a Biostrings XStringSet, not a list."),
    list(letterBackground, "`seqs` must be a character vector or a Biostrings XStringSet, not a list."),
    list(phosphoSites, "`proteins` must be a character vector or a Biostrings AAStringSet, not a list."),
    list(function(x) QORVAN:::logo_frames(x, NULL), "`x` must be a score matrix, a scoreMatrices() result for one matrix, or sequences, not a list.")
  )
  for (r in refusals) {
    expect_error(r[[1]](list("ACGT")), r[[2]], fixed = TRUE, class = "qorvan_error")
  }
})

test_that("a set read task by task gives its text's table, every output and refusal alike", {
  skip_if_not_installed("Biostrings")
  set.seed(5)
  text <- stats::setNames(random_dna(c(40, 9, 25, 60, 3, 30)), sprintf("s%d", 1:6))
  lib <- list(m = acgt_matrix(), n = round(matrix(rnorm(20), 5, 4, dimnames = list(NULL, c("A", "C", "G", "T"))), 1))
  set <- Biostrings::DNAStringSet(text)
  text <- as.character(set)
  runs <- list(
    list(value = NULL, strand = "both", tooShort = "NA", chunkSize = 2L),
    list(value = "score", strand = "-", tooShort = "NA", chunkSize = 4L),
    list(value = "pBest", strand = "+", tooShort = "NA", pvalues = TRUE, chunkSize = 1L),
    list(value = NULL, strand = "both", tooShort = "NA", top = 1L, chunkSize = 3L))
  for (r in runs) {
    r$warnUnscored <- FALSE
    expect_identical(do.call(scoreMatrices, c(list(lib, set), r)),
                     do.call(scoreMatrices, c(list(lib, text), r)), info = deparse(r))
  }
  expect_identical(tryCatch(scoreMatrices(lib, set, tooShort = "NA"), warning = conditionMessage),
                   tryCatch(scoreMatrices(lib, text, tooShort = "NA"), warning = conditionMessage))
  # Too short, by the same message; RNA and AA sets as their text too.
  expect_identical(tryCatch(scoreMatrices(lib, set), error = conditionMessage),
                   tryCatch(scoreMatrices(lib, text), error = conditionMessage))
  rna <- Biostrings::RNAStringSet(c(r1 = "GAUUACA", r2 = "CCGUU"))
  rna_m <- list(u = cbind(A = 1, C = 2, G = 3, U = 4))
  expect_identical(scoreMatrices(rna_m, rna), scoreMatrices(rna_m, as.character(rna)))
  aa <- Biostrings::AAStringSet(c(p1 = "MKVLA", p2 = "AKKLM"))
  aa_m <- list(k = cbind(K = 1, L = 2))
  expect_identical(scoreMatrices(aa_m, aa, anchor = 2L, warnUnscored = FALSE),
                   scoreMatrices(aa_m, as.character(aa), anchor = 2L, warnUnscored = FALSE))
})

test_that("letters are counted by alphabetFrequency() as the base fallback counts them", {
  skip_if_not_installed("Biostrings")
  count <- get("count_bytes", asNamespace("QORVAN"))
  set.seed(31)
  for (i in 1:20) {
    text <- vapply(sample(0:6, 1) + 1, function(j) {
      rawToChar(as.raw(sample(1:255, sample(0:40, 1), TRUE)))
    }, character(1))
    if (i %% 3 == 0) Encoding(text) <- "latin1"
    if (i %% 4 == 0) text <- c(text, "caf\u00e9")
    expect_identical(count(text), count(text, piece = 7, engine = "base"))
  }
  # The letters of latin1 strings are their own bytes, not those of their
  # UTF-8 translation.
  latin <- c("\xe9", "\xe9A")
  Encoding(latin) <- "latin1"
  expect_identical(which(count(latin, engine = "base") > 0), c(65L, 233L))
  expect_equal(unname(letterBackground(latin)), c(1, 2) / 3)
  # A Biostrings set is counted where it is, with the warning of its text.
  d <- Biostrings::DNAStringSet(c(a = "ACGTN", b = "A-", c = ""))
  m <- list(m = acgt_matrix())
  w <- function(x) tryCatch(scoreMatrices(m, x, tooShort = "NA"), warning = conditionMessage)
  expect_identical(w(d), w(as.character(d)))
  expect_identical(QORVAN:::count_set_bytes(d[[1]]), count(as.character(d[[1]])))
})

test_that("a set warns of exactly the letters its text warns of, or of none", {
  skip_if_not_installed("Biostrings")
  # Each case: a set, and the matrices it is scored with. The set is first
  # asked whether it holds only scored letters; the warning (or its absence)
  # must be that of the same text given as characters.
  acgt <- list(m = acgt_matrix())
  two <- list(m = acgt_matrix(), n = cbind(A = 1, C = 1, G = 1, T = 1, N = 0))
  case <- function(set, lib = acgt, ignore_case = FALSE) {
    list(set = set, lib = lib, ignore_case = ignore_case)
  }
  cases <- list(
    case(Biostrings::DNAStringSet(c(a = "NACGT", b = "GATTACA"))),
    case(Biostrings::DNAStringSet(c(a = "ACGTN", b = ""))),
    case(Biostrings::DNAStringSet(c("ACGT", "", "TTGCA"))),
    case(Biostrings::DNAStringSet(c("ACGT", "A-CG.T+"))),
    case(Biostrings::DNAStringSet(c("ACGTN", "NNNN")), two),
    case(Biostrings::DNAStringSet(c("ACGT", "GATC")), two),
    case(Biostrings::DNAStringSet(c("", ""))),
    case(Biostrings::DNAStringSet(character(0))),
    case(Biostrings::DNAString("ACGTACGTN")),
    case(Biostrings::RNAStringSet(c(r = "ACGU", s = "GGU")), list(m = cbind(A = 1, C = 2, G = 3, U = 4))),
    case(Biostrings::RNAStringSet(c(r = "ACGU", s = "GGN")), list(m = cbind(A = 1, C = 2, G = 3, U = 4))),
    case(Biostrings::AAStringSet(c("MKVLA", "AKKLX")), list(m = cbind(K = 1, L = 2, M = 0, V = 0, A = 0))),
    case(Biostrings::AAStringSet(c("MKVLA", "AKKLV")), list(m = cbind(K = 1, L = 2, M = 0, V = 0, A = 0))),
    case(Biostrings::AAStringSet(c("MKVLA", "mkv")), list(m = cbind(K = 1, L = 2, M = 0, V = 0, A = 0))),
    case(Biostrings::BStringSet(c("acgt", "ACGT"))),
    case(Biostrings::BStringSet(c("acgt", "ACGT")), ignore_case = TRUE),
    case(Biostrings::BStringSet(c("acgtn", "ACGT")), ignore_case = TRUE),
    case(Biostrings::BStringSet(c("ACGT\xe9", "\xe9ACGT"))),
    case(Biostrings::BStringSet(c("ACGT", "AC\001GT")))
  )
  w <- function(x, k) {
    tryCatch(scoreMatrices(k$lib, x, tooShort = "NA", ignoreCase = k$ignore_case, value = "score"),
             warning = conditionMessage)
  }
  for (i in seq_along(cases)) {
    k <- cases[[i]]
    expect_identical(w(k$set, k), w(as.character(k$set), k), label = i)
  }
})

test_that("case is that of ASCII letters, and never fails on other bytes", {
  expect_identical(QORVAN:::swap_case(c("a", "B", "\xe9", "1", NA, "\u00e9", "Ab\xe9z")),
                   c("A", "b", "\xe9", "1", NA, "\u00e9", "aB\xe9Z"))
  expect_identical(QORVAN:::upper_case(c("acgt\xe9x", "\u00e9", NA)), c("ACGT\xe9X", "\u00e9", NA))
  # A column label beyond ASCII has no other case, and scores as it is.
  m <- cbind(A = 1, B = 2)
  colnames(m)[2] <- "\xe9"
  r <- scoreMatrices(list(m = m), c("A\xe9", "a\xe9a"), ignoreCase = TRUE)
  expect_identical(r$score, c(2, 2))
  # A logo draws text: a frame that is not valid text is refused by name.
  expect_error(QORVAN:::logo_frames(c("\xe9cgt", "ACGT"), NULL), "Frame 1 of `x`",
               class = "qorvan_error")
  expect_identical(QORVAN:::logo_frames(data.frame(seq = factor(c("acg", "TTA"))), NULL),
                   c("ACG", "TTA"))
})
