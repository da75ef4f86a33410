# Both strands against a plain reading: the minus strand scored with a
# reverse-complemented matrix built by hand, the better strand kept per row.

complement_by_hand <- c(A = "T", T = "A", C = "G", G = "C", R = "Y", Y = "R", K = "M",
                        M = "K", B = "V", V = "B", D = "H", H = "D", S = "S", W = "W",
                        N = "N", U = "A")

rc_matrix_by_hand <- function(m) {
  rc <- m[nrow(m):1, , drop = FALSE]
  labels <- colnames(m)
  up <- toupper(labels)
  comp <- complement_by_hand[up]
  if ("U" %in% up && !"T" %in% up) comp[up == "A"] <- "U"
  colnames(rc) <- ifelse(labels == up, comp, tolower(comp))
  rc
}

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
  plus <- ref_score_matrices(lapply(mats, prep), seqs, anchor, anchorRow = anchorRow)
  minus <- ref_score_matrices(lapply(mats, function(m) rc_matrix_by_hand(prep(m))), seqs,
                              anchor, anchorRow = anchorRow)
  wins <- which(minus$score > plus$score)
  for (col in c("score", "scoreNorm", "index")) plus[[col]][wins] <- minus[[col]][wins]
  rna <- vapply(mats, function(m) "U" %in% colnames(m) && !"T" %in% colnames(m), logical(1))
  plus$seq[wins] <- vapply(wins, function(w) {
    rc_text_by_hand(minus$seq[w], rna[[as.integer(plus$matrix[w])]])
  }, character(1))
  plus$strand <- ifelse(is.na(plus$score), NA_character_, "+")
  plus$strand[wins] <- "-"
  plus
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

test_that("a minus-strand hit matches scoring the reverse-complemented text, to float rounding", {
  set.seed(4)
  acgt <- c("A", "C", "G", "T")
  m <- matrix(rnorm(9 * 4), 9, 4, dimnames = list(NULL, acgt))
  seqs <- random_seqs(50, acgt, lengths = 40:80)
  both <- scoreMatrices(list(m = m), seqs, strand = "both")
  flipped <- scoreSequence(m, rc_text_by_hand(seqs))
  minus <- both$strand == "-"
  expect_true(any(minus))
  expect_equal(both$score[minus], flipped$score[minus], tolerance = 1e-6)
  expect_identical(both$seq[minus], flipped$seq[minus])
  # index is the plus-strand start of the frame's leftmost base.
  expect_identical(both$index[minus], nchar(seqs[minus]) - flipped$index[minus] - 9L + 2L)
  expect_true(all(both$score >= scoreSequence(m, seqs)$score))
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
