# One score matrix, checked the same way by every door that takes weights.

# Each door that takes a weights matrix, called with `m`, and the label it
# names that matrix by (replaced by "<m>" to compare the messages).
matrix_doors <- function() {
  seqs <- c(s1 = "GGCACGTGAC", s2 = "ACGTACGTAA")
  list(
    scoreMatrices = list(function(m) scoreMatrices(list(m = m), seqs), "`matrices[[1]]` (\"m\")"),
    asScoreMatrix = list(function(m) asScoreMatrix(m, type = "weights"), "`x`"),
    asScoreMatrix_list = list(function(m) asScoreMatrix(list(m = m), type = "weights"), "`x[[1]]`")
  )
}

test_that("a hostile matrix is accepted or refused alike by scoreMatrices() and asScoreMatrix()", {
  acgt <- c("A", "C", "G", "T")
  w <- matrix(c(1, -1, 0.5, 0, 2, 0, -3, 1), 2, 4, byrow = TRUE, dimnames = list(NULL, acgt))
  cases <- list(
    # Accepted everywhere.
    list(m = w, refused = NA),
    list(m = as.data.frame(w), refused = NA),
    list(m = `[<-`(w, 1, 2, NaN), refused = NA),
    list(m = `[<-`(w, 2, 1, -Inf), refused = NA),
    list(m = `storage.mode<-`(w > 0, "logical"), refused = NA),
    list(m = `rownames<-`(w, c("p1", "p2")), refused = NA),
    # Refused everywhere, with the same message.
    list(m = `[<-`(w, 2, 3, NA),
         refused = "<m> has a missing (NA) weight at row 2, column 3 (\"G\"): give every weight a value"),
    list(m = `storage.mode<-`(w, "character"), refused = "<m> has character weights: they must be numeric."),
    list(m = cbind(as.data.frame(w), X = "a"),
         refused = "<m> is a data frame whose column \"X\" is not numeric: pass the weights only."),
    list(m = w[0, , drop = FALSE], refused = "<m> has 0 rows and 4 columns: it needs at least one of each."),
    list(m = unname(w), refused = "<m> has no column names: name each column by the letter it scores"),
    list(m = `colnames<-`(w, c("Ala", "Arg", "Asp", "T")),
         refused = "<m> has column labels longer than one letter (\"Ala\", \"Arg\", \"Asp\")"),
    list(m = `colnames<-`(w, c("A", "C", NA, "T")),
         refused = "<m> has a column without a label (column 3)"),
    list(m = `colnames<-`(w, c("A", "C", "", "T")),
         refused = "<m> has a column without a label (column 3)"),
    list(m = "ACGT", refused = "<m> must be a numeric matrix (positions x letters), not a character.")
  )
  doors <- matrix_doors()
  expect_doors_agree(cases, doors, "m", startsWith)
})

test_that("asScoreMatrix() weights score as scoreMatrices() scores the matrix itself", {
  set.seed(21)
  acgt <- c("A", "C", "G", "T")
  seqs <- c(s1 = "GGCACGTGAC", s2 = "ACGTACGTAA", s3 = "TTTT")
  for (i in 1:5) {
    w <- matrix(round(rnorm(12), 3), 3, 4, dimnames = list(NULL, acgt))
    # Letters x positions are turned, as for every other type.
    expect_identical(asScoreMatrix(t(w), type = "weights"), w)
    expect_identical(scoreMatrices(list(m = asScoreMatrix(as.data.frame(w), type = "weights")), seqs),
                     scoreMatrices(list(m = w), seqs))
  }
})

test_that("a label of a letter beyond ASCII that takes several bytes is refused by every door", {
  m <- matrix(1, 2, 2, dimnames = list(NULL, c("A", "\u00e9")))
  doors <- list(
    scoreMatrices = function() scoreMatrices(list(m = m), "AA"),
    findHits = function() findHits(list(m = m), "AAAA", minScore = 0, strand = "+"),
    scoreDistribution = function() scoreDistribution(m),
    asScoreMatrix = function() asScoreMatrix(m, type = "weights")
  )
  for (door in names(doors)) {
    expect_error(doors[[door]](), "column labels of letters beyond ASCII (\"\u00e9\")",
                 fixed = TRUE, class = "qorvan_error", info = door)
  }
  # A single-byte letter beyond ASCII is a letter like any other.
  one_byte <- matrix(1, 2, 2, dimnames = list(NULL, c("A", "\xe9")))
  expect_identical(scoreMatrices(list(m = one_byte), "AA")$score, 2)
  expect_identical(scoreDistribution(one_byte)$range, c(2, 2))
})
