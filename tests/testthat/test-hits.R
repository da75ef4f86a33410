# findHits(): the hit set against the plain reference of helper-hits.R, the
# inputs that must agree, the peer (Biostrings' matchPWM), the q-values, the
# ranges and files, and the refusals.

acgt <- c("A", "C", "G", "T")

# Integer weights give many ties; a gap (-Inf) makes frames that never pass.
hit_matrices <- function() {
  set.seed(42)
  list(
    ints = matrix(sample(-3:3, 8 * 4, TRUE), 8, 4, dimnames = list(NULL, acgt)),
    real = matrix(round(rnorm(5 * 4), 3), 5, 4, dimnames = list(NULL, acgt)),
    long = matrix(rnorm(13 * 4), 13, 4, dimnames = list(NULL, acgt))
  )
}

# The search is used (not the scoring of every frame) on these small inputs.
local_search <- function(env = parent.frame()) {
  withr::local_options(QORVAN.exactQFrames = 0, .local_envir = env)
}

expect_same_hits <- function(got, want) {
  got <- as.data.frame(got)[hit_columns]
  want <- want[want$hit, hit_columns]
  rownames(got) <- rownames(want) <- NULL
  want$start <- as.integer(want$start)
  want$end <- as.integer(want$end)
  expect_equal(got, want)
}

test_that("every passing frame is found, once, on every strand, across chunk and window edges", {
  skip_if_not_installed("withr")
  local_search()
  lib <- hit_matrices()
  # Weights of mixed magnitudes, whose sums round differently in another
  # order: the minus strand's search must not lose a frame at the cut.
  set.seed(70)
  lib$mixed <- matrix(rnorm(9 * 4) * 10^runif(9 * 4, -3, 4), 9, 4,
                      dimnames = list(NULL, acgt))
  set.seed(7)
  # Lengths around the matrix rows, the leaf window (48 frames) and beyond,
  # with N and lowercase letters.
  seqs <- stats::setNames(random_dna(c(3, 8, 13, 20, 55, 56, 61, 97, 200, 1000, 2500)),
                          sprintf("s%02d", 1:11))
  cases <- expand.grid(matrix = names(lib), strand = c("both", "+", "-"),
                       rule = c("score", "p"), chunk = c(1e6, 37, 0),
                       stringsAsFactors = FALSE)
  # The reference frames depend on the matrix only: they are made once for
  # both strands, and serve every strand, rule and chunk size.
  # (of the text in uppercase, as findHits() reads it by default).
  folded <- chartr("acgtnrykmbvdhswu", "ACGTNRYKMBVDHSWU", seqs)
  strand_frames <- lapply(lib, function(m) {
    both <- ref_all_frames(m, folded, "both")
    list(both = both, `+` = both[both$strand == "+", ], `-` = both[both$strand == "-", ])
  })
  for (r in seq_len(nrow(cases))) {
    cs <- cases[r, ]
    m <- lib[[cs$matrix]]
    # Chunks of 0 bases stand for the shortest allowed: the matrix's rows.
    if (cs$chunk == 0) cs$chunk <- nrow(m)
    frames <- strand_frames[[cs$matrix]][[cs$strand]]
    # A score cut that the top 1% of the frames reach, tied by some.
    every <- frames$score
    min_score <- sort(every, decreasing = TRUE)[ceiling(length(every) / 100)]
    want <- if (cs$rule == "score") {
      ref_hits(m, seqs, cs$strand, minScore = min_score, frames = frames)
    } else {
      ref_hits(m, seqs, cs$strand, maxP = 1e-3, frames = frames)
    }
    got <- if (cs$rule == "score") {
      findHits(list(m = m), seqs, minScore = min_score, strand = cs$strand,
               chunkBases = cs$chunk, warnUnscored = FALSE, asRanges = FALSE)
    } else {
      findHits(list(m = m), seqs, maxP = 1e-3, strand = cs$strand, chunkBases = cs$chunk,
               warnUnscored = FALSE, asRanges = FALSE)
    }
    expect_gt(sum(want$hit), 0)
    expect_same_hits(got, want)
    expect_equal(got$pFrame, want$pFrame[want$hit])
  }
})

test_that("planted sites and their neighbours are found whatever tile size the cut gives", {
  skip_if_not_installed("withr")
  local_search()
  lib <- hit_matrices()
  set.seed(34)
  # The best frame of two matrices, planted at tile edges and in runs, on
  # either strand, in 40 kb: the cuts from 1e-2 to 1e-6 give tiles of 256 to
  # 16,384 frames, and each finds the reference's hits.
  plant <- function(text, site, at) {
    for (p in at) substr(text, p, p + nchar(site) - 1) <- site
    text
  }
  best <- vapply(lib[c("long", "ints")], function(m) {
    paste(acgt[apply(m, 1, which.max)], collapse = "")
  }, character(1))
  seqs <- c(one = random_dna(40000, p_extra = 0.01))
  seqs <- plant(seqs, best[["long"]], c(1, 256, 511, 2048, 2049, 4097, 16380, 16385, 30000))
  seqs <- plant(seqs, ref_reverse_complement(best[["long"]]), c(8000, 8003, 8006, 39988))
  seqs <- plant(seqs, best[["ints"]], c(12000, 12008, 24576))
  # ints (8 rows of whole weights) reaches pFrame 1.5e-5 at best.
  cuts <- list(long = c(1e-2, 1e-3, 1e-5, 1e-6), ints = c(1e-2, 1e-3))
  for (name in names(cuts)) {
    frames <- ref_all_frames(lib[[name]], chartr("acgtn", "ACGTN", seqs))
    for (p in cuts[[name]]) {
      want <- ref_hits(lib[[name]], seqs, maxP = p, frames = frames)
      got <- findHits(lib[name], seqs, maxP = p, warnUnscored = FALSE, asRanges = FALSE)
      expect_gt(sum(want$hit), 2)
      expect_same_hits(got, want)
    }
  }
  # The sizes the help gives.
  expect_identical(QORVAN:::tile_frames(c(1e-2, 1e-3, 1e-4, 9e-5, 1e-5, 1e-6, 0)),
                   c(256L, 512L, 2048L, 2048L, 4096L, 16384L, 16384L))
})

test_that("the minus strand searched over the plus text finds every hit, whatever the weights", {
  skip_if_not_installed("withr")
  local_search()
  # Matrices whose turned scores need care: gaps (-Inf) and NaN, IUPAC and N
  # columns, two columns for one letter, and weights so large that the
  # rounding bound is not finite and the minus text is scanned instead.
  set.seed(71)
  gaps <- matrix(sample(c(-2:2, -Inf), 7 * 4, TRUE), 7, 4, dimnames = list(NULL, acgt))
  gaps[3, 2] <- NaN
  iupac <- matrix(round(rnorm(6 * 7), 2), 6, 7,
                  dimnames = list(NULL, c(acgt, "N", "R", "Y")))
  shared <- matrix(round(rnorm(6 * 5), 1), 6, 5, dimnames = list(NULL, c(acgt, "A")))
  huge <- matrix(rnorm(6 * 4) * 1e36, 6, 4, dimnames = list(NULL, acgt))
  lib <- list(gaps = gaps, iupac = iupac, shared = shared, huge = huge)
  seqs <- stats::setNames(random_dna(c(6, 40, 300, 2100), extra = c("N", "R", "Y", "a", "c")),
                          sprintf("s%d", 1:4))
  folded <- chartr("acgtnrykmbvdhswu", "ACGTNRYKMBVDHSWU", seqs)
  cases <- expand.grid(matrix = names(lib), strand = c("both", "-"), chunk = c(1e6, 50),
                       stringsAsFactors = FALSE)
  for (r in seq_len(nrow(cases))) {
    cs <- cases[r, ]
    m <- lib[[cs$matrix]]
    frames <- ref_all_frames(m, folded, cs$strand)
    finite <- sort(frames$score[is.finite(frames$score)], decreasing = TRUE)
    min_score <- finite[ceiling(length(finite) / 50)]
    want <- ref_hits(m, seqs, cs$strand, minScore = min_score, frames = frames)
    got <- findHits(list(m = m), seqs, minScore = min_score, strand = cs$strand,
                    chunkBases = cs$chunk, allowSharedLetters = TRUE, warnUnscored = FALSE,
                    asRanges = FALSE)
    expect_gt(sum(want$hit & want$strand == "-"), 0)
    expect_same_hits(got, want)
  }
})

test_that("a matrix library gives each matrix's hits in list order, with its thresholds", {
  skip_if_not_installed("withr")
  local_search()
  lib <- hit_matrices()
  set.seed(8)
  seqs <- stats::setNames(random_dna(c(300, 40, 700)), c("a", "b", "c"))
  got <- findHits(lib, seqs, maxP = 2e-3, warnUnscored = FALSE, asRanges = FALSE,
                  chunkBases = 100)
  expect_named(got, c("matrix", "seqId", "start", "end", "strand", "score", "pFrame",
                      "qValue", "frame"))
  expect_equal(levels(got$matrix), names(lib))
  for (k in names(lib)) {
    expect_same_hits(got[got$matrix == k, ], ref_hits(lib[[k]], seqs, maxP = 2e-3))
  }
  th <- attr(got, "thresholds")
  expect_equal(th$matrix, names(lib))
  expect_equal(th$hits, as.vector(table(got$matrix)))
  expect_equal(th$framesTested, vapply(lib, function(m) 2 * sum(nchar(seqs) - nrow(m) + 1),
                                       numeric(1), USE.NAMES = FALSE))
  expect_equal(th$minScore, vapply(lib, function(m) scoreThreshold(scoreDistribution(m), 2e-3),
                                   numeric(1), USE.NAMES = FALSE))
  # One cut per matrix, by name.
  cuts <- c(long = 6, ints = 9, real = 2)
  by_name <- findHits(lib, seqs, minScore = cuts, warnUnscored = FALSE, asRanges = FALSE)
  expect_equal(attr(by_name, "thresholds")$minScore, unname(cuts[names(lib)]))
  for (k in names(lib)) {
    expect_same_hits(by_name[by_name$matrix == k, ],
                     ref_hits(lib[[k]], seqs, minScore = cuts[[k]]))
  }
})

test_that("case does not matter, maskLowercase leaves lowercase out, too-short sequences are skipped", {
  skip_if_not_installed("withr")
  local_search()
  m <- hit_matrices()$ints
  set.seed(9)
  seqs <- c(lower = tolower(random_dna(400, p_extra = 0)), short = "ACG", empty = "",
            mixed = random_dna(300, p_extra = 0.3))
  # A lowercase letter scores as its uppercase one, with or without
  # ignoreCase, and is not named as unscored; the frame reads in uppercase.
  expect_warning(got <- findHits(list(m = m), seqs, minScore = 8, asRanges = FALSE),
                 "which add 0 to a frame: \"N\" \\([0-9]+\\)\\. warnUnscored",
                 class = "qorvan_warning")
  expect_same_hits(got, ref_hits(m, seqs, minScore = 8))
  expect_true(any(got$seqId == "lower"))
  expect_identical(findHits(list(m = m), seqs, minScore = 8, ignoreCase = TRUE,
                            asRanges = FALSE, warnUnscored = FALSE), got)
  # maskLowercase: no hit touches a lowercase letter, and such frames are not
  # tested.
  masked <- findHits(list(m = m), seqs, minScore = 8, maskLowercase = TRUE, asRanges = FALSE,
                     warnUnscored = FALSE)
  expect_same_hits(masked, ref_hits(m, seqs, minScore = 8, case = "mask"))
  every <- ref_all_frames(m, seqs)
  expect_equal(attr(masked, "thresholds")$framesTested, sum(!grepl("[a-z]", every$frame)))
  withr::with_options(list(QORVAN.exactQFrames = 2^17), {
    exact <- findHits(list(m = m), seqs, maxP = 1e-2, maskLowercase = TRUE, asRanges = FALSE,
                      warnUnscored = FALSE)
  })
  want <- ref_hits(m, seqs, maxP = 1e-2, case = "mask")
  expect_same_hits(exact, want)
  kept <- want[!grepl("[a-z]", want$frame), ]
  expect_equal(exact$qValue, p.adjust(kept$pFrame, "BH")[kept$hit])
  # A background of uppercase letters serves both cases.
  bg <- c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  got <- findHits(list(m = m), seqs[c(1, 4)], maxP = 1e-3, background = bg,
                  ignoreCase = TRUE, asRanges = FALSE, warnUnscored = FALSE)
  want <- ref_hits(m, seqs[c(1, 4)], maxP = 1e-3, background = bg)
  expect_same_hits(got, want)
  expect_equal(got$pFrame, want$pFrame[want$hit])
  both <- c(bg, a = 0, c = 0, g = 0, t = 0)
  # Lowercase letters of probability 0 change nothing: their chances are
  # added to their uppercase ones'.
  with_both <- findHits(list(m = m), seqs[c(1, 4)], maxP = 1e-3, background = both,
                        asRanges = FALSE, warnUnscored = FALSE)
  expect_identical(with_both, got)
  # No frame at all: an empty table of the same columns.
  none <- findHits(list(m = m), c(a = "ACG"), minScore = 8, asRanges = FALSE)
  expect_equal(nrow(none), 0)
  expect_named(none, c("matrix", "seqId", "start", "end", "strand", "score", "pFrame",
                       "qValue", "frame"))
})

test_that("qValue is Benjamini-Hochberg over every frame tested, exact or an upper bound", {
  skip_if_not_installed("withr")
  lib <- hit_matrices()[c("real", "long")]
  set.seed(10)
  seqs <- stats::setNames(random_dna(c(500, 800, 60), p_extra = 0), c("x", "y", "z"))
  for (k in names(lib)) {
    every <- ref_hits(lib[[k]], seqs, maxP = 0.01)
    exact_q <- stats::p.adjust(every$pFrame, method = "BH")[every$hit]
    got <- findHits(lib[k], seqs, maxP = 0.01, asRanges = FALSE)
    expect_equal(attr(got, "thresholds")$qValue, "exact")
    expect_equal(got$qValue, exact_q)
    # From the hits alone: never below the exact value, equal where at most maxP.
    withr::with_options(list(QORVAN.exactQFrames = 0), {
      bound <- findHits(lib[k], seqs, maxP = 0.01, asRanges = FALSE)
    })
    expect_equal(bound[hit_columns], got[hit_columns])
    expect_true(all(bound$qValue >= exact_q - 1e-12))
    hits <- sum(every$hit)
    expect_equal(bound$qValue, stats::p.adjust(c(every$pFrame[every$hit],
                                                 rep(1, nrow(every) - hits)), "BH")[seq_len(hits)])
    expect_equal(bound$qValue[bound$qValue <= 0.01], exact_q[bound$qValue <= 0.01])
    expect_equal(attr(bound, "thresholds")$qValue,
                 if (all(bound$qValue <= 0.01)) "exact" else "upper bound")
  }
})

test_that("sequences, an XStringSet, a FaFile and a GRanges restriction give the same hits", {
  skip_without_genome_input()
  local_search()
  lib <- hit_matrices()
  set.seed(11)
  seqs <- stats::setNames(random_dna(c(900, 130, 2000), extra = "N"), c("chr1", "chr2", "chrM"))
  from_text <- findHits(lib, seqs, maxP = 1e-3, warnUnscored = FALSE)
  expect_s3_class(from_text, "data.frame")
  from_set <- findHits(lib, Biostrings::DNAStringSet(seqs), maxP = 1e-3, warnUnscored = FALSE)
  expect_identical(from_set, from_text)
  # A set is read chunk by chunk, pieces of a sequence cut from it; the
  # warning about letters no matrix scores is the text's.
  expect_identical(findHits(lib, Biostrings::DNAStringSet(seqs), maxP = 1e-3, chunkBases = 150,
                            warnUnscored = FALSE), from_text)
  expect_identical(tryCatch(findHits(lib, Biostrings::DNAStringSet(seqs), maxP = 1e-3),
                            warning = conditionMessage),
                   tryCatch(findHits(lib, seqs, maxP = 1e-3), warning = conditionMessage))
  fa <- Rsamtools::FaFile(indexed_fasta(seqs))
  from_file <- findHits(lib, fa, maxP = 1e-3, chunkBases = 150)
  expect_s4_class(from_file, "GRanges")
  expect_equal(as.data.frame(from_file)$start, from_text$start)
  expect_equal(as.character(GenomicRanges::strand(from_file)), from_text$strand)
  expect_equal(as.data.frame(from_file, row.names = NULL)[c("score", "pFrame", "qValue", "frame")],
               from_text[c("score", "pFrame", "qValue", "frame")])
  expect_equal(as.vector(GenomeInfoDb::seqlengths(from_file)), c(900, 130, 2000))
  # A restriction: only frames inside the ranges, at genome coordinates;
  # overlapping ranges merged, so that no frame comes twice.
  ranges <- GenomicRanges::GRanges(c("chrM", "chr1", "chrM", "chr2"),
                                   IRanges::IRanges(c(101, 201, 900, 1), c(1000, 700, 1500, 5)),
                                   strand = c("+", "-", "*", "*"))
  inside <- function(h) {
    keep <- rep(FALSE, nrow(h))
    for (r in seq_along(ranges)) {
      keep <- keep | (h$seqId == as.character(GenomicRanges::seqnames(ranges))[r] &
                        h$start >= c(101, 201, 101, 1)[r] & h$end <= c(1000, 700, 1500, 5)[r])
    }
    h[keep, ]
  }
  want <- inside(from_text)
  want <- want[order(want$matrix, match(want$seqId, names(seqs)), want$start,
                     want$strand == "-"), ]
  for (input in list(seqs, fa, Biostrings::DNAStringSet(seqs))) {
    got <- findHits(lib, input, maxP = 1e-3, ranges = ranges, asRanges = FALSE,
                    warnUnscored = FALSE, chunkBases = 64)
    expect_equal(got[hit_columns], `rownames<-`(want[hit_columns], NULL))
    expect_equal(got$matrix, want$matrix)
  }
  # The ranges alone, as a GRanges, count the frames of the merged ranges.
  got <- findHits(lib["ints"], fa, maxP = 1e-3, ranges = ranges)
  expect_equal(S4Vectors::metadata(got)$thresholds$framesTested,
               2 * (700 - 201 + 1 - 7 + 1500 - 101 + 1 - 7))
})

test_that("a FaFile read in chunks of 64 kb or more, its tiles cut from the read set, gives the reference's hits", {
  skip_without_genome_input()
  local_search()
  lib <- hit_matrices()
  set.seed(31)
  # Sequences longer and shorter than a tile, with N and IUPAC letters that
  # the reverse complement must carry, and lowercase letters folded as read.
  seqs <- stats::setNames(random_dna(c(70000, 1500, 5000, 30), extra = c("N", "R", "a", "c")),
                          c("chr1", "chr2", "chr3", "chr4"))
  fa <- Rsamtools::FaFile(indexed_fasta(seqs))
  folded <- chartr("acgtnrykmbvdhswu", "ACGTNRYKMBVDHSWU", seqs)
  ranges <- GenomicRanges::GRanges(c("chr1", "chr1", "chr3", "chr2"),
                                   IRanges::IRanges(c(1, 40001, 10, 1), c(30000, 70000, 5000, 1500)))
  # Three matrices search the reverse complement, one its plus text turned.
  for (mats in list(lib, lib["long"])) {
    for (chunk in c(2^24, 2^16 + 5)) {
      got <- findHits(mats, fa, maxP = 1e-3, asRanges = FALSE, chunkBases = chunk)
      expect_identical(got, findHits(mats, folded, maxP = 1e-3, asRanges = FALSE,
                                     warnUnscored = FALSE))
      within <- findHits(mats, fa, maxP = 1e-3, ranges = ranges, asRanges = FALSE,
                         chunkBases = chunk)
      expect_identical(within[c("seqId", "start", "strand", "score", "frame")],
                       got[got$seqId != "chr4" & (got$seqId != "chr1" | got$end <= 30000 |
                                                    got$start > 40000) &
                             (got$seqId != "chr3" | got$start >= 10),
                           c("seqId", "start", "strand", "score", "frame")] |>
                         `rownames<-`(NULL))
    }
    want <- ref_hits(mats$long, folded, "both", maxP = 1e-3)
    expect_same_hits(got[got$matrix == "long", ], want)
  }
})

test_that("a soft-masked text gives the same hits as text, string set and FaFile, by either case rule", {
  skip_without_genome_input()
  local_search()
  lib <- hit_matrices()
  set.seed(12)
  seqs <- stats::setNames(random_dna(c(1500, 300), extra = c("N", "a", "c", "g", "t"),
                                     p_extra = 0.3), c("chr1", "chr2"))
  fa <- Rsamtools::FaFile(indexed_fasta(seqs))
  for (mask in c(FALSE, TRUE)) {
    plain <- findHits(lib, seqs, maxP = 1e-3, maskLowercase = mask, asRanges = FALSE,
                      warnUnscored = FALSE, chunkBases = 200)
    from_text <- findHits(lib, seqs, maxP = 1e-3, maskLowercase = mask, asRanges = TRUE,
                          warnUnscored = FALSE, chunkBases = 200)
    set <- if (mask) Biostrings::BStringSet(seqs) else Biostrings::DNAStringSet(seqs)
    from_set <- findHits(lib, set, maxP = 1e-3, maskLowercase = mask, asRanges = TRUE,
                         warnUnscored = FALSE)
    from_file <- findHits(lib, fa, maxP = 1e-3, maskLowercase = mask, chunkBases = 97)
    expect_identical(from_set, from_text)
    expect_identical(as.data.frame(from_file), as.data.frame(from_text))
    expect_identical(S4Vectors::metadata(from_file)$thresholds,
                     S4Vectors::metadata(from_text)$thresholds)
    for (k in names(lib)) {
      expect_same_hits(plain[plain$matrix == k, ],
                       ref_hits(lib[[k]], seqs, maxP = 1e-3,
                                case = if (mask) "mask" else "fold"))
    }
  }
  expect_error(findHits(lib, Biostrings::DNAStringSet(seqs), maskLowercase = TRUE),
               "holds no case", class = "qorvan_error")
})

test_that("hits agree with Biostrings' matchPWM() on both strands, for a matrix of whole numbers", {
  skip_if_not_installed("Biostrings")
  skip_if_not_installed("withr")
  local_search()
  set.seed(12)
  m <- matrix(sample(0:9, 10 * 4, TRUE), 10, 4, dimnames = list(NULL, acgt))
  pwm <- t(m)
  dna <- Biostrings::DNAString(random_dna(20000, p_extra = 0))
  cut <- sum(apply(m, 1, max)) - 12
  got <- findHits(list(m = m), c(chr = as.character(dna)), minScore = cut, asRanges = FALSE)
  plus <- Biostrings::matchPWM(pwm, dna, min.score = cut, with.score = TRUE)
  minus <- Biostrings::matchPWM(Biostrings::reverseComplement(pwm), dna, min.score = cut,
                                with.score = TRUE)
  peer <- data.frame(start = c(Biostrings::start(plus), Biostrings::start(minus)),
                     strand = rep(c("+", "-"), c(length(plus), length(minus))),
                     score = c(S4Vectors::mcols(plus)$score, S4Vectors::mcols(minus)$score))
  peer <- peer[order(peer$start, peer$strand == "-"), ]
  expect_gt(nrow(peer), 20)
  expect_equal(got$start, peer$start)
  expect_equal(got$strand, peer$strand)
  expect_equal(got$score, peer$score)
})

test_that("the hits are the same on a BiocParallel backend and for any chunk size", {
  skip_if_not_installed("BiocParallel")
  skip_if_not_installed("Rsamtools")
  skip_on_os("windows")
  lib <- hit_matrices()
  set.seed(13)
  seqs <- stats::setNames(random_dna(c(30000, 5000, 12000), extra = "N"), c("c1", "c2", "c3"))
  serial <- findHits(lib, seqs, maxP = 1e-3, warnUnscored = FALSE, asRanges = FALSE)
  expect_gt(nrow(serial), 50)
  for (chunk in c(999, 4096)) {
    expect_identical(findHits(lib, seqs, maxP = 1e-3, warnUnscored = FALSE, asRanges = FALSE,
                              chunkBases = chunk), serial)
  }
  param <- multicore_param(2)
  expect_identical(findHits(lib, seqs, maxP = 1e-3, warnUnscored = FALSE, asRanges = FALSE,
                            BPPARAM = param), serial)
  fa <- Rsamtools::FaFile(indexed_fasta(seqs))
  snow <- findHits(lib, fa, maxP = 1e-3, asRanges = FALSE, chunkBases = 5000,
                   BPPARAM = snow_param(2))
  expect_identical(snow[hit_columns], serial[hit_columns])
})

test_that("a scan too small for a backend runs in this session, with the same hits", {
  skip_if_not_installed("BiocParallel")
  skip_on_os("windows")
  lib <- hit_matrices()
  set.seed(15)
  seqs <- stats::setNames(random_dna(c(3000, 1200), extra = "N"), c("c1", "c2"))
  serial <- findHits(lib, seqs, maxP = 1e-3, warnUnscored = FALSE, asRanges = FALSE)
  frames <- sum(attr(serial, "thresholds")$framesTested)
  # Workers are reached only through run_on_workers(): a scan sent there fails.
  ns <- asNamespace("QORVAN")
  suppressMessages(trace("run_on_workers", quote(stop("sent to the workers")), where = ns,
                         print = FALSE))
  on.exit(suppressMessages(untrace("run_on_workers", where = ns)), add = TRUE)
  param <- multicore_param(2)
  # Frames per task such that the scan holds 11.9 tasks' worth (this session)
  # or 12.1 (the backend), and the default (this session for any small scan).
  cases <- list(list(per_task = NULL, sent = FALSE), list(per_task = frames / 11.9, sent = FALSE),
                list(per_task = frames / 12.1, sent = TRUE))
  for (cs in cases) {
    withr::with_options(list(QORVAN.taskFrames = cs$per_task), {
      got <- tryCatch(findHits(lib, seqs, maxP = 1e-3, warnUnscored = FALSE, asRanges = FALSE,
                               BPPARAM = param),
                      error = function(e) conditionMessage(e))
    })
    info <- format(cs$per_task %||% "default")
    if (cs$sent) {
      expect_match(paste(got, collapse = " "), "sent to the workers", info = info)
    } else {
      expect_identical(got, serial, info = info)
    }
  }
})

test_that("the GRanges result writes to BED and GFF3 through rtracklayer and reads back", {
  skip_if_not_installed("rtracklayer")
  skip_if_not_installed("Rsamtools")
  set.seed(14)
  seqs <- stats::setNames(random_dna(c(3000, 800), p_extra = 0), c("chrA", "chrB"))
  fa <- Rsamtools::FaFile(indexed_fasta(seqs))
  hits <- findHits(hit_matrices()["real"], fa, maxP = 1e-3)
  expect_gt(length(hits), 3)
  hits$name <- as.character(hits$matrix)
  bed <- tempfile(fileext = ".bed")
  rtracklayer::export(hits, bed)
  back <- rtracklayer::import(bed)
  expect_equal(as.character(GenomicRanges::seqnames(back)),
               as.character(GenomicRanges::seqnames(hits)))
  expect_equal(GenomicRanges::start(back), GenomicRanges::start(hits))
  expect_equal(GenomicRanges::end(back), GenomicRanges::end(hits))
  expect_equal(as.character(GenomicRanges::strand(back)),
               as.character(GenomicRanges::strand(hits)))
  expect_equal(back$score, hits$score, tolerance = 1e-6)
  gff <- tempfile(fileext = ".gff3")
  rtracklayer::export(hits, gff)
  back <- rtracklayer::import(gff)
  expect_equal(GenomicRanges::start(back), GenomicRanges::start(hits))
  expect_equal(back$frame, hits$frame)
})

test_that("findHits() refuses what it cannot do, naming the argument", {
  lib <- hit_matrices()
  aa <- list(kin = matrix(1, 3, 2, dimnames = list(NULL, c("S", "P"))))
  cases <- list(
    list(quote(findHits(lib, "ACGTACGTACGT", maxP = 1e-3, minScore = 2)), "not both"),
    list(quote(findHits(lib, "ACGTACGTACGT", maxP = 2)), "`maxP` must be probabilities"),
    list(quote(findHits(lib, "ACGTACGTACGT", minScore = NA)), "`minScore` must be numbers"),
    list(quote(findHits(lib, "ACGTACGTACGT", minScore = c(1, 2))), "`minScore` must hold one value"),
    list(quote(findHits(lib, "ACGTACGTACGT", strand = "plus")), "`strand` must be one of"),
    list(quote(findHits(aa, "SPSPSP")), "cannot be scored on both strands"),
    list(quote(findHits(lib, 1:3)), "`seqs` must be a character vector"),
    list(quote(findHits(lib, c(a = "ACGT", b = NA))), "is missing"),
    list(quote(findHits(list(), "ACGT")), "holds no matrix"),
    list(quote(findHits(lib, "ACGT", chunkBases = 0)), "`chunkBases`"),
    list(quote(findHits(lib, "ACGTACGTACGTACGT", chunkBases = 12)),
         "`chunkBases` must be at least the rows of the longest matrix"),
    list(quote(findHits(lib, "ACGT", maxP = NULL)), "`maxP` is NULL"),
    list(quote(findHits(lib, "ACGT", ignoreCase = TRUE, maskLowercase = TRUE)), "not both"),
    list(quote(findHits(lib, c(a = "ACGTACGT", "ACGTAA"), asRanges = TRUE, minScore = 3)),
         "`seqs\\[2\\]` has none"),
    list(quote(findHits(lib, "ACGT", background = c(A = 1))), "no probability for"),
    list(quote(findHits(list(t(lib$ints)), "ACGT")), "must be a named list")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], class = "qorvan_error")
  }
  expect_silent(findHits(aa, c(p = "SPSPSP"), strand = "+", minScore = 3))
  # maxP = NULL beside minScore is no second cut.
  expect_identical(findHits(lib, c(p = "ACGTACGTACGTAC"), minScore = 3, maxP = NULL),
                   findHits(lib, c(p = "ACGTACGTACGTAC"), minScore = 3))
  # A latin1 sequence is scanned byte by byte, its frames keep the mark.
  latin <- "ACGTACGTAC\xe9GTACGTACGTACGT"
  Encoding(latin) <- "latin1"
  got <- findHits(lib["real"], c(a = latin), minScore = -Inf, strand = "+",
                  warnUnscored = FALSE, asRanges = FALSE)
  expect_equal(nrow(got), nchar(latin, "bytes") - 5 + 1)
  expect_true("latin1" %in% Encoding(got$frame))
  # ... and gives no hit, not an error, when none passes, on either strand.
  for (strand in c("+", "both")) {
    none <- findHits(lib["real"], c(a = latin), minScore = 1e6, strand = strand,
                     warnUnscored = FALSE, asRanges = FALSE)
    expect_identical(nrow(none), 0L)
  }
  # A matrix that cannot reach maxP is named, with the smallest pFrame it has.
  six <- matrix(rep(c(1, 0.5, 0.2, 0.1), each = 6), 6, 4, dimnames = list(NULL, acgt))
  expect_warning(none <- findHits(list(six = six), c(a = "AAAAAAAAAA"), maxP = 1e-4),
                 "\"six\") \\(smallest pFrame 0.000244", class = "qorvan_warning")
  expect_equal(nrow(none), 0)
  expect_equal(attr(none, "thresholds")$minP, 0.25^6)
  skip_if_not_installed("GenomicRanges")
  skip_if_not_installed("Rsamtools")
  seqs <- c(chr1 = "ACGTACGTACGTACGT")
  bad_ranges <- list(
    list(GenomicRanges::GRanges("chr9", IRanges::IRanges(1, 5)), "not a sequence of `seqs`"),
    list(GenomicRanges::GRanges("chr1", IRanges::IRanges(3, 50)), "runs past the end"),
    list(IRanges::IRanges(1, 5), "must be NULL or a GenomicRanges GRanges")
  )
  for (cs in bad_ranges) {
    expect_error(findHits(lib, seqs, ranges = cs[[1]]), cs[[2]], class = "qorvan_error")
  }
  path <- tempfile(fileext = ".fa")
  writeLines(c(">chr1", "ACGTACGTACGT"), path)
  expect_error(findHits(lib, Rsamtools::FaFile(path)), "indexFa", class = "qorvan_error")
  expect_error(findHits(lib, c(a = "ACGTACGTACGT", a = "ACGTACGTACGT"), asRanges = TRUE),
               "unique sequence names", class = "qorvan_error")
})
