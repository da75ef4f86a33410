# asScoreMatrix() against the formula, Biostrings and TFBSTools; readMotifs()
# on one fixture per format and a table of malformed files.

# log_odds() (the formula, counts letters x positions) is in helper-motifs.R.

arnt <- rbind(A = c(4, 19, 0, 0, 0, 0), C = c(16, 0, 20, 0, 0, 0),
              G = c(0, 1, 0, 20, 0, 20), T = c(0, 0, 0, 0, 20, 0))

# Plain count matrices: type = "auto" says that it reads them as counts (its
# own test is below); where that is not the point, the message is muffled.
counts_scores <- function(...) {
  suppressMessages(asScoreMatrix(...), classes = "qorvan_auto_counts")
}

test_that("counts and probabilities become log2-odds by the formula", {
  expect_equal(counts_scores(arnt), log_odds(arnt), ignore_attr = TRUE)
  expect_identical(colnames(counts_scores(arnt)), c("A", "C", "G", "T"))
  bg <- c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  expect_equal(counts_scores(arnt, pseudocount = 2, background = bg),
               log_odds(arnt, 2, bg), ignore_attr = TRUE)
  # Positions x letters counts are taken too; probabilities stand for `sites`.
  expect_equal(counts_scores(t(arnt)), counts_scores(arnt))
  # Each keeps what it was made of: the scores alone are the same.
  expect_equal(drop_sources(counts_scores(arnt / 20, sites = 20)),
               drop_sources(counts_scores(arnt)))
  lower <- counts_scores(arnt, ignoreCase = TRUE)
  expect_identical(colnames(lower), c("A", "C", "G", "T", "a", "c", "g", "t"))
  # A list becomes a named list.
  # (Halved counts, 9.5 and 0.5, are neither counts nor probabilities: "auto"
  # refuses them now, so the list holds doubled counts.)
  both <- counts_scores(list(arnt = arnt, twice = arnt * 2))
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
    # The matrix carries the background its weights were built from.
    expect_equal(asScoreMatrix(pfm, background = bg),
                 structure(`rownames<-`(t(TFBSTools::Matrix(pwm_tfbs)), NULL), background = bg,
                           counts = `dimnames<-`(t(arnt), list(NULL, rownames(arnt)))))
    expect_equal(asScoreMatrix(pwm_tfbs), `rownames<-`(t(TFBSTools::Matrix(pwm_tfbs)), NULL))
  }
  listed <- asScoreMatrix(TFBSTools::PFMatrixList(pfm, pfm2 = pfm))
  expect_identical(names(listed), c("MA0004.1", "pfm2"))
})

test_that("readMotifs() reads one fixture per format", {
  jaspar <- readMotifs(test_path("fixtures", "two.jaspar"), "jaspar")
  expect_identical(names(jaspar), c("MA0004.1", "MA0108.2"))
  expect_equal(jaspar$MA0004.1, counts_scores(arnt), ignore_attr = TRUE)
  expect_identical(dim(jaspar$MA0108.2), c(15L, 4L))
  odd <- readMotifs(test_path("fixtures", "odd.jaspar"))
  expect_identical(names(odd), c("MA9999.1", "MA9998.1"))
  expect_equal(odd$MA9999.1,
               log_odds(rbind(A = c(4, 5.5, 6), C = c(2, 1, 0), G = 0, T = 1:3)),
               ignore_attr = TRUE)
  raw <- readMotifs(test_path("fixtures", "raw.pfm"))
  expect_identical(names(raw), "raw")
  expect_equal(raw$raw, counts_scores(arnt[, 1:3]), ignore_attr = TRUE)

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

test_that("type = \"auto\" decides by its stated rules and never passes counts or probabilities through", {
  # Whole numbers are counts whatever their totals.
  uneven <- cbind(arnt[, 1:3], c(1, 1, 1, 2))
  expect_equal(counts_scores(uneven), log_odds(uneven), ignore_attr = TRUE)
  # Probabilities rounded to three decimals are rescaled, then stand for `sites`.
  probs <- cbind(c(A = 0.333, C = 0.333, G = 0.333, T = 0), c(0.334, 0.333, 0.333, 0.002))
  expect_equal(colSums(probs), c(0.999, 1.002))
  rescaled <- sweep(probs, 2, colSums(probs), "/")
  expect_equal(asScoreMatrix(probs), log_odds(rescaled * 20), ignore_attr = TRUE)
  expect_equal(asScoreMatrix(probs, sites = 7), log_odds(rescaled * 7), ignore_attr = TRUE)
  # Positions numbered 1 to 9 are not letters: this is positions x letters.
  numbered <- `rownames<-`(t(arnt), 1:6)
  expect_equal(counts_scores(numbered), counts_scores(arnt))

  refused <- list(
    list(`[<-`(arnt, 2, 3, NA), "missing or infinite value at position 3, letter \"C\""),
    list(`[<-`(arnt, 1, 1, Inf), "missing or infinite value at position 1, letter \"A\""),
    list(arnt / 2, "neither counts (whole numbers, 0 or more) nor probabilities"),
    list(rbind(A = c(1.5, -2), C = c(-1, 0.5)), "values below 0 (position 1, letter \"C\""),
    list(arnt / 2, "type = \"counts\", \"probabilities\", \"weights\" (scores, kept as they are), \"odds\" or \"densitometry\"")
  )
  for (case in refused) {
    expect_error(asScoreMatrix(case[[1]]), case[[2]], fixed = TRUE, class = "qorvan_error")
  }
  expect_error(asScoreMatrix(arnt / 20, type = "counts"), "holds probabilities", class = "qorvan_error")
  expect_error(asScoreMatrix(arnt / 19, type = "probabilities"),
               "sum to 1.052632 at position 1", fixed = TRUE)
  expect_error(asScoreMatrix(`[<-`(arnt, 1, 1, -1), type = "counts"),
               "position 1, letter \"A\" (-1)", fixed = TRUE)
  expect_error(asScoreMatrix(arnt[, 1:3] * 0, pseudocount = 0), "no counts at position 1")
  logodds <- rbind(A = c(1.5, -2), C = c(-1, 0.5))
  expect_identical(asScoreMatrix(logodds, type = "weights"), t(unname(logodds)) |> `colnames<-`(c("A", "C")))
  expect_error(asScoreMatrix(`[<-`(logodds, 1, 2, NA), type = "weights"), "missing (NA) weight at row 2, column 1 (\"A\")", fixed = TRUE)
})

test_that("type = \"auto\" says when it reads whole numbers as counts, and where", {
  tata <- matrix(c(0, 0, 0, 2, 2, 0, 0, 0), 2, 4, byrow = TRUE,
                 dimnames = list(NULL, c("A", "C", "G", "T")))
  said <- list(
    list(quote(asScoreMatrix(tata)), "of `x` as counts"),
    list(quote(asScoreMatrix(as.data.frame(tata))), "of `x` as counts"),
    list(quote(asScoreMatrix(list(tata = tata, p = arnt / 20, t2 = tata))),
         "of `x[[1]]` (\"tata\"), `x[[3]]` (\"t2\") as counts"),
    list(quote(readMotifs(motif_file(c("A,C,G,T", "0,0,0,2", "2,0,0,0"), ".csv"))),
         "matrix \"file"),
    list(quote(readMotifs(motif_file(c("matrix,position,letter,value",
                                       sprintf("K%d,1,%s,%d", rep(1:5, each = 2), c("A", "C"), 0:1)),
                                     ".csv"))),
         "matrices \"K1\", \"K2\", \"K3\" and 2 more as counts")
  )
  for (cs in said) {
    msg <- expect_message(value <- eval(cs[[1]]), class = "qorvan_auto_counts")
    expect_match(conditionMessage(msg), cs[[2]], fixed = TRUE, info = deparse(cs[[1]])[1])
    expect_match(conditionMessage(msg), "give type = \"weights\"", fixed = TRUE)
  }
  # Whole numbers stay counts.
  expect_identical(suppressMessages(asScoreMatrix(tata)), asScoreMatrix(tata, type = "counts"))
  # Nothing to say when `type` is given, the values are not whole numbers or
  # the format says what the file holds.
  quiet <- list(
    quote(asScoreMatrix(tata, type = "counts")), quote(asScoreMatrix(tata, type = "weights")),
    quote(asScoreMatrix((tata + 0.5) / 4)), quote(asScoreMatrix(arnt / 20)),
    quote(readMotifs(test_path("fixtures", "two.jaspar"))),
    quote(readMotifs(motif_file(c("A,C,G,T", "0,0,0,2", "2,0,0,0"), ".csv"), type = "counts"))
  )
  for (expr in quiet) expect_no_message(eval(expr), class = "qorvan_auto_counts")
})

test_that("odds become log2 scores as published; densitometry is first centred per position", {
  odds <- rbind(c(R = 2, K = 1.5, D = 0.5), c(4, 1, 0.25))
  expect_identical(asScoreMatrix(odds, type = "odds"), log2(odds))
  dens <- rbind(c(R = 200, K = 100, D = 300), c(50, 50, 50))
  expect_equal(asScoreMatrix(dens, type = "densitometry"),
               log2(rbind(c(R = 1, K = 0.5, D = 1.5), c(1, 1, 1))))
  # Rescaling a densitometry matrix changes nothing.
  expect_equal(asScoreMatrix(dens * 7, type = "densitometry"), asScoreMatrix(dens, type = "densitometry"))
  # Finite values far apart: their ratio would underflow to 0 (-Inf), their
  # sum overflow to Inf. On the log scale both are finite.
  far <- rbind(c(R = 1e308, K = 1e-308, P = 1), c(1e308, 1e308, 1e308))
  log_mean <- log2(1e308) - log2(3)
  expect_equal(asScoreMatrix(far, type = "densitometry"),
               rbind(c(R = log2(1e308), K = log2(1e-308), P = 0) - log_mean, 0))
  set.seed(5)
  random <- matrix(exp(rnorm(40, sd = 3)), 4, dimnames = list(NULL, LETTERS[1:10]))
  # Elsewhere the values are those of the direct form, bit for bit.
  expect_identical(asScoreMatrix(random, type = "densitometry"), log2(random / rowMeans(random)))
  for (bad in list(0, -1, NA, Inf)) {
    m <- odds
    m[2, "K"] <- bad
    for (type in c("odds", "densitometry")) {
      expect_error(asScoreMatrix(m, type = type), "position 2, letter \"K\"", fixed = TRUE,
                   class = "qorvan_error")
    }
  }
})

test_that("TFBSTools ICMatrix is refused: information content is not a score", {
  skip_if_not_installed("TFBSTools")
  pfm <- TFBSTools::PFMatrix(ID = "MA0004.1", name = "Arnt", profileMatrix = arnt)
  icm <- TFBSTools::toICM(pfm)
  expect_error(asScoreMatrix(icm), "ICMatrix: its values are information content",
               class = "qorvan_error")
  expect_error(asScoreMatrix(TFBSTools::Matrix(icm)), "neither counts")
})

test_that("`sites`, `pseudocount` and `background` are checked, the background against the matrix's letters", {
  bad_sites <- list(0, -5, NA, Inf, c(1, 2), data.frame(n = 20), "20")
  for (s in bad_sites) {
    expect_error(asScoreMatrix(arnt / 20, sites = s), "`sites` must be a single finite number above 0",
                 fixed = TRUE, class = "qorvan_error")
  }
  expect_error(asScoreMatrix(arnt, pseudocount = Inf), "`pseudocount` must be")
  uniform <- c(A = 0.25, C = 0.25, G = 0.25, T = 0.25)
  aa20 <- stats::setNames(rep(0.05, 20), strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]])
  cases <- list(
    list(c(0.25, 0.25, 0.25, 0.25), "`background` has no names"),
    list(c(a = 0.25, c = 0.25, g = 0.25, t = 0.25), "`background` has no probability for \"A\", \"C\", \"G\", \"T\", which `x` scores (names are case-sensitive)"),
    list(c(A = 0.5, C = 0.25, G = 0.25), "`background` has no probability for \"T\", which `x` scores"),
    list(aa20, "`background` puts 0.8 of its probability on letters `x` does not score (\"D\", \"E\""),
    list(uniform * 0.9, "`background` must sum to 1 (within 1e-6), not 0.9."),
    list(c(A = 1e308, C = 1e308, G = 1e308, T = 1e308), "`background` must sum to 1 (within 1e-6), not Inf."),
    list(c(A = Inf, C = 0.25, G = 0.25, T = 0.25), "\"A\" is Inf"),
    list(c(A = -0.25, C = 0.75, G = 0.25, T = 0.25), "\"A\" is -0.25"),
    list(c(A = 0, C = 0.5, G = 0.25, T = 0.25), "gives the letter \"A\" of `x` probability 0"),
    list("nonsense", "must be a named numeric vector")
  )
  for (case in cases) {
    expect_error(asScoreMatrix(arnt, background = case[[1]]), case[[2]], fixed = TRUE,
                 class = "qorvan_error")
    # Checked also where it is not used.
    expect_error(asScoreMatrix(t(arnt) - 5, type = "weights", background = case[[1]]),
                 class = "qorvan_error")
  }
  # Letters beyond the matrix's are fine at probability 0; sums within 1e-6 are 1.
  expect_equal(counts_scores(arnt, background = c(uniform, N = 0)),
               structure(counts_scores(arnt), background = c(uniform, N = 0)))
  expect_equal(counts_scores(arnt, background = uniform * (1 + 5e-7)),
               structure(counts_scores(arnt), background = uniform))
  expect_error(readMotifs(test_path("fixtures", "two.jaspar"), background = c(A = 0.5, C = 0.25, G = 0.25)),
               "`file` (\"fixtures/two.jaspar\"), matrix \"MA0004.1\"", fixed = TRUE)
})

test_that("readMotifs() reads random matrices back exactly in every format", {
  set.seed(131)
  counts <- random_count_matrices(40)
  expected <- lapply(counts, function(m) log_odds(t(m)))
  jaspar <- motif_file(character(0), ".jaspar")
  write_jaspar(counts, jaspar)
  got <- readMotifs(jaspar)
  expect_identical(names(got), sprintf("ID%d", seq_along(counts)))
  expect_equal(unname(got), expected, ignore_attr = TRUE)

  probs <- lapply(counts, function(m) (m + 1) / rowSums(m + 1))
  nsites <- sample(1:50, length(probs), TRUE)
  meme <- motif_file(character(0), ".meme")
  write_meme(probs, nsites, meme)
  got <- readMotifs(meme)
  expect_equal(unname(got), Map(function(p, n) log_odds(t(p * n)), probs, nsites),
               ignore_attr = TRUE)
  homer <- motif_file(character(0), ".motif")
  write_homer(probs, homer)
  got <- readMotifs(homer, sites = 12)
  expect_equal(unname(got), lapply(probs, function(p) log_odds(t(p * 12))), ignore_attr = TRUE)
  expect_identical(vapply(got, attr, 0, "threshold"), seq_along(probs) + 0.5,
                   ignore_attr = TRUE)

  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  peptide_counts <- random_count_matrices(15, aa)
  for (sep in c("\t", ",")) {
    table <- motif_file(character(0), ".txt")
    write_long_table(peptide_counts, table, sep)
    got <- suppressMessages(readMotifs(table, ignoreCase = TRUE), classes = "qorvan_auto_counts")
    # Letters come in the order they first appear in the table.
    got <- lapply(got, function(m) m[, c(aa, tolower(aa))])
    expect_equal(unname(got), lapply(peptide_counts, function(m) {
      s <- log_odds(t(m))
      colnames(s) <- aa
      cbind(s, `colnames<-`(s, tolower(aa)))
    }))
  }
})

test_that("tables are read in both shapes, with `type` saying what the values are", {
  long <- readMotifs(test_path("fixtures", "kinases.tsv"), type = "odds")
  expect_identical(names(long), c("CK2", "PKA"))
  ck2 <- log2(rbind(c(D = 2.5, E = 2, P = 0.25), c(1, 1, 1), c(4, 3.5, 0.5)))
  expect_equal(long$CK2, ck2)
  expect_equal(long$PKA, log2(rbind(c(D = 0.5, E = 0.5, P = 1.5), c(1, 1, 1))))
  wide_dir <- test_path("fixtures", "kinase-wide")
  wide <- readMotifs(wide_dir, "table", type = "odds")
  expect_identical(wide, long)
  paths <- file.path(wide_dir, c("PKA.csv", "CK2.csv"))
  expect_identical(names(readMotifs(paths, type = "odds")), c("PKA", "CK2"))
  # Odds are not counts or probabilities: "auto" refuses them, naming the matrix.
  expect_error(readMotifs(test_path("fixtures", "kinases.tsv")),
               "matrix \"CK2\" is neither counts", fixed = TRUE)
  expect_equal(readMotifs(test_path("fixtures", "kinases.tsv"), type = "densitometry")$CK2,
               log2(c(D = 2.5, E = 2, P = 0.25, 1, 1, 1, 4, 3.5, 0.5) |> matrix(3, byrow = TRUE,
                    dimnames = list(NULL, c("D", "E", "P"))) |> (\(m) m / rowMeans(m))()))
  expect_error(readMotifs(test_path("fixtures", "two.jaspar"), type = "odds"),
               "`type` is \"odds\", but `file` (\"fixtures/two.jaspar\") (JASPAR) holds counts",
               fixed = TRUE)
})

test_that("format = \"auto\" detects every format and names what it detected in errors", {
  for (f in c("two.jaspar", "odd.jaspar", "raw.pfm", "two.meme", "two.motif", "kinases.tsv")) {
    path <- test_path("fixtures", f)
    format <- switch(tools::file_ext(f), motif = "homer", pfm = "jaspar", tsv = "table",
                     tools::file_ext(f))
    type <- if (format == "table") "odds" else "auto"
    expect_identical(readMotifs(path, type = type), readMotifs(path, format, type = type))
  }
  bad <- motif_file(c("MEME version 4", "MOTIF x", "letter-probability matrix: w= 1", "1 0 0"))
  expect_error(readMotifs(bad), "(read as MEME, detected from the content with format = \"auto\")",
               fixed = TRUE, class = "qorvan_motif_file_error")
  expect_error(readMotifs(bad, "meme"), "(read as MEME, as format = \"meme\" asks)",
               fixed = TRUE, class = "qorvan_motif_file_error")
  expect_error(readMotifs(motif_file(c("hello", "world"))),
               "cannot tell its format from its content (line 1 is \"hello\")", fixed = TRUE)
  expect_error(readMotifs(motif_file(character(0))), "(it is empty)", fixed = TRUE)
  dir <- tempfile()
  dir.create(dir)
  expect_error(readMotifs(dir), sprintf("`file` (\"%s\") is a directory", dir), fixed = TRUE,
               class = "qorvan_error")
  expect_error(readMotifs(dir, "table"), "is a directory with no files")
  expect_error(readMotifs(c(bad, bad), "meme"), "must be one path for format = \"meme\"")
  expect_error(readMotifs(rep(test_path("fixtures", "two.jaspar"), 2)),
               "`file[1]` (\"fixtures/two.jaspar\") and `file[2]` (\"fixtures/two.jaspar\") both hold a matrix named \"MA0004.1\"",
               fixed = TRUE)
})

test_that("half-read and malformed files are refused, naming the file, the line and what was expected", {
  meme_head <- c("MEME version 4", "")
  cases <- data.frame(format = character(0), text = character(0), expected = character(0))
  add <- function(format, lines, expected) {
    cases[nrow(cases) + 1, ] <<- list(format, paste(lines, collapse = "\n"), expected)
  }
  # MEME: the second MOTIF line missing, with or without its matrix line.
  add("meme", c(meme_head, "MOTIF a", "letter-probability matrix: alength= 4 w= 1",
                "1 0 0 0", "0 1 0 0", "0 0 1 0"),
      "line 6: expected \"MOTIF\" or the end of the file after the 1 rows (w= 1) of motif \"a\"")
  add("meme", c(meme_head, "MOTIF a", "letter-probability matrix: w= 1", "1 0 0 0",
                "letter-probability matrix: w= 1", "0 1 0 0"),
      "line 6: expected a \"MOTIF <name>\" line before this letter-probability matrix (motif \"a\" has one already)")
  add("meme", c(meme_head, "letter-probability matrix: w= 1", "1 0 0 0"),
      "line 3: expected a \"MOTIF <name>\" line before the letter-probability matrix")
  add("meme", c(meme_head, "MOTIF a", "letter-probability matrix: w= 1 nsites= 0", "1 0 0 0"),
      "line 4: expected a number above 0 after \"nsites=\"")
  add("meme", c(meme_head, "MOTIF a", "letter-probability matrix: w= 1 nsites= -3", "1 0 0 0"),
      "line 4: expected a number above 0 after \"nsites=\"")
  add("meme", c(meme_head, "MOTIF a", "letter-probability matrix: w= 1 nsites= many", "1 0 0 0"),
      "line 4: expected a number above 0 after \"nsites=\"")
  add("meme", c(meme_head, "MOTIF a", "letter-probability matrix: w= two", "1 0 0 0"),
      "line 4: expected a whole number above 0 after \"w=\"")
  add("meme", c(meme_head, "MOTIF a", "letter-probability matrix: alength= 4x w= 1", "1 0 0 0"),
      "line 4: expected a whole number above 0 after \"alength=\"")
  add("meme", c(meme_head, "Background letter frequencies", "A 0.3 C 0.2 G 0.2 T x",
                "MOTIF a", "letter-probability matrix: w= 1", "1 0 0 0"),
      "line 4: expected letter and probability pairs for the 4 letters of the alphabet")
  add("meme", c(meme_head, "Background letter frequencies", "A 0.3 C 0.2 G 0.2",
                "MOTIF a", "letter-probability matrix: w= 1", "1 0 0 0"),
      "line 5: expected letter and probability pairs for the 4 letters of the alphabet")
  add("meme", c(meme_head, "Background letter frequencies", "A 0.5 C 0.2 G 0.2 T 0.3",
                "MOTIF a", "letter-probability matrix: w= 1", "1 0 0 0"),
      "line 4: expected background probabilities summing to 1 (within 0.01), not to 1.2")
  add("meme", c(meme_head, "MOTIF a", "letter-probability matrix: w= 1", "0x1F 0 0 0"),
      "line 5: expected a row of 4 probabilities, found \"0x1F 0 0 0\"; \"0x1F\" is not a plain finite decimal number")
  add("meme", c(meme_head, "MOTIF a", "letter-probability matrix: w= 1", "0.5 0.2 0.2 0.2"),
      "line 5: expected a row of 4 probabilities, 0 or more, summing to 1 (within 0.01)")
  # HOMER: the second header missing; the consensus tells the width.
  add("homer", c(">AC\ta\t5", "1 0 0 0", "0 1 0 0", "0 0 1 0", "0 0 0 1"),
      "line 4: expected a header line starting with \">\" after the 2 positions of motif \"a\" (one per letter of its consensus \"AC\")")
  add("homer", c(">ACG\ta\t5", "1 0 0 0", ">A\tb\t5", "1 0 0 0"),
      "line 3: expected position lines for motif \"a\": 3, one per letter of its consensus \"ACG\"")
  add("homer", c(">A\ta\t0x1F", "1 0 0 0"), "line 1: expected a number (the log-odds threshold) in the third field")
  # JASPAR: infinite, hexadecimal and negative counts.
  add("jaspar", c(">M1", "A [1 1e999]", "C [1 2]", "G [1 2]", "T [1 2]"),
      "line 2: expected a letter line such as \"A [ 4 19 0 ]\", found \"A [1 1e999]\"; \"1e999\" is not a plain finite decimal number")
  add("jaspar", c(">M1", "A [1 2]", "C [1 0x1F]", "G [1 2]", "T [1 2]"), "line 3: expected a letter line")
  add("jaspar", c(">M1", "A [1 2]", "C [1 Inf]", "G [1 2]", "T [1 2]"), "line 3: expected a letter line such as \"A [ 4 19 0 ]\", found \"C [1 Inf]\"; \"Inf\" is not a plain finite decimal")
  add("jaspar", c(">M1", "A [1 2]", "C [1 -2]", "G [1 2]", "T [1 2]"), "line 3: expected counts of 0 or more")
  add("jaspar", c(">M1", "A [1 2]", "C [1 2]", "G [1 2]", "T [1 2]", "A [1 2]"),
      "line 6: expected a header line starting with \">\" (a motif has four letter lines: A, C, G, T)")
  add("jaspar", c(">M1", "A [1 2]", "C [1 2]", "G [1 2]", "T [1 2]", ">M1", "A [1 2]", "C [1 2]", "G [1 2]", "T [1 2]"),
      "line 6: expected a new matrix ID (\"M1\" came before)")
  # Tables, long and wide.
  add("table", c("matrix\tposition\tletter\tvalue", "K\t1\tA\t1", "K\t1\tC"),
      "line 3: expected 4 fields separated by tabs, as in the header")
  add("table", c("matrix,position,letter,value", "K,1.5,A,1"),
      "line 2: expected a whole number in the column \"position\"")
  add("table", c("matrix,position,letter,value", "K,1,Ala,1"),
      "line 2: expected a single letter (not a digit) in the column \"letter\"")
  add("table", c("matrix,position,letter,value", "K,1,A,NA"),
      "line 2: expected a plain finite decimal number (such as 12 or 0.25) in the column \"value\"")
  add("table", c("matrix,position,letter,value", "K,1,A,1", "K,1,A,2"),
      "line 3: expected one row per matrix, position and letter (line 2 has matrix \"K\", position 1, letter \"A\" too)")
  add("table", c("matrix,position,letter,value", "K,1,A,1", "K,3,A,2"),
      "line 2: expected every position of matrix \"K\" from 1 to 3 (position 2 has no values)")
  add("table", c("matrix,position,letter,value", "K,1,A,1", "K,1,C,1", "K,2,A,2"),
      "line 2: expected a value for every position and letter of matrix \"K\" (none for position 2, letter \"C\")")
  add("table", c("matrix;position;letter;value", "K;1;A;1"),
      "line 1: expected a header line with fields separated by tabs or commas")
  add("table", c("pos,A,CC", "1,1,2"), "line 1: expected a header of distinct single letters")
  add("table", c("pos,A,C", "1,1,2", "3,1,2"), "line 3: expected position 2, after 1")
  add("table", c("A,C", "1,0x1F"), "line 2: expected 2 values, one per letter of the header, found \"1,0x1F\"; \"0x1F\" is not")
  add("table", c("A,C", "1,"), "line 2: expected 2 values, one per letter of the header")
  add("table", c("A,C"), "line 2: expected rows of values after the header, found \"the end of the file\"")
  for (i in seq_len(nrow(cases))) {
    path <- motif_file(strsplit(cases$text[i], "\n")[[1]])
    type <- if (cases$format[i] == "table") "weights" else "auto"
    err <- expect_error(readMotifs(path, cases$format[i], type = type),
                        class = "qorvan_motif_file_error")
    expect_match(conditionMessage(err), sprintf("`file` (\"%s\"), %s", path, cases$expected[i]),
                 fixed = TRUE)
    # "auto" finds the same fault (a header split by ";" is no format it knows).
    if (!grepl(";", cases$text[i])) {
      expect_error(readMotifs(path, type = type), cases$expected[i], fixed = TRUE)
    }
  }
})

test_that("matrices keep the counts or probabilities they were made of, and score as before", {
  fixtures <- test_path("fixtures")
  extdata <- system.file("extdata", package = "QORVAN")
  # The same readMotifs() calls as those whose results scores-before.rds
  # holds, written by the package before the matrices kept their sources.
  cases <- list(
    jaspar = list(file.path(extdata, "motifs.jaspar")),
    jaspar_case = list(file.path(extdata, "motifs.jaspar"), ignoreCase = TRUE, pseudocount = 0.1),
    jaspar_bg = list(file.path(fixtures, "two.jaspar"),
                     background = c(A = 0.4, C = 0.1, G = 0.1, T = 0.4)),
    pfm = list(file.path(fixtures, "raw.pfm")),
    meme = list(file.path(fixtures, "two.meme")),
    meme_sites = list(file.path(fixtures, "two.meme"), sites = 7, pseudocount = 0.5),
    homer = list(file.path(fixtures, "two.motif")),
    homer_case = list(file.path(fixtures, "two.motif"), sites = 50, ignoreCase = TRUE),
    table_odds = list(file.path(fixtures, "kinases.tsv"), type = "odds"),
    table_tata = list(file.path(extdata, "tata_motif.csv"), type = "weights")
  )
  before <- readRDS(file.path(fixtures, "scores-before.rds"))
  expect_identical(names(before), names(cases))
  sources <- list(jaspar = "counts", jaspar_case = "counts", jaspar_bg = "counts",
                  pfm = "counts", meme = "probabilities", meme_sites = "probabilities",
                  homer = "probabilities", homer_case = "probabilities",
                  table_odds = NULL, table_tata = NULL)
  for (name in names(cases)) {
    got <- suppressMessages(do.call(readMotifs, cases[[name]]))
    expect_identical(lapply(got, function(m) unclass(drop_sources(m))), lapply(before[[name]], unclass),
                     info = name)
    kept <- lapply(got, function(m) intersect(c("counts", "probabilities", "sites"),
                                              names(attributes(m))))
    want <- switch(sources[[name]] %||% "none", counts = "counts",
                   probabilities = c("probabilities", "sites"), none = character(0))
    expect_identical(unname(kept), rep(list(want), length(got)), info = name)
  }

  # The values are those of the file, positions x letters, without the
  # lowercase copies of ignoreCase.
  jaspar <- readMotifs(file.path(fixtures, "two.jaspar"), ignoreCase = TRUE)
  arnt <- rbind(A = c(4, 19, 0, 0, 0, 0), C = c(16, 0, 20, 0, 0, 0),
                G = c(0, 1, 0, 20, 0, 20), T = c(0, 0, 0, 0, 20, 0))
  expect_identical(attr(jaspar[["MA0004.1"]], "counts"), `dimnames<-`(t(arnt), list(NULL, rownames(arnt))))
  meme <- readMotifs(file.path(fixtures, "two.meme"), sites = 7)
  expect_identical(attr(meme$first, "probabilities"),
                   matrix(c(0.7, 0, 0.25, 0.1, 0.5, 0.25, 0.1, 0.5, 0.25, 0.1, 0, 0.25), 3,
                          dimnames = list(NULL, c("A", "C", "G", "T"))))
  # nsites where the file has it, else `sites`.
  expect_identical(c(attr(meme$first, "sites"), attr(meme$second, "sites")), c(10, 7))
  homer <- readMotifs(file.path(fixtures, "two.motif"), sites = 12)
  expect_identical(attr(homer[["TATA-box"]], "probabilities")[2, ], c(A = 0.7, C = 0.1, G = 0.1, T = 0.1))
  expect_identical(attr(homer[["TATA-box"]], "sites"), 12)

  # asScoreMatrix() keeps them the same way; what it keeps gives back the
  # very same weights.
  counts <- asScoreMatrix(arnt, background = c(A = 0.3, C = 0.2, G = 0.2, T = 0.3))
  expect_identical(attr(counts, "counts"), attr(jaspar[["MA0004.1"]], "counts"))
  again <- asScoreMatrix(attr(counts, "counts"), background = attr(counts, "background"))
  expect_identical(again, counts)
  probs <- asScoreMatrix(arnt / 20, sites = 9)
  expect_identical(attr(probs, "probabilities"),
                   `dimnames<-`(t(arnt / 20), list(NULL, rownames(arnt))))
  expect_identical(attr(probs, "sites"), 9)
  for (type in c("weights", "odds")) {
    kept <- asScoreMatrix(arnt + 1, type = type)
    expect_null(attr(kept, "counts"))
    expect_null(attr(kept, "probabilities"))
  }
})

test_that("every door scores a matrix the same with or without what it keeps", {
  set.seed(141)
  motifs <- readMotifs(system.file("extdata", "motifs.jaspar", package = "QORVAN"))
  motifs$meme <- readMotifs(test_path("fixtures", "two.meme"))$first
  bare <- lapply(motifs, drop_sources)
  seqs <- vapply(1:20, function(i) paste(sample(c("A", "C", "G", "T", "a", "N"), 60, TRUE),
                                         collapse = ""), "")
  names(seqs) <- paste0("s", seq_along(seqs))
  expect_identical(
    scoreMatrices(motifs, seqs, strand = "both", pvalues = TRUE, ignoreCase = TRUE,
                  warnUnscored = FALSE),
    scoreMatrices(bare, seqs, strand = "both", pvalues = TRUE, ignoreCase = TRUE,
                  warnUnscored = FALSE))
  expect_identical(findHits(motifs, seqs, maxP = 0.05, warnUnscored = FALSE),
                   findHits(bare, seqs, maxP = 0.05, warnUnscored = FALSE))
  expect_identical(scoreDistribution(motifs$MA0004.1), scoreDistribution(bare$MA0004.1))
  # The library every scan is built from, hence its tasks and their
  # fingerprints, is the same.
  expect_identical(QORVAN:::prepare_library(motifs, "m", TRUE, FALSE, NULL),
                   QORVAN:::prepare_library(bare, "m", TRUE, FALSE, NULL))
})
