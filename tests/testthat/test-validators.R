# The validators of the objects the package takes back: a Markov background,
# a score distribution and a reference whose elements were removed, retyped
# or changed are refused at every door with a qorvan_error naming the object
# and the element; markovBackground()'s own faults (a pseudocount that
# overflows, a chunkBases that recycles, RNA text) and its chunked counting
# of a FASTA file.

acgt <- c("A", "C", "G", "T")

# A tampered object is refused with a qorvan_error whose message holds each
# of `fragments`, raised with the call of the door, and without a warning.
expect_refused <- function(expr, fragments, label) {
  expr <- substitute(expr)
  warnings <- character(0)
  err <- tryCatch(withCallingHandlers(eval(expr, parent.frame()), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = identity)
  expect_s3_class(err, "qorvan_error")
  for (fragment in fragments) {
    expect_true(grepl(fragment, conditionMessage(err), fixed = TRUE),
                label = sprintf("%s: %s", label, conditionMessage(err)))
  }
  expect_identical(deparse(conditionCall(err)[[1]]), deparse(expr[[1]]), label = label)
  expect_identical(warnings, character(0), label = label)
}

chain_seqs <- function(seed) {
  set.seed(seed)
  vapply(1:4, function(i) paste(sample(acgt, 80, TRUE, prob = c(0.4, 0.1, 0.2, 0.3)),
                                collapse = ""), "")
}

test_that("a tampered Markov background is refused by name at every door", {
  skip_if_not_installed("Biostrings")
  m <- rbind(c(A = 0, C = 2, G = 0, T = 1), c(0, 0, 2, 1), c(0.5, 2, 0, 0))
  seqs <- chain_seqs(1)
  bg <- markovBackground(seqs, order = 1L)
  tamper <- function(f) {
    x <- bg
    f(x)
  }
  cases <- list(
    list(function(x) { x$transition[1, ] <- c(1, 1, 1, 1); x },
         "row \"A\" of its `transition` sums to 4, not 1"),
    list(function(x) { x$stationary <- NULL; x }, "its element `stationary` is missing"),
    list(function(x) { x$transition[2, 3] <- NaN; x },
         "row \"C\" of its `transition` gives \"G\" the chance NaN"),
    list(function(x) { x$transition[1, ] <- c(1.5, -0.5, 0, 0); x },
         "gives \"C\" the chance -0.5"),
    list(function(x) { x$stationary <- x$stationary * 2; x },
         "its `stationary` chances sum to 2, not 1"),
    list(function(x) { x$stationary[2] <- Inf; x }, "its `stationary` chance of \"C\" is Inf"),
    list(function(x) { names(x$stationary) <- NULL; x },
         "its `stationary` does not hold 4 chances named by the contexts"),
    list(function(x) { x$transition <- x$transition[, 4:1]; x },
         "its `transition` is not 4 x 4"),
    list(function(x) { x$transition <- x$transition[-1, ]; x },
         "its `transition` is not 4 x 4"),
    list(function(x) { x$transition <- as.vector(x$transition); x },
         "its element `transition` must be a numeric matrix"),
    list(function(x) { x$order <- 2L; x }, "its `counts` are not named by the 64 words"),
    list(function(x) { x$order <- 9; x },
         "its element `order` must be a whole number from 0 to 5, not 9"),
    list(function(x) { x$order <- "1"; x }, "its element `order` must be a whole number"),
    list(function(x) { x$letters <- c("A", "C", "G", "X"); x }, "its element `letters` must be"),
    list(function(x) { x$counts[3] <- -1; x }, "its count of \"AG\" is -1"),
    list(function(x) { x$counts <- as.list(x$counts); x },
         "its element `counts` must be a numeric vector"),
    list(function(x) { x$pseudocount <- NA; x }, "its element `pseudocount` must be a finite number"),
    list(function(x) { x$counts[] <- 0; x }, "sum to 0, not a finite number above 0"),
    # Letter chances of their own, but not those of the chain.
    list(function(x) { x$frequencies <- c(A = 0.7, C = 0.1, G = 0.1, T = 0.1); x },
         "its `frequencies` give \"A\" the chance 0.7, its chain"),
    list(function(x) { x$frequencies <- rev(x$frequencies); x },
         "its `frequencies` are not named \"A\", \"C\", \"G\", \"T\""),
    list(function(x) structure("ACGT", class = "qorvan_markov_background"),
         "is not a Markov background as markovBackground() makes it: it is a character")
  )
  lib <- list(m = m)
  for (cs in cases) {
    bad <- cs[[1]](bg)
    label <- cs[[2]]
    want <- c("`background` is not a Markov background", cs[[2]])
    expect_refused(scoreDistribution(m, background = bad), want, label)
    expect_refused(scoreMatrices(lib, seqs, pvalues = TRUE, background = bad), want, label)
    expect_refused(findHits(lib, seqs, maxP = 0.01, background = bad), want, label)
    # As the background a matrix carries.
    carried <- m
    attr(carried, "background") <- bad
    expect_refused(scoreDistribution(carried), c("the background of `matrix`", cs[[2]]), label)
  }
  # The sweep's case: no p-value above 1 comes out.
  bad <- cases[[1]][[1]](bg)
  expect_error(scorePvalue(scoreDistribution(m, background = bad), -Inf), class = "qorvan_error")
})

test_that("markovBackground() refuses a pseudocount or chunkBases it cannot use", {
  skip_if_not_installed("Biostrings")
  seqs <- "ACGTTGCAAC"
  cases <- list(
    list(quote(markovBackground(seqs, order = 0L, pseudocount = 1e308)),
         "`pseudocount` must be at most 2.25e+307 at order 0"),
    list(quote(markovBackground(seqs, order = 1L, pseudocount = 1e308)),
         "`pseudocount` must be at most 5.62e+306 at order 1 (it is added to each of the 16 words"),
    list(quote(markovBackground(seqs, pseudocount = Inf)), "`pseudocount` must be a single finite number"),
    list(quote(markovBackground(seqs, pseudocount = NA)), "`pseudocount` must be a single finite number"),
    list(quote(markovBackground(seqs, pseudocount = "1")), "`pseudocount` must be a single finite number"),
    list(quote(markovBackground(seqs, pseudocount = c(1, 2))), "`pseudocount` must be a single finite number"),
    list(quote(markovBackground(seqs, chunkBases = matrix(1))),
         "`chunkBases` must be a single number from 1 to 1,073,741,824 (bases per chunk), not a 1 x 1 matrix."),
    list(quote(markovBackground(seqs, chunkBases = structure(5, class = "bases"))),
         "`chunkBases` must be a single number from 1"),
    list(quote(markovBackground(seqs, chunkBases = 0)), "`chunkBases` must be a single number"),
    list(quote(markovBackground(seqs, chunkBases = c(5, 6))), "`chunkBases` must be a single number")
  )
  for (cs in cases) {
    expr <- cs[[1]]
    eval(bquote(expect_refused(.(expr), .(cs[[2]]), .(deparse(expr)))))
  }
  # The largest pseudocount allowed still gives proper chances, every one of
  # them almost equal.
  for (k in 0:2) {
    most <- .Machine$double.xmax / 2 / 4^(k + 1)
    bg <- markovBackground(seqs, order = k, pseudocount = most)
    expect_equal(unname(bg$frequencies), rep(0.25, 4))
    expect_equal(unname(rowSums(bg$transition)), rep(1, 4^k))
    expect_equal(sum(bg$stationary), 1)
  }
})

test_that("a FASTA file counted in chunks of 1 to 10 bases gives the chain of the whole text", {
  skip_if_not_installed("Biostrings")
  skip_if_not_installed("Rsamtools")
  set.seed(5)
  letters_in <- c(acgt, "a", "c", "g", "t", "N")
  seqs <- c(one = paste(sample(letters_in, 37, TRUE), collapse = ""), two = "ACG",
            three = paste(sample(acgt, 23, TRUE), collapse = ""), four = "T",
            five = "NNNNNNNNNNNNACGT")
  fa <- Rsamtools::FaFile(indexed_fasta(seqs, width = 7))
  for (k in 0:2) {
    whole <- markovBackground(seqs, order = k)
    for (chunk in 1:10) {
      chunked <- markovBackground(fa, order = k, chunkBases = chunk)
      expect_identical(chunked, whole, label = sprintf("order %d, chunkBases %d", k, chunk))
    }
  }
})

test_that("RNA is counted with U as its own letter, words named with U", {
  skip_if_not_installed("Biostrings")
  dna <- chain_seqs(2)
  rna <- chartr("T", "U", dna)
  to_u <- function(x) chartr("T", "U", x)
  m <- rbind(c(A = 0, C = 2, G = 0, T = 1), c(0, 0, 2, 1), c(0.5, 2, 0, 0))
  m_rna <- m
  colnames(m_rna) <- to_u(colnames(m))
  for (k in 0:2) {
    chain <- markovBackground(dna, order = k)
    # The DNA chain with U for T in every name.
    expected <- chain
    expected$letters <- to_u(chain$letters)
    names(expected$counts) <- to_u(names(chain$counts))
    dimnames(expected$transition) <- lapply(dimnames(chain$transition), to_u)
    names(expected$stationary) <- to_u(names(chain$stationary))
    names(expected$frequencies) <- to_u(names(chain$frequencies))
    for (input in list(Biostrings::RNAStringSet(rna), rna, tolower(rna))) {
      expect_identical(markovBackground(input, order = k), expected)
    }
    rna_chain <- markovBackground(Biostrings::RNAStringSet(rna), order = k)
    # An RNA matrix under the RNA chain scores as the DNA matrix under the DNA
    # chain, on either strand (A pairs with U).
    s <- c(-Inf, 0.5, 2, 3.5, 5)
    expect_identical(scorePvalue(scoreDistribution(m_rna, rna_chain), s),
                     scorePvalue(scoreDistribution(m, chain), s))
    by_rna <- findHits(list(m = m_rna), rna, minScore = 3, background = rna_chain)
    by_dna <- findHits(list(m = m), dna, minScore = 3, background = chain)
    expect_identical(by_rna$pFrame, by_dna$pFrame)
    expect_identical(by_rna$strand, by_dna$strand)
    # A chain of A, C, G, U has no chance for T.
    expect_error(scoreDistribution(m, rna_chain), "no probability for \"T\"",
                 class = "qorvan_error")
  }
  expect_snapshot(print(markovBackground(Biostrings::RNAStringSet(rna), order = 1L)))
  # Text with both T and U is DNA: a word with U is not counted.
  mixed <- markovBackground(c("ACGT", "ACGU"), order = 0L)
  expect_identical(mixed$counts, c(A = 2, C = 2, G = 2, T = 1))
})

test_that("a tampered distribution is refused by name wherever it is read", {
  # Every frame enumerated, and a grid below a cut.
  set.seed(9)
  mats <- list(acgt_matrix(), matrix(round(rnorm(48), 2), 12, 4, dimnames = list(NULL, acgt)))
  dists <- lapply(mats, scoreDistribution)
  expect_identical(dists[[1]]$cut, -Inf)
  expect_gt(length(dists[[2]]$grid$table), 100)
  expect_gt(length(dists[[2]]$above$breaks), 2)
  cases <- list(
    list(function(x) { x$grid <- NULL; x }, "its element `grid` is missing"),
    list(function(x) { x$grid <- 1; x }, "its element `grid` must be a list, not a double"),
    list(function(x) { x$grid$table <- NULL; x }, "its element `grid$table` is missing"),
    list(function(x) { x$grid$table <- x$grid$table * 20; x },
         "its element `grid$table` must be probabilities in [0, 1], without NA, not"),
    list(function(x) { x$grid$table[2] <- NA; x }, "`grid$table` must be probabilities"),
    list(function(x) { x$grid$table <- as.character(x$grid$table); x },
         "`grid$table` must be probabilities in [0, 1], without NA, not a character"),
    list(function(x) { x$grid$inverse <- -1; x },
         "its element `grid$inverse` must be a finite number, 0 or more, not -1"),
    list(function(x) { x$above$breaks <- rev(x$above$breaks); x },
         "its element `above$breaks` must be ascending scores"),
    list(function(x) { x$above$table <- x$above$table[-1]; x },
         "its element `above$table` holds"),
    list(function(x) { x$above$table[3] <- 4; x }, "`above$table` holds chances outside [0, 1]"),
    list(function(x) { x$p_excluded <- -15.21; x },
         "its element `p_excluded` must be a probability in [0, 1], not -15.21"),
    list(function(x) { x$cut <- "1"; x }, "its element `cut` must be a number, not a character"),
    list(function(x) { x$source <- NULL; x }, "its element `source` is missing"),
    list(function(x) { x$background_from <- "elsewhere"; x },
         "its element `background_from` must be \"background\", \"matrix\" or \"uniform\""),
    list(function(x) { x$background <- NULL; x }, "its element `background` is missing")
  )
  for (k in seq_along(mats)) {
    for (cs in cases) {
      bad <- cs[[1]](dists[[k]])
      label <- sprintf("%d: %s", k, cs[[2]])
      expect_refused(scorePvalue(bad, 3), c("`x` is not a distribution", cs[[2]]), label)
      expect_refused(scoreThreshold(bad, 0.1), c("`distribution` is not a distribution", cs[[2]]),
                     label)
      expect_refused(scoreMatrices(list(m = mats[[k]]), strrep("ACGT", 5), pvalues = TRUE,
                                   distributions = list(m = bad)),
                     c("`distributions[[\"m\"]]` is not a distribution", cs[[2]]), label)
      expect_refused(plot(bad), c("`x` is not a distribution", cs[[2]]), label)
    }
    # Kept and read back, it reads as before.
    d <- dists[[k]]
    s <- c(-Inf, seq(d$range[1], d$range[2], length.out = 50))
    expect_identical(scorePvalue(unserialize(serialize(d, NULL)), s), scorePvalue(d, s))
  }
  expect_refused(scorePvalue(list(), 3), "`x` must be a distribution from scoreDistribution(), not a list.",
                 "not a distribution")
})

test_that("a tampered reference is refused by name", {
  lib <- list(one = acgt_matrix(), two = acgt_matrix()[, 4:1])
  colnames(lib$two) <- acgt
  set.seed(8)
  ref <- scoreReference(lib, random_seqs(40, acgt, lengths = 2:6))
  query <- c(a = "AC", b = "GT")
  cases <- list(
    list(function(x) { x$settings <- NULL; x }, "`reference` was made by an earlier version"),
    list(function(x) { x$settings$strand <- NULL; x }, "its element `settings$strand` is missing"),
    list(function(x) { x$scores <- NULL; x }, "its element `scores` is missing"),
    list(function(x) { x$scores <- unname(x$scores); x },
         "its element `scores` must be a named list of sorted scores"),
    list(function(x) { x$scores$one <- rev(x$scores$one); x },
         "its scores of \"one\" are not numbers in ascending order without NA"),
    list(function(x) { x$scores$two[1] <- NA; x }, "its scores of \"two\" are not numbers"),
    list(function(x) { x$scores$one <- as.character(x$scores$one); x }, "its scores of \"one\""),
    list(function(x) { x$scores <- x$scores[2:1]; x },
         "its elements `scores` and `matrices` do not name the same matrices"),
    list(function(x) { x$matrices <- NULL; x }, "its element `matrices` is missing"),
    list(function(x) structure(list(), class = "qorvan_reference"),
         "`reference` was made by an earlier version"),
    list(function(x) unclass(x), "`reference` must come from scoreReference(), not a list.")
  )
  for (cs in cases) {
    bad <- cs[[1]](ref)
    expect_refused(scoreMatrices(lib, query, reference = bad), cs[[2]], cs[[2]])
  }
  expect_silent(scoreMatrices(lib, query, reference = unserialize(serialize(ref, NULL))))
})
