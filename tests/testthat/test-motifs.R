# asScoreMatrix() against the formula, Biostrings and TFBSTools; readMotifs()
# on one fixture per format and a table of malformed files.

log_odds <- function(counts, p = 0.8, b = rep(0.25, nrow(counts))) {
  # counts: letters x positions
  t(log2((counts + p * b) / rep(colSums(counts) + p, each = nrow(counts)) / b))
}

arnt <- rbind(A = c(4, 19, 0, 0, 0, 0), C = c(16, 0, 20, 0, 0, 0),
              G = c(0, 1, 0, 20, 0, 20), T = c(0, 0, 0, 0, 20, 0))

test_that("counts and probabilities become log2-odds by the formula", {
  expect_equal(asScoreMatrix(arnt), log_odds(arnt), ignore_attr = TRUE)
  expect_identical(colnames(asScoreMatrix(arnt)), c("A", "C", "G", "T"))
  bg <- c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  expect_equal(asScoreMatrix(arnt, pseudocount = 2, background = bg),
               log_odds(arnt, 2, bg), ignore_attr = TRUE)
  # Positions x letters counts are taken too; probabilities stand for `sites`.
  expect_equal(asScoreMatrix(t(arnt)), asScoreMatrix(arnt))
  expect_equal(asScoreMatrix(arnt / 20, sites = 20), asScoreMatrix(arnt))
  lower <- asScoreMatrix(arnt, ignoreCase = TRUE)
  expect_identical(colnames(lower), c("A", "C", "G", "T", "a", "c", "g", "t"))
  # A list becomes a named list.
  # (Halved counts, 9.5 and 0.5, are neither counts nor probabilities: "auto"
  # refuses them now, so the list holds doubled counts.)
  both <- asScoreMatrix(list(arnt = arnt, twice = arnt * 2))
  expect_identical(names(both), c("arnt", "twice"))
  # Positive non-whole values that are not probabilities are refused by
  # "auto" (they used to pass through as weights); type = "weights" keeps them.
  weights <- rbind(A = c(1, 2), C = c(3, 0.5))
  expect_identical(asScoreMatrix(weights, type = "weights"), `rownames<-`(t(weights), NULL))
  expect_equal(asScoreMatrix(weights, type = "counts"), log_odds(weights, b = c(0.5, 0.5)),
               ignore_attr = TRUE)
  expect_error(asScoreMatrix(matrix(1, 2, 2)), "needs its letters as row names")
})

test_that("Biostrings PWMs keep their values; TFBSTools matrices match toPWM()", {
  skip_if_not_installed("Biostrings")
  sites <- Biostrings::DNAStringSet(c("TATAAA", "TATAAT", "TATATA", "CATAAA"))
  pwm <- Biostrings::PWM(sites)
  expect_identical(asScoreMatrix(pwm), `rownames<-`(t(pwm), NULL))
  seqs <- c(a = "GCGCTATAAAGGC", b = "GGGCCCAAATTT")
  expect_identical(scoreMatrices(list(tata = asScoreMatrix(pwm)), seqs)$score,
                   scoreSequence(t(pwm), seqs)$score)
  skip_if_not_installed("TFBSTools")
  pfm <- TFBSTools::PFMatrix(ID = "MA0004.1", name = "Arnt", profileMatrix = arnt)
  for (bg in list(c(A = 0.25, C = 0.25, G = 0.25, T = 0.25), c(A = 0.3, C = 0.2, G = 0.2, T = 0.3))) {
    pwm_tfbs <- TFBSTools::toPWM(pfm, type = "log2probratio", pseudocounts = 0.8, bg = bg)
    expect_equal(asScoreMatrix(pfm, background = bg),
                 `rownames<-`(t(TFBSTools::Matrix(pwm_tfbs)), NULL))
    expect_equal(asScoreMatrix(pwm_tfbs), `rownames<-`(t(TFBSTools::Matrix(pwm_tfbs)), NULL))
  }
  listed <- asScoreMatrix(TFBSTools::PFMatrixList(pfm, pfm2 = pfm))
  expect_identical(names(listed), c("MA0004.1", "pfm2"))
})

test_that("readMotifs() reads one fixture per format", {
  jaspar <- readMotifs(test_path("fixtures", "two.jaspar"), "jaspar")
  expect_identical(names(jaspar), c("MA0004.1", "MA0108.2"))
  expect_equal(jaspar$MA0004.1, asScoreMatrix(arnt), ignore_attr = TRUE)
  expect_identical(dim(jaspar$MA0108.2), c(15L, 4L))
  odd <- readMotifs(test_path("fixtures", "odd.jaspar"))
  expect_identical(names(odd), c("MA9999.1", "MA9998.1"))
  expect_equal(odd$MA9999.1,
               log_odds(rbind(A = c(4, 5.5, 6), C = c(2, 1, 0), G = 0, T = 1:3)),
               ignore_attr = TRUE)
  raw <- readMotifs(test_path("fixtures", "raw.pfm"))
  expect_identical(names(raw), "raw")
  expect_equal(raw$raw, asScoreMatrix(arnt[, 1:3]), ignore_attr = TRUE)

  meme <- readMotifs(test_path("fixtures", "two.meme"), "meme")
  expect_identical(names(meme), c("first", "second"))
  file_bg <- c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  first <- rbind(c(0.7, 0.1, 0.1, 0.1), c(0, 0.5, 0.5, 0), rep(0.25, 4))
  expect_equal(meme$first, log_odds(t(first * 10), 0.8, file_bg), ignore_attr = TRUE)
  # Without nsites, probabilities stand for `sites` sites.
  second <- rbind(c(1, 0, 0, 0), c(0, 0, 0, 1))
  expect_equal(meme$second, log_odds(t(second * 20), 0.8, file_bg), ignore_attr = TRUE)

  homer <- readMotifs(test_path("fixtures", "two.motif"), "homer")
  expect_identical(names(homer), c("1-ASTTCCTCTT", "TATA-box"))
  expect_identical(attr(homer[["TATA-box"]], "threshold"), 5.5)
  expect_equal(homer[["TATA-box"]],
               log_odds(t(rbind(c(0.1, 0.1, 0.1, 0.7), c(0.7, 0.1, 0.1, 0.1)) * 20)),
               ignore_attr = TRUE)
  hits <- scoreMatrices(homer, c(p = "GGGTAGGG"), strand = "both")
  expect_identical(hits$matrix, factor(names(homer), names(homer)))
})

test_that("malformed motif files fail naming the file, the line and what was expected", {
  cases <- list(
    list("jaspar", c(">MA1 x", "A [1 2]", "C [1 2]", "G [1 2]"),
         "line 5: expected four letter lines (A, C, G, T), found \"the end of the file\""),
    list("jaspar", c(">MA1 x", "A [1 2]", "C [1 2]", "G [1 2]", "T [1 2 3]"),
         "line 5: expected 2 counts, as on the motif's first letter line, found \"T [1 2 3]\""),
    list("jaspar", c(">MA1 x", "A [1 2]", "A [1 2]", "G [1 2]", "T [1 2]"),
         "line 3: expected each of A, C, G and T once (\"A\" again)"),
    list("jaspar", c(">MA1 x", "A [1 two]", "C [1 2]", "G [1 2]", "T [1 2]"),
         "line 2: expected a letter line such as \"A [ 4 19 0 ]\", found \"A [1 two]\""),
    list("jaspar", c("A [1 2]", "C [1 2]", "G [1 2]", "T [1 2]"),
         "line 1: expected a line of counts"),
    list("meme", c("MOTIF x", "letter-probability matrix: w= 1", "1 0 0 0"),
         "line 1: expected \"MEME version 4\" (or 5) first, found \"MOTIF x\""),
    list("meme", c("MEME version 5", "ALPHABET \"dna\" DNA-LIKE", "A", "END ALPHABET"),
         "line 2: expected \"ALPHABET= <letters>\" (custom alphabet blocks are not read)"),
    list("meme", c("MEME version 4", "MOTIF x", "letter-probability matrix: alength= 4 w= 2",
                   "0.5 0.5 0 0"),
         "line 5: expected 2 rows of probabilities for motif \"x\", found \"the end of the file\""),
    list("meme", c("MEME version 4", "MOTIF x", "letter-probability matrix: w= 1", "0.5 0.5"),
         "line 4: expected a row of 4 probabilities, found \"0.5 0.5\""),
    list("meme", c("MEME version 4", "MOTIF x", "1 0 0 0"),
         "line 3: expected \"letter-probability matrix:\" for motif \"x\""),
    list("meme", c("MEME version 4", ""), "line 3: expected at least one motif"),
    list("homer", c("0.1\t0.2\t0.3\t0.4"), "line 1: expected a header line starting with \">\""),
    list("homer", c(">CONS\tname\tnot-a-number", "0.25\t0.25\t0.25\t0.25"),
         "line 1: expected a number (the log-odds threshold) in the third field"),
    list("homer", c(">CONS\tname\t5", ">CONS2\tname2\t5", "0.25\t0.25\t0.25\t0.25"),
         "line 2: expected position lines for motif \"name\""),
    list("homer", c(">CONS\tname\t5", "0.25\t0.25\t0.5"), "line 2: expected 4 probabilities")
  )
  for (cs in cases) {
    file <- tempfile(fileext = ".txt")
    writeLines(cs[[2]], file)
    err <- expect_error(readMotifs(file, cs[[1]]), class = "qorvan_motif_file_error")
    expect_match(conditionMessage(err), sprintf("`file` (\"%s\"), %s", file, cs[[3]]), fixed = TRUE)
  }
  gone <- tempfile()
  expect_error(readMotifs(gone), sprintf("`file` (\"%s\") does not exist.", gone), fixed = TRUE)
})
