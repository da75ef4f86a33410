# Markov backgrounds: the counts against oligonucleotideFrequency(), the
# p-values against every frame with its chance along the chain written out,
# calibration on frames drawn from the chain, order 0 against the letter
# background, and the strands of findHits().

acgt <- c("A", "C", "G", "T")

# A sequence with CpG depleted, whose order-1 and order-2
# chains differ clearly from its letter frequencies.
chain_text <- function(n, seed) {
  set.seed(seed)
  s <- paste(sample(acgt, n, TRUE, prob = c(0.3, 0.2, 0.2, 0.3)), collapse = "")
  gsub("CG", "CA", s)
}

# The chance of each frame along the chain, written out with the names of
# the contexts: the first `order` letters from the stationary chances, each
# later letter given the `order` letters before it.
chain_chance <- function(frames, bg) {
  k <- bg$order
  n <- nchar(frames[1])
  first <- min(k, n)
  start <- tapply(bg$stationary, substr(names(bg$stationary), 1, first), sum)
  chance <- unname(start[substr(frames, 1, first)])
  for (i in seq_len(n - first) + first) {
    chance <- chance * bg$transition[cbind(substr(frames, i - k, i - 1), substr(frames, i, i))]
  }
  chance
}

every_chain_frame <- function(m, bg) {
  index <- expand.grid(rep(list(acgt), nrow(m)), stringsAsFactors = FALSE)
  frames <- do.call(paste0, index)
  list(score = scoreSequence(m, frames)$score, chance = chain_chance(frames, bg))
}

# Frames drawn from the chain, started from its stationary distribution.
draw_frames <- function(bg, count, n) {
  k <- bg$order
  context <- sample(names(bg$stationary), count, TRUE, prob = bg$stationary)
  frames <- context
  cum <- t(apply(bg$transition, 1, cumsum))
  for (i in seq_len(n - k)) {
    from <- substr(frames, nchar(frames) - k + 1, nchar(frames))
    u <- stats::runif(count)
    frames <- paste0(frames, acgt[1 + rowSums(u > cum[from, 1:3, drop = FALSE])])
  }
  substr(frames, 1, n)
}

test_that("words are counted as oligonucleotideFrequency() counts them, case folded", {
  skip_if_not_installed("Biostrings")
  seqs <- c(one = "ACGTTacgtNNACGGX-TTAC", two = "gattaca", three = "", four = "A")
  by_hand <- Biostrings::DNAStringSet(gsub("[^ACGT]", "N", toupper(seqs)))
  for (k in 0:2) {
    bg <- markovBackground(seqs, order = k)
    expected <- Biostrings::oligonucleotideFrequency(by_hand, k + 1L, simplify.as = "collapsed")
    expect_identical(bg$counts, stats::setNames(as.double(expected), names(expected)))
    expect_identical(markovBackground(Biostrings::BStringSet(seqs), order = k)$counts,
                     bg$counts)
    counted <- matrix(bg$counts, 4^k, 4, byrow = TRUE)
    expect_equal(unname(bg$transition[rowSums(counted) > 0, ]),
                 (counted / rowSums(counted))[rowSums(counted) > 0, ])
    expect_equal(sum(bg$stationary), 1)
    if (k) expect_equal(QORVAN:::markov_step(bg$stationary, bg$transition),
                        unname(bg$stationary))
  }
  with_pseudo <- markovBackground(seqs, order = 1L, pseudocount = 0.5)
  expect_identical(with_pseudo$counts, markovBackground(seqs, order = 1L)$counts)
  after_t <- with_pseudo$counts[c("TA", "TC", "TG", "TT")] + 0.5
  expect_equal(unname(with_pseudo$transition["T", ]), unname(after_t / sum(after_t)))
  expect_snapshot(print(markovBackground(seqs, order = 2L, pseudocount = 1)))
})

test_that("a FASTA file is counted in overlapping chunks, every word once", {
  skip_if_not_installed("Biostrings")
  skip_if_not_installed("Rsamtools")
  seqs <- c(chr1 = chain_text(300, 1), chr2 = "ACGTNACGT", chr3 = chain_text(77, 2))
  fa <- Rsamtools::FaFile(indexed_fasta(seqs))
  whole <- markovBackground(seqs, order = 2L)
  expect_identical(markovBackground(fa, order = 2L, chunkBases = 100)$counts, whole$counts)
  expect_identical(markovBackground(fa, order = 2L, chunkBases = 7)$counts, whole$counts)
})

test_that("the minus strand's chain is that of the reverse complement", {
  skip_if_not_installed("Biostrings")
  seqs <- c(chain_text(2000, 3), "ACGGGT")
  rc <- as.character(Biostrings::reverseComplement(Biostrings::DNAStringSet(seqs)))
  for (k in 0:2) {
    flipped <- QORVAN:::markov_reverse_complement(markovBackground(seqs, order = k))
    expect_equal(flipped, markovBackground(rc, order = k))
    both <- markovBackground(c(seqs, rc), order = k)
    expect_equal(QORVAN:::markov_reverse_complement(both), both)
  }
})

test_that("order-k p-values meet the accuracy target against every frame", {
  skip_if_not_installed("Biostrings")
  set.seed(23)
  text <- chain_text(20000, 4)
  llr <- function(p) log2((p * 20 + 0.25) / 21 / 0.25)
  tied <- matrix(rnorm(32), 8, 4, dimnames = list(NULL, acgt))
  tied[3:5, ] <- 0
  tied[1, "C"] <- tied[1, "A"]
  tied[7, "T"] <- tied[7, "G"]
  # `target`: whether the accuracy target applies (weights that are not on a
  # coarse grid, where scores tie within the single-precision error); the
  # stated bracket holds for all.
  cases <- list(
    list(m = matrix(rnorm(32), 8, 4, dimnames = list(NULL, acgt)), order = 1L, target = TRUE),
    list(m = llr(random_probabilities(8, acgt)), order = 2L, target = TRUE),
    list(m = random_probabilities(8, acgt), order = 2L, target = TRUE),
    list(m = matrix(round(rnorm(24), 1), 6, 4, dimnames = list(NULL, acgt)), order = 1L,
         target = FALSE),
    list(m = matrix(rnorm(8), 2, 4, dimnames = list(NULL, acgt)), order = 2L, target = TRUE),
    list(m = matrix(rnorm(4), 1, 4, dimnames = list(NULL, acgt)), order = 2L, target = TRUE),
    # Letters that tie at a row (spacer rows, a tied pair) are enumerated as
    # classes: the far tail must still be exact along the chain.
    list(m = tied, order = 1L, target = FALSE),
    list(m = tied, order = 2L, target = FALSE)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    bg <- markovBackground(text, order = cs$order, pseudocount = 1)
    frames <- every_chain_frame(cs$m, bg)
    expect_equal(sum(frames$chance), 1)
    d <- scoreDistribution(cs$m, background = bg)
    s <- c(unique(frames$score), tilted_scores(cs$m, 100))
    exact <- frame_tail(frames, s)
    p <- scorePvalue(d, s)
    tol <- 1e-12
    expect_true(all(p >= frame_tail(frames, s + d$bound) - tol &
                      p <= frame_tail(frames, s - d$bound) + tol),
                label = sprintf("case %d, within the bracket", i))
    if (cs$target) {
      expect_lte(worst_error(p, exact, 1e-8), 0.01, label = sprintf("case %d, error", i))
    }
    top <- max(frames$score)
    expect_equal(scorePvalue(d, top), frame_tail(frames, top), tolerance = 1e-12)
    expect_identical(scorePvalue(d, top + 1e-3), 0)
    far <- s > d$cut
    expect_equal(p[far], exact[far], tolerance = 1e-12)
    # scoreThreshold() inverts them.
    target <- c(1e-1, 1e-2, 1e-3)
    cut <- scoreThreshold(d, target)
    expect_true(all(scorePvalue(d, cut) <= target))
    expect_true(all(scorePvalue(d, cut[is.finite(cut)] - 1e-6) > target[is.finite(cut)]))
  }
})

test_that("p-values are calibrated on 20,000 frames drawn from the chain", {
  skip_if_not_installed("Biostrings")
  set.seed(24)
  bg <- markovBackground(chain_text(20000, 5), order = 2L)
  m <- matrix(rnorm(40), 10, 4, dimnames = list(NULL, acgt))
  # CpG steps, which the chain makes rarer than the letters do.
  m[c(1, 3, 5, 7, 9), "C"] <- m[c(1, 3, 5, 7, 9), "C"] + 1.5
  m[c(2, 4, 6, 8, 10), "G"] <- m[c(2, 4, 6, 8, 10), "G"] + 1.5
  d <- scoreDistribution(m, background = bg)
  letter <- scoreDistribution(m, background = bg$frequencies)
  score <- scoreSequence(m, draw_frames(bg, 20000, nrow(m)))$score
  for (p in c(0.5, 0.1, 0.01)) {
    cut <- scoreThreshold(d, p)
    seen <- mean(score >= cut)
    expected <- scorePvalue(d, cut)
    expect_lte(abs(seen - expected), 4 * sqrt(expected * (1 - expected) / 20000))
  }
  # The chain and its letter frequencies differ where it matters.
  cut <- scoreThreshold(d, 0.01)
  expect_gt(abs(scorePvalue(letter, cut) / 0.01 - 1), 0.2)
})

test_that("order 0 is the letter background, bit for bit", {
  skip_if_not_installed("Biostrings")
  set.seed(25)
  text <- chain_text(5000, 6)
  bg <- markovBackground(text, order = 0L)
  letters_bg <- letterBackground(text)
  expect_identical(bg$frequencies, letters_bg)
  m <- matrix(rnorm(48), 12, 4, dimnames = list(NULL, acgt))
  expect_identical(scoreDistribution(m, background = bg),
                   scoreDistribution(m, background = letters_bg))
  seqs <- c(a = chain_text(600, 7), b = chain_text(400, 8))
  expect_identical(findHits(list(m = m), seqs, maxP = 1e-3, strand = "+", background = bg),
                   findHits(list(m = m), seqs, maxP = 1e-3, strand = "+",
                            background = letters_bg))
  expect_identical(scoreMatrices(list(m = m), seqs, pvalues = TRUE, background = bg),
                   scoreMatrices(list(m = m), seqs, pvalues = TRUE, background = letters_bg))
})

test_that("findHits() reads each strand with its own chain", {
  skip_if_not_installed("Biostrings")
  set.seed(26)
  bg <- markovBackground(chain_text(5000, 9), order = 2L)
  minus_bg <- QORVAN:::markov_reverse_complement(bg)
  m <- matrix(rnorm(24), 6, 4, dimnames = list(NULL, acgt))
  m[, "A"] <- m[, "A"] + 0.5
  seqs <- c(s1 = chain_text(300, 10), s2 = chain_text(200, 11))
  max_p <- 0.02
  withr::local_options(QORVAN.exactQFrames = 0)
  hits <- findHits(list(m = m), seqs, maxP = max_p, background = bg)
  # Every frame on both strands, its pFrame from its strand's chain.
  d <- list("+" = scoreDistribution(m, background = bg),
            "-" = scoreDistribution(m, background = minus_bg))
  every <- do.call(rbind, lapply(names(seqs), function(id) {
    s <- seqs[[id]]
    start <- seq_len(nchar(s) - nrow(m) + 1)
    plus <- substring(s, start, start + nrow(m) - 1)
    minus <- as.character(Biostrings::reverseComplement(Biostrings::DNAStringSet(plus)))
    data.frame(seqId = id, start = rep(start, 2), strand = rep(c("+", "-"), each = length(start)),
               frame = c(plus, minus))
  }))
  every$score <- scoreSequence(m, every$frame)$score
  every$pFrame <- ifelse(every$strand == "+", scorePvalue(d[["+"]], every$score),
                         scorePvalue(d[["-"]], every$score))
  expected <- every[every$pFrame <= max_p, ]
  expected <- expected[order(match(expected$seqId, names(seqs)), expected$start,
                             expected$strand == "-"), ]
  expect_identical(hits$start, expected$start)
  expect_identical(hits$strand, expected$strand)
  expect_identical(hits$pFrame, expected$pFrame)
  bh <- p.adjust(every$pFrame, "BH")[as.integer(rownames(expected))]
  expect_true(all(hits$qValue >= bh - 1e-12))
  expect_equal(hits$qValue[bh <= max_p], bh[bh <= max_p])
  expect_true(any(hits$strand == "-") && any(hits$strand == "+"))
  # The exact q-values of the scan of every frame agree.
  withr::local_options(QORVAN.exactQFrames = 2^17)
  exact <- findHits(list(m = m), seqs, maxP = max_p, background = bg)
  expect_identical(exact$pFrame, hits$pFrame)
  expect_equal(exact$qValue, bh)
})

test_that("scoreMatrices() p-values follow the chain of each strand", {
  skip_if_not_installed("Biostrings")
  set.seed(27)
  bg <- markovBackground(chain_text(5000, 12), order = 2L)
  lib <- list(a = matrix(rnorm(24), 6, 4, dimnames = list(NULL, acgt)),
              b = matrix(rnorm(32), 8, 4, dimnames = list(NULL, acgt)))
  seqs <- c(s1 = chain_text(40, 13), s2 = chain_text(25, 14), s3 = chain_text(12, 15))
  plus <- scoreMatrices(lib, seqs, pvalues = TRUE, background = bg)
  both <- scoreMatrices(lib, seqs, pvalues = TRUE, background = bg, strand = "both")
  minus_bg <- QORVAN:::markov_reverse_complement(bg)
  for (k in names(lib)) {
    d <- scoreDistribution(lib[[k]], background = bg)
    d_minus <- scoreDistribution(lib[[k]], background = minus_bg)
    rows <- plus$matrix == k
    expect_identical(plus$pFrame[rows], scorePvalue(d, plus$score[rows]))
    rows <- both$matrix == k
    p_plus <- scorePvalue(d, both$score[rows])
    p_minus <- scorePvalue(d_minus, both$score[rows])
    expect_equal(both$pFrame[rows], (p_plus + p_minus) / 2)
    frames <- nchar(seqs) - nrow(lib[[k]]) + 1
    expect_equal(both$pBest[rows], 1 - ((1 - p_plus) * (1 - p_minus))^unname(frames))
  }
  # Where the rows are reduced, the same columns.
  kept <- scoreMatrices(lib, seqs, pvalues = TRUE, background = bg, strand = "both", maxP = 1)
  expect_identical(kept$pFrame, both$pFrame)
  expect_identical(kept$pBest, both$pBest)
})

test_that("bad arguments are refused, naming what is wrong", {
  skip_if_not_installed("Biostrings")
  expect_snapshot(error = TRUE, {
    markovBackground("ACGT", order = 1.5)
    markovBackground("ACGT", order = 9)
    markovBackground("ACGT", pseudocount = -1)
    markovBackground(list("ACGT"))
    markovBackground(c("NNNN", "A"), order = 1L)
    scoreDistribution(matrix(1, 1, 1, dimnames = list(NULL, "N")),
                      background = markovBackground("ACGTT"))
  })
})

test_that("markovBackground() folds case by the package's byte rule, whatever bytes the text holds", {
  skip_if_not_installed("Biostrings")
  soft <- "ACGTacgtAAGGttca"
  expect_identical(markovBackground(soft, order = 1)$transition,
                   markovBackground(toupper(soft), order = 1)$transition)
  # A byte beyond ASCII (not valid in the session's encoding) is a letter
  # outside the chain, as N is: the words holding it are not counted.
  odd <- paste0("\xe9", soft)
  expect_identical(markovBackground(odd, order = 1)$counts,
                   markovBackground(paste0("N", soft), order = 1)$counts)
})
