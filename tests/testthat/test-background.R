# One background, checked the same way by every function that takes one.

# Each door that takes a background, called with `bg` on a DNA matrix, and the
# label it names that matrix by (replaced by "<m>" to compare the messages).
background_doors <- function() {
  jaspar <- test_path("fixtures", "two.jaspar")
  arnt <- rbind(A = c(4, 19, 0, 0, 0, 0), C = c(16, 0, 20, 0, 0, 0),
                G = c(0, 1, 0, 20, 0, 20), T = c(0, 0, 0, 0, 20, 0))
  m <- asScoreMatrix(arnt)
  seqs <- c(s1 = "GGCACGTGAC", s2 = "ACGTACGTAA")
  lib <- list(m = m)
  list(
    scoreDistribution = list(function(bg) scoreDistribution(m, background = bg), "`matrix`"),
    scoreMatrices = list(function(bg) scoreMatrices(lib, seqs, pvalues = TRUE, background = bg),
                         "`matrices[[1]]` (\"m\")"),
    scoreMatrices_unused = list(function(bg) scoreMatrices(lib, seqs, background = bg),
                                "`matrices[[1]]` (\"m\")"),
    # The plus strand only: the minus strand would load Biostrings, which
    # moves the memory baseline of test-bad-input.R, run next. Case kept, as
    # the other doors keep it by default.
    findHits = list(function(bg) findHits(lib, seqs, maxP = 0.01, strand = "+", background = bg,
                                          ignoreCase = FALSE),
                    "`matrices[[1]]` (\"m\")"),
    asScoreMatrix = list(function(bg) asScoreMatrix(arnt, background = bg), "`x`"),
    asScoreMatrix_weights = list(function(bg) asScoreMatrix(m, type = "weights", background = bg),
                                 "`x`"),
    readMotifs = list(function(bg) readMotifs(jaspar, background = bg),
                      sprintf("`file` (\"%s\"), matrix \"MA0004.1\"", jaspar))
  )
}

test_that("a hostile background is accepted or refused alike by every door, with one message", {
  uniform <- c(A = 0.25, C = 0.25, G = 0.25, T = 0.25)
  aa20 <- stats::setNames(rep(0.05, 20), strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]])
  cases <- list(
    # Accepted everywhere: N adds 0 to a frame, sums within 1e-6 are 1.
    list(bg = c(A = 0.24, C = 0.24, G = 0.24, T = 0.23, N = 0.05), refused = NA),
    list(bg = uniform * (1 + 5e-7), refused = NA),
    list(bg = c(uniform, n = 0), refused = NA),
    # Refused everywhere, with the same message.
    list(bg = "nonsense", refused = "`background` must be a named numeric vector of letter probabilities, not a character."),
    list(bg = list(A = 1), refused = "`background` must be a named numeric vector of letter probabilities, not a list."),
    list(bg = factor("A"), refused = "`background` must be a named numeric vector of letter probabilities, not an object of class \"factor\"."),
    list(bg = matrix(0.25, 2, 2), refused = "`background` must be a named numeric vector of letter probabilities, not a double."),
    list(bg = numeric(0), refused = "`background` must be a named numeric vector of letter probabilities, not an empty vector."),
    list(bg = unname(uniform), refused = "`background` has no names"),
    list(bg = c(A = 0.5, AC = 0.5), refused = "The names of `background` must be single letters: element 2 is named \"AC\"."),
    list(bg = stats::setNames(uniform, c("A", "C", NA, "T")), refused = "element 3 is named NA."),
    list(bg = c(A = 0.5, A = 0.5), refused = "`background` names the letter \"A\" twice: each letter once."),
    list(bg = c(A = NA, C = 0.5, G = 0.25, T = 0.25), refused = "`background` must hold finite probabilities, not below 0: \"A\" is NA."),
    list(bg = c(A = -0.1, C = 0.6, G = 0.25, T = 0.25), refused = "\"A\" is -0.1."),
    list(bg = c(A = Inf, C = 0, G = 0, T = 0), refused = "\"A\" is Inf."),
    list(bg = uniform * 0.9, refused = "`background` must sum to 1 (within 1e-6), not 0.9."),
    list(bg = c(A = 1e308, C = 1e308, G = 1e308, T = 1e308), refused = "`background` must sum to 1 (within 1e-6), not Inf."),
    list(bg = c(A = 0.5, C = 0.25, G = 0.25),
         refused = "`background` has no probability for \"T\", which <m> scores: give every scored letter a probability (0 if it never occurs)."),
    list(bg = c(a = 0.25, c = 0.25, g = 0.25, t = 0.25),
         refused = "which <m> scores (names are case-sensitive)"),
    list(bg = aa20, refused = "`background` puts 0.8 of its probability on letters <m> does not score (\"D\", \"E\", \"F\", \"H\", \"I\", \"K\" and 10 more): is it the background of another alphabet?")
  )
  doors <- background_doors()
  expect_doors_agree(cases, doors, "bg", function(msg, refused) grepl(refused, msg, fixed = TRUE))
})

test_that("a letter of probability 0 is refused only where counts become weights", {
  zero_a <- c(A = 0, C = 0.5, G = 0.25, T = 0.25)
  doors <- background_doors()
  for (door in names(doors)) {
    err <- tryCatch({
      suppressWarnings(doors[[door]][[1]](zero_a))
      NULL
    }, error = function(e) e)
    if (door %in% c("asScoreMatrix", "asScoreMatrix_weights", "readMotifs")) {
      expect_match(conditionMessage(err), "gives the letter \"A\" of .* probability 0: its scores would be infinite",
                   label = door)
    } else {
      expect_null(err, label = door)
    }
  }
})

test_that("a matrix read with a background carries it into its p-values", {
  meme <- c("MEME version 4", "", "ALPHABET= ACGT", "", "strands: + -", "",
            "Background letter frequencies", "A 0.29 C 0.21 G 0.21 T 0.29", "",
            "MOTIF TATA", "letter-probability matrix: alength= 4 w= 6 nsites= 20",
            "0.05 0.05 0.05 0.85", "0.85 0.05 0.05 0.05", "0.05 0.05 0.05 0.85",
            "0.85 0.05 0.05 0.05", "0.85 0.05 0.05 0.05", "0.85 0.05 0.05 0.05")
  file <- tempfile(fileext = ".meme")
  writeLines(meme, file)
  file_bg <- c(A = 0.29, C = 0.21, G = 0.21, T = 0.29)
  uniform <- c(A = 0.25, C = 0.25, G = 0.25, T = 0.25)
  lib <- readMotifs(file)
  expect_equal(attr(lib$TATA, "background"), file_bg)
  plain <- lib$TATA
  attr(plain, "background") <- NULL
  seqs <- c(a = "GGTATAAAGG", b = "CCGCGTATAT")
  d_file <- scoreDistribution(plain, background = file_bg)
  d_uniform <- scoreDistribution(plain)
  # The three p-value doors use it when background = NULL and say so.
  expect_identical(scoreDistribution(lib$TATA)$background, d_file$background)
  expect_identical(scoreDistribution(lib$TATA)$background_from, "matrix")
  got <- scoreMatrices(lib, seqs, pvalues = TRUE)
  expect_identical(got$pFrame, scorePvalue(d_file, got$score))
  expect_identical(attr(attr(got, "background"), "from"), c(TATA = "matrix"))
  expect_equal(attr(got, "background")$TATA, file_bg)
  hits <- findHits(lib, seqs, maxP = 1e-3, strand = "+", asRanges = FALSE)
  expect_identical(hits$pFrame, scorePvalue(d_file, hits$score))
  expect_identical(attr(attr(hits, "background"), "from"), c(TATA = "matrix"))
  # An explicit background still wins.
  wins <- scoreMatrices(lib, seqs, pvalues = TRUE, background = uniform)
  expect_identical(wins$pFrame, scorePvalue(d_uniform, wins$score))
  expect_identical(attr(attr(wins, "background"), "from"), c(TATA = "background"))
  expect_identical(scoreDistribution(lib$TATA, uniform)$background_from, "background")
  expect_identical(attr(attr(scoreMatrices(list(p = plain), seqs, pvalues = TRUE), "background"),
                        "from"), c(p = "uniform"))
  # asScoreMatrix() carries the background it was given; a hostile carried
  # background is refused by name.
  counts <- round(plain * 0 + 5)
  built <- asScoreMatrix(t(counts), background = file_bg)
  expect_equal(attr(built, "background"), file_bg)
  bad <- plain
  attr(bad, "background") <- c(A = 0.5, C = 0.5)
  expect_error(scoreMatrices(list(m = bad), seqs, pvalues = TRUE),
               "the background of `matrices[[1]]` (\"m\") has no probability for \"G\", \"T\"",
               fixed = TRUE, class = "qorvan_error")
  expect_error(scoreDistribution(bad), "the background of `matrix` has no probability",
               fixed = TRUE, class = "qorvan_error")
})
