# Both strands against a plain reading: the minus strand is the reverse
# complement of the text, made by hand, scored with the matrix itself through
# scoreSequence(); the better strand kept per row, the plus strand on a tie.

complement_by_hand <- c(A = "T", T = "A", C = "G", G = "C", R = "Y", Y = "R", K = "M",
                        M = "K", B = "V", V = "B", D = "H", H = "D", S = "S", W = "W",
                        N = "N", U = "A")

# `rna`: A pairs with U, as for a matrix that scores U but not T.
rc_text_by_hand <- function(x, rna = FALSE) {
  table <- complement_by_hand
  if (rna) table["A"] <- "U"
  vapply(x, function(s) {
    ch <- rev(strsplit(s, "")[[1]])
    up <- toupper(ch)
    comp <- ifelse(up %in% names(table), table[up], up)
    paste(ifelse(ch == up, comp, tolower(comp)), collapse = "")
  }, character(1), USE.NAMES = FALSE)
}

ref_both_strands <- function(mats, seqs, anchor = 0L, anchorRow = NULL, ignoreCase = FALSE) {
  prep <- function(m) if (ignoreCase) cbind(m, `colnames<-`(m, tolower(colnames(m)))) else m
  out <- ref_score_matrices(lapply(mats, prep), seqs, anchor, anchorRow = anchorRow)
  out$strand <- ifelse(is.na(out$score), NA_character_, "+")
  n_seqs <- length(seqs)
  for (k in seq_along(mats)) {
    m <- prep(mats[[k]])
    n <- nrow(m)
    rna <- "U" %in% colnames(mats[[k]]) && !"T" %in% colnames(mats[[k]])
    for (i in seq_len(n_seqs)) {
      r <- (k - 1) * n_seqs + i
      if (is.na(out$score[r])) next
      len <- nchar(seqs[[i]])
      if (is.null(anchorRow)) {
        minus <- scoreSequence(m, rc_text_by_hand(seqs[[i]], rna), anchor)
        start <- len - n - minus$index + 2L
      } else {
        first <- anchor - anchorRow + 1L
        frame <- substr(seqs[[i]], first + 1L, first + n)
        minus <- scoreSequence(m, rc_text_by_hand(frame, rna))
        start <- first + 1L
      }
      if (minus$score > out$score[r]) {
        out$score[r] <- minus$score
        out$scoreNorm[r] <- minus$scoreNorm
        out$index[r] <- as.integer(start)
        out$seq[r] <- minus$seq
        out$strand[r] <- "-"
      }
    }
  }
  out
}

test_that("both strands agree with the reverse-complemented matrix, bit for bit", {
  set.seed(31)
  iupac <- c("A", "C", "G", "T", "R", "Y", "N")
  for (k in 1:40) {
    lower <- runif(1) < 0.3
    mats <- lapply(1:2, function(i) {
      n <- sample(2:5, 1)
      m <- matrix(sample(c(-2, -1, 0, 1, 2, 0.1, 0.3), n * 4, TRUE), n, 4)
      colnames(m) <- sample(if (runif(1) < 0.2) c("A", "C", "G", "U") else c("A", "C", "G", "T"))
      if (runif(1) < 0.3) m <- cbind(m, R = 0.5, N = -0.25)
      m
    })
    names(mats) <- c("m1", "m2")
    alphabet <- c(iupac, if (lower) c("a", "c", "g", "t"), "U")
    seqs <- stats::setNames(random_seqs(8, alphabet, lengths = 5:30), sprintf("s%d", 1:8))
    anchor <- sample(c(0L, 2L, 6L), 1)
    rows <- if (runif(1) < 0.3) 2L else NULL
    got <- scoreMatrices(mats, seqs, anchor = anchor, anchorRow = rows, strand = "both",
                         tooShort = "NA", warnUnscored = FALSE, ignoreCase = lower)
    expect_identical(got, ref_both_strands(mats, seqs, anchor, rows, lower))
  }
  # Ties between the strands keep the plus strand: a palindrome scores the same.
  m <- cbind(A = c(1, 0), C = 0, G = 0, T = c(0, 1))
  got <- scoreMatrices(list(m = m), c(p = "GGATCC"), strand = "both")
  expect_identical(got[c("index", "seq", "strand")],
                   data.frame(index = 3L, seq = "AT", strand = "+"))
})

test_that("a word scores the same on either strand, bit for bit", {
  set.seed(4)
  acgt <- c("A", "C", "G", "T")
  m <- matrix(rnorm(9 * 4), 9, 4, dimnames = list(NULL, acgt))
  seqs <- random_seqs(50, acgt, lengths = 40:80)
  both <- scoreMatrices(list(m = m), seqs, strand = "both")
  flipped <- scoreSequence(m, rc_text_by_hand(seqs))
  minus <- both$strand == "-"
  expect_true(any(minus))
  expect_identical(both$score[minus], flipped$score[minus])
  expect_identical(both$seq[minus], flipped$seq[minus])
  # index is the plus-strand start of the frame's leftmost base.
  expect_identical(both$index[minus], nchar(seqs[minus]) - flipped$index[minus] - 9L + 2L)
  expect_true(all(both$score >= scoreSequence(m, seqs)$score))
  # Every word placed on the plus strand of one sequence and on the minus
  # strand of another scores the same in both.
  words <- random_seqs(40, acgt, lengths = 9)
  filler <- strrep("N", 6)
  on_plus <- paste0(filler, words, filler)
  on_minus <- paste0(filler, rc_text_by_hand(words), filler)
  plus_hit <- scoreMatrices(list(m = m), on_plus, strand = "both", warnUnscored = FALSE)
  minus_hit <- scoreMatrices(list(m = m), on_minus, strand = "both", warnUnscored = FALSE)
  expect_identical(minus_hit$score, plus_hit$score)
  # Where a strand wins outright, the same frame wins on the other one: its
  # footprint mirrored, its text the same.
  flip <- plus_hit$strand == "+" & minus_hit$strand == "-"
  expect_gt(sum(flip), 10)
  expect_identical(minus_hit$index[flip], 21L - 9L - plus_hit$index[flip] + 2L)
  expect_identical(minus_hit$seq[flip], plus_hit$seq[flip])
  # CGCGTG and its reverse complement CACGCG, with HNF-like weights that do not
  # add up to the same float in the other order.
  word <- "CGCGTG"
  m6 <- matrix(0, 6, 4, dimnames = list(NULL, acgt))
  m6[cbind(1:6, match(strsplit(word, "")[[1]], acgt))] <- c(0.1, 0.7, 0.3, 1.3, 0.23, 0.999)
  a <- scoreMatrices(list(m = m6), c(p = word), strand = "both")
  b <- scoreMatrices(list(m = m6), c(q = rc_text_by_hand(word)), strand = "both")
  expect_identical(b$score, a$score)
  expect_identical(c(a$strand, b$strand), c("+", "-"))
})

test_that("ties keep the plus strand, then the first frame reading the minus strand", {
  m <- cbind(A = c(1, 0), C = 0, G = 0, T = c(0, 1))
  # AT on the plus strand at 3 and on the minus strand (AT is its own reverse
  # complement) at the same footprint: the plus strand wins.
  got <- scoreMatrices(list(m = m), c(p = "GGATCC"), strand = "both")
  expect_identical(got[c("index", "seq", "strand")],
                   data.frame(index = 3L, seq = "AT", strand = "+"))
  # Only minus-strand hits, AT read at two places: the one read first on the
  # minus strand is the rightmost footprint on the plus strand.
  m2 <- cbind(A = c(0, 0), C = 0, G = 0, T = c(1, 1))
  got <- scoreMatrices(list(m = m2), c(p = "AAGCCAAG"), strand = "both")
  flipped <- scoreSequence(m2, "CTTGGCTT")
  expect_identical(got$score, flipped$score)
  expect_identical(got$strand, "-")
  expect_identical(flipped$index, 2L)
  expect_identical(got$index, 6L)
})

test_that("frames keep their sequence's bytes and encoding on both strands", {
  m <- acgt_matrix()
  s <- c(a = "\xe9TT", b = "GGTC", c = "CCGT")
  Encoding(s) <- "latin1"
  expect_no_warning(got <- scoreMatrices(list(m = m), s, strand = "both", warnUnscored = FALSE))
  expect_identical(got$seq, c("TT", "GT", "GT"))
  x <- c(a = "CC\xe9", b = "\xe9GG")
  Encoding(x) <- "latin1"
  m3 <- cbind(A = c(0, 0, 0), C = c(0, 0, 0), G = c(1, 1, 1), T = c(0, 0, 0))
  colnames(m3) <- c("A", "C", "G", "T")
  got <- scoreMatrices(list(m = m3), x, strand = "both", warnUnscored = FALSE)
  # a: plus CC\xe9 scores 0, minus \xe9GG scores 2; b: plus \xe9GG scores 2.
  expect_identical(got$strand, c("-", "+"))
  expect_identical(got$seq, x[c(2, 2)], ignore_attr = TRUE)
  expect_identical(Encoding(got$seq), c("latin1", "latin1"))
  expect_identical(charToRaw(got$seq[1]), charToRaw(x[[2]]))
})

test_that("both strands refuse matrices that are not DNA, and count both strands' frames", {
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  expect_error(scoreMatrices(list(kinase = matrix(0, 2, 20, dimnames = list(NULL, aa))), "ACGT",
                             strand = "both"),
               "`matrices[[1]]` (\"kinase\") has labels outside the nucleotide codes (\"E\", \"F\", \"I\", \"L\", \"P\"): it cannot be scored on both strands.",
               fixed = TRUE, class = "qorvan_error")
  m <- acgt_matrix()
  one <- scoreMatrices(list(m = m), "GATTACA", pvalues = TRUE)
  two <- scoreMatrices(list(m = m), "GATTACA", pvalues = TRUE, strand = "both")
  expect_identical(two$pFrame, one$pFrame)
  expect_equal(two$pBest, 1 - (1 - one$pFrame)^12)
  expect_identical(scoreMatrices(list(m = m), c(a = "AAAA"), strand = "both", value = "strand"),
                   matrix("-", 1, 1, dimnames = list("a", "m")))
})

test_that("the reverse complement is the same bytes with and without Biostrings", {
  skip_if_not_installed("Biostrings")
  rc <- get("reverse_complement_text", asNamespace("QORVAN"))
  table <- get("complement_bytes", asNamespace("QORVAN"))(
    get("complement_map", asNamespace("QORVAN"))(c("A", "C", "G", "T")))
  set.seed(12)
  text <- c(random_seqs(30, c("A", "C", "G", "T", "a", "n", "R", "*", "\x01"),
                        lengths = 0:40), NA, "")
  latin <- "GG\xe9T"
  Encoding(latin) <- "latin1"
  # Beyond ASCII: marked UTF-8, and the same bytes unmarked, which a
  # BStringSet reads letter by letter or byte by byte.
  wide <- c("AC\u00e9G", "AC\xc3\xa9G")
  text <- c(text, wide, latin)
  base <- rc(text, table, piece = 64, engine = "base")
  expect_identical(rc(text, table, engine = "biostrings"), base)
  expect_identical(rc(text[1:32], table, engine = "biostrings"), base[1:32])
  expect_identical(rc(wide, table, engine = "biostrings"), base[33:34])
  expect_identical(base[1:30], rc_text_by_hand(text[1:30]))
  expect_identical(lapply(base[33:34], charToRaw), rep(list(as.raw(c(0x43, 0xa9, 0xc3, 0x47, 0x54))), 2))
  expect_identical(Encoding(base[33:35]), c("UTF-8", "unknown", "latin1"))
})

test_that("the minus strand read from the reversed text agrees with the plain reading at its edges", {
  set.seed(22)
  acgt <- c("A", "C", "G", "T")
  iupac <- c(acgt, "U", "R", "Y", "K", "M", "B", "V", "D", "H", "S", "W", "N")
  weights <- function(n, labels) {
    matrix(sample(c(-1.5, -0.7, 0, 0.1, 0.3, 1.3, 2), n * length(labels), TRUE), n,
           length(labels), dimnames = list(NULL, labels))
  }
  # Letters no column scores, letters outside the complement table and
  # lowercase ones among the scored; sequences shorter than the matrices,
  # empty and missing ones.
  mixed <- c(random_seqs(24, c(iupac, tolower(iupac), "*", "X", "-", "\x01"), lengths = 0:24),
             NA, "", "AC")
  names(mixed) <- sprintf("s%d", seq_along(mixed))
  cases <- list(
    iupac = list(mats = list(i = weights(5, c(acgt, "R", "N", "S")), w = weights(2, c("W", "S", "K", "M")))),
    ignore_case = list(mats = list(a = weights(4, acgt), b = weights(3, c(acgt, "N"))), ignoreCase = TRUE),
    # A scored twice, T and U both (T and U both pair with A).
    shared_labels = list(mats = list(dup = weights(3, c("A", "A", "C", "G", "T")),
                                     tu = weights(4, c(acgt, "U"))),
                         allowSharedLetters = TRUE),
    # Two complement tables in one library: A pairs with U for the first.
    rna_and_dna = list(mats = list(r = weights(4, c("A", "C", "G", "U")), d = weights(5, acgt))),
    anchor = list(mats = list(a = weights(4, acgt), r = weights(3, c("A", "C", "G", "U"))),
                  anchor = 6L),
    anchor_row = list(mats = list(a = weights(4, acgt), r = weights(3, c("A", "C", "G", "U"))),
                      anchor = 5L, anchorRow = 2L)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    anchor <- if (is.null(case$anchor)) 0L else case$anchor
    ignore_case <- isTRUE(case$ignoreCase)
    got <- scoreMatrices(case$mats, mixed, anchor = anchor, anchorRow = case$anchorRow,
                         strand = "both", tooShort = "NA", warnUnscored = FALSE,
                         ignoreCase = ignore_case,
                         allowSharedLetters = isTRUE(case$allowSharedLetters))
    expect_identical(got, ref_both_strands(case$mats, mixed, anchor, case$anchorRow, ignore_case),
                     label = name)
  }
})

test_that("the reversed text keeps every byte and mark, by stringi or without it", {
  reversed <- get("reversed_text", asNamespace("QORVAN"))
  by_bytes <- function(x) {
    vapply(x, function(s) {
      if (is.na(s)) return(NA_character_)
      flipped <- rawToChar(rev(charToRaw(s)))
      Encoding(flipped) <- Encoding(s)
      flipped
    }, character(1))
  }
  latin <- c(l = "GG\xe9TA")
  Encoding(latin) <- "latin1"
  texts <- list(ascii = c(a = "ACGTN", b = "", c = NA, d = "\x01*x"), latin = c(latin, a = "ACG"),
                utf8 = c(u = "AC\u00e9G", a = "TTA"), unmarked = c(w = "AC\xc3\xa9G", v = "A\xffB"))
  check <- function() {
    for (name in names(texts)) {
      got <- reversed(texts[[name]])
      expect_identical(lapply(got, function(s) if (is.na(s)) s else charToRaw(s)),
                       lapply(by_bytes(texts[[name]]), function(s) if (is.na(s)) s else charToRaw(s)),
                       label = name)
      expect_identical(Encoding(got), Encoding(texts[[name]]), label = name)
    }
  }
  check()
  local_package_function("has_stringi", function() FALSE)
  check()
})

test_that("frames beyond ASCII win on the minus strand with the bytes a plain reading gives", {
  set.seed(5)
  acgt <- c("A", "C", "G", "T")
  m <- matrix(round(rnorm(16), 1), 4, 4, dimnames = list(NULL, acgt))
  comp <- as.raw(0:255)
  comp[as.integer(charToRaw("ACGT")) + 1L] <- charToRaw("TGCA")
  seqs <- paste0(random_seqs(12, acgt, lengths = 3:9), c("\xe9", "\xc3\xa9", "\xff"),
                 random_seqs(12, acgt, lengths = 3:9))
  marks <- rep(c("latin1", "UTF-8", "unknown"), 4)
  for (k in which(marks != "unknown")) Encoding(seqs[k]) <- marks[k]
  seqs[2] <- enc2utf8("GGA\u00e9TTAC")
  got <- scoreMatrices(list(m = m), seqs, strand = "both", warnUnscored = FALSE)
  rc <- vapply(seqs, function(s) rawToChar(comp[as.integer(rev(charToRaw(s))) + 1L]), "")
  plus <- scoreSequence(m, seqs)
  minus <- scoreSequence(m, rc)
  wins <- minus$score > plus$score
  expect_true(any(wins) && !all(wins))
  expect_identical(got$score, ifelse(wins, minus$score, plus$score))
  expect_identical(got$strand, ifelse(wins, "-", "+"))
  expect_identical(lapply(got$seq, charToRaw), lapply(ifelse(wins, minus$seq, plus$seq), charToRaw))
  expect_identical(Encoding(got$seq[nchar(got$seq, "bytes") > 0 & !grepl("^[ACGT]*$", got$seq, useBytes = TRUE)]),
                   Encoding(seqs[!grepl("^[ACGT]*$", got$seq, useBytes = TRUE)]))
})
