# motifEnrichment(): regions with a hit per matrix, Fisher tests and BH,
# against findHits(), fisher.test() and p.adjust(); the GC-matched draw.

me_library <- function() {
  acgt <- c("A", "C", "G", "T")
  set.seed(31)
  list(at = matrix(c(2, -1, -1, 2), 6, 4, byrow = TRUE, dimnames = list(NULL, acgt)),
       gc = matrix(c(-1, 2, 2, -1), 6, 4, byrow = TRUE, dimnames = list(NULL, acgt)),
       r1 = matrix(round(rnorm(28), 1), 7, 4, dimnames = list(NULL, acgt)),
       r2 = matrix(round(rnorm(20), 1), 5, 4, dimnames = list(NULL, acgt)))
}

# Random DNA of GC share `gc`.
gc_dna <- function(n, len, gc) {
  vapply(seq_len(n), function(i) {
    paste(sample(c("A", "C", "G", "T"), len, TRUE, prob = c(1 - gc, gc, gc, 1 - gc) / 2),
          collapse = "")
  }, character(1))
}

# The plain test: regions with a hit from findHits() of each set on its own,
# then fisher.test() and p.adjust() matrix by matrix.
ref_motif_enrichment <- function(lib, fg, bg, maxP) {
  regions_hit <- function(seqs) {
    names(seqs) <- paste0("s", seq_along(seqs))
    hits <- findHits(lib, seqs, maxP = maxP, warnUnscored = FALSE)
    vapply(names(lib), function(k) length(unique(hits$seqId[hits$matrix == k])), numeric(1))
  }
  a <- regions_hit(fg)
  b <- regions_hit(bg)
  n1 <- length(fg)
  n0 <- length(bg)
  fisher <- function(i, alternative) {
    stats::fisher.test(matrix(c(a[i], b[i], n1 - a[i], n0 - b[i]), 2),
                       alternative = alternative)$p.value
  }
  p_up <- vapply(seq_along(lib), fisher, numeric(1), "greater")
  p_down <- vapply(seq_along(lib), fisher, numeric(1), "less")
  data.frame(motif = names(lib), fgHits = as.integer(a), bgHits = as.integer(b),
             log2FF = log2((pmax(a, 0.5) / n1) / (pmax(b, 0.5) / n0)),
             pEnriched = p_up, padjEnriched = stats::p.adjust(p_up, "BH"),
             pDepleted = p_down, padjDepleted = stats::p.adjust(p_down, "BH"))
}

test_that("motifEnrichment() agrees with findHits(), fisher.test() and p.adjust()", {
  lib <- me_library()
  set.seed(32)
  fg <- c(gc_dna(30, 80, 0.65), "", "ACG")
  bg <- gc_dna(90, 80, 0.45)
  # At maxP 0.02 every matrix can have hits: "at" and "gc" reach 2^-6 at best.
  got <- motifEnrichment(lib, fg, bg, maxP = 0.02, warnUnscored = FALSE)
  want <- ref_motif_enrichment(lib, fg, bg, 0.02)
  expect_s3_class(got, "qorvan_enrichment")
  expect_identical(names(got), c("motif", "contrast", "fgHits", "fgTotal", "bgHits", "bgTotal",
                                 "log2FF", "pEnriched", "padjEnriched", "pDepleted",
                                 "padjDepleted"))
  expect_identical(got$fgTotal, rep(32L, 4))
  expect_identical(got$bgTotal, rep(90L, 4))
  expect_true(any(got$fgHits > 0 & got$bgHits > 0))
  for (col in names(want)) {
    expect_equal(got[[col]], want[[col]], tolerance = 1e-12, label = col)
  }
  expect_output(print(got), "<motif enrichment: 4 motifs, hits at pFrame <= 0.02>")
  expect_output(print(got), "32 foreground against 90 background regions")
  expect_invisible(plot(got))
})

test_that("motifEnrichment() reads GRanges of a genome as it reads their sequences", {
  skip_if_not_installed("Rsamtools")
  lib <- me_library()
  set.seed(33)
  chroms <- c(chr1 = gc_dna(1, 600, 0.55), chr2 = gc_dna(1, 400, 0.5))
  fa <- Rsamtools::FaFile(indexed_fasta(chroms))
  fg <- GenomicRanges::GRanges("chr1", IRanges::IRanges(seq(1, 541, by = 60), width = 60))
  bg <- GenomicRanges::GRanges("chr2", IRanges::IRanges(seq(1, 361, by = 40), width = 40))
  text_of <- function(gr) {
    substring(chroms[as.character(GenomicRanges::seqnames(gr))], GenomicRanges::start(gr),
              GenomicRanges::end(gr))
  }
  got <- motifEnrichment(lib, fg, bg, fa, maxP = 0.02, matchGC = TRUE, gcBins = 2)
  want <- motifEnrichment(lib, text_of(fg), text_of(bg), maxP = 0.02, matchGC = TRUE,
                          gcBins = 2)
  # All but the drawn regions, which come back as the kind given.
  without_drawn <- function(x) as.data.frame(`attr<-`(x, "drawnBackground", NULL))
  expect_identical(without_drawn(got), without_drawn(want))
  expect_identical(attr(got, "gcMatch"), attr(want, "gcMatch"))
  expect_identical(attr(got, "gcRegions"), attr(want, "gcRegions"))
  # The drawn regions come back as ranges of the background given.
  drawn <- attr(got, "drawnBackground")
  expect_s4_class(drawn, "GRanges")
  regions <- attr(got, "gcRegions")
  rows <- which(regions$drawn[regions$set == "background"])
  expect_identical(drawn, bg[rows])
  expect_identical(unname(text_of(drawn)), unname(attr(want, "drawnBackground")))
})

test_that("matchGC = TRUE draws, seeded, a background of the foreground's GC bins", {
  skip_if_not_installed("Biostrings")
  lib <- me_library()
  set.seed(34)
  fg <- c(gc_dna(20, 50, 0.7), gc_dna(10, 50, 0.3))
  bg <- c(gc_dna(200, 50, 0.5), gc_dna(40, 50, 0.7), gc_dna(60, 50, 0.3), "NNNN")
  before <- .Random.seed
  got <- motifEnrichment(lib, fg, bg, maxP = 0.02, matchGC = TRUE, gcBins = 5,
                         warnUnscored = FALSE)
  expect_identical(.Random.seed, before)
  again <- motifEnrichment(lib, fg, bg, maxP = 0.02, matchGC = TRUE, gcBins = 5,
                           warnUnscored = FALSE)
  expect_identical(got, again)
  other <- motifEnrichment(lib, fg, bg, maxP = 0.02, matchGC = TRUE, gcBins = 5, seed = 2,
                           warnUnscored = FALSE)
  expect_identical(attr(other, "gcMatch"), attr(got, "gcMatch"))
  bins <- attr(got, "gcMatch")
  # The plain matching: GC share per region, bins of 20%, the same ratio of
  # background to foreground in every bin of the foreground.
  gc_of <- function(x) {
    vapply(strsplit(x, ""), function(l) mean(l[l %in% c("A", "C", "G", "T")] %in% c("C", "G")),
           numeric(1))
  }
  fg_bin <- table(cut(gc_of(fg), seq(0, 1, 0.2), include.lowest = TRUE, right = FALSE))
  bg_bin <- table(cut(gc_of(bg), seq(0, 1, 0.2), include.lowest = TRUE, right = FALSE))
  used <- fg_bin > 0
  ratio <- min(bg_bin[used] / fg_bin[used])
  expect_identical(sum(bins$foreground[bins$bin != "no ACGT"]), length(fg))
  expect_identical(bins$drawn[bins$foreground > 0],
                   as.integer(floor(ratio * as.vector(fg_bin[used]))))
  expect_identical(got$bgTotal[1], sum(bins$drawn))
  expect_identical(bins$available[bins$bin == "no ACGT"], 1L)

  # A foreground bin without background is left out, with a warning.
  expect_warning(motifEnrichment(lib, fg, gc_dna(50, 50, 0.7), maxP = 0.02, matchGC = TRUE,
                                 gcBins = 5, warnUnscored = FALSE),
                 "10 foreground regions lie in GC bins without a background region",
                 class = "qorvan_warning")
})

test_that("matchGC = TRUE returns the drawn background and both GC distributions", {
  skip_if_not_installed("Biostrings")
  lib <- me_library()
  set.seed(35)
  fg <- c(gc_dna(24, 60, 0.65), gc_dna(12, 60, 0.35), "NNNN")
  bg <- c(gc_dna(150, 60, 0.5), gc_dna(60, 60, 0.65), gc_dna(50, 60, 0.35), "NNN", "NN")
  plain_gc <- function(x) {
    vapply(strsplit(x, ""), function(l) {
      acgt <- l[l %in% c("A", "C", "G", "T")]
      if (length(acgt)) mean(acgt %in% c("C", "G")) else NA_real_
    }, numeric(1))
  }
  plain_bin <- function(gc) {
    bin <- as.character(cut(gc, seq(0, 1, 0.25), include.lowest = TRUE, right = FALSE,
                            labels = sprintf("GC %d-%d%%", c(0, 25, 50, 75), c(25, 50, 75, 100))))
    bin[is.na(gc)] <- "no ACGT"
    bin
  }
  got <- motifEnrichment(lib, fg, bg, maxP = 0.02, matchGC = TRUE, gcBins = 4,
                         warnUnscored = FALSE)
  bins <- attr(got, "gcMatch")
  regions <- attr(got, "gcRegions")
  drawn <- attr(got, "drawnBackground")

  # Every region's GC share and bin, by the plain rule.
  expect_identical(names(regions), c("set", "region", "gc", "bin", "drawn"))
  expect_identical(regions$set, rep(c("foreground", "background"), c(length(fg), length(bg))))
  expect_identical(regions$region, c(seq_along(fg), seq_along(bg)))
  expect_equal(regions$gc, plain_gc(c(fg, bg)), tolerance = 1e-12)
  expect_identical(regions$bin, plain_bin(plain_gc(c(fg, bg))))
  expect_identical(is.na(regions$drawn), regions$set == "foreground")

  # The drawn regions are regions of the background, named by their place in
  # it, and as many per bin as gcMatch says: the foreground's distribution
  # times the one ratio of the scarcest bin.
  rows <- as.integer(names(drawn))
  expect_identical(rows, which(regions$drawn[regions$set == "background"]))
  expect_identical(unname(drawn), bg[rows])
  expect_identical(got$bgTotal[1], length(drawn))
  fg_per_bin <- table(factor(plain_bin(plain_gc(fg)), bins$bin))
  drawn_per_bin <- table(factor(plain_bin(plain_gc(drawn)), bins$bin))
  available <- table(factor(plain_bin(plain_gc(bg)), bins$bin))
  expect_identical(as.vector(fg_per_bin), bins$foreground)
  expect_identical(as.vector(available), bins$available)
  expect_identical(as.vector(drawn_per_bin), bins$drawn)
  used <- fg_per_bin > 0
  ratio <- min(available[used] / fg_per_bin[used])
  expect_identical(as.vector(drawn_per_bin[used]),
                   as.integer(floor(ratio * as.vector(fg_per_bin[used]))))
  expect_output(print(got), sprintf("GC-matched background: %d of %d regions drawn",
                                    length(drawn), length(bg)))
  expect_output(print(got), sprintf("GC 50-75%% +%d +%d +%d", bins$foreground[3],
                                    bins$available[3], bins$drawn[3]))

  # The same seed draws the same regions; another seed others, as many.
  again <- motifEnrichment(lib, fg, bg, maxP = 0.02, matchGC = TRUE, gcBins = 4,
                           warnUnscored = FALSE)
  expect_identical(attr(again, "drawnBackground"), drawn)
  other <- motifEnrichment(lib, fg, bg, maxP = 0.02, matchGC = TRUE, gcBins = 4, seed = 9,
                           warnUnscored = FALSE)
  expect_false(identical(attr(other, "drawnBackground"), drawn))
  expect_identical(attr(other, "gcMatch"), bins)

  # Given back as the background, without matching, the drawn regions give
  # the same counts and p-values.
  reused <- motifEnrichment(lib, fg, drawn, maxP = 0.02, warnUnscored = FALSE)
  expect_identical(lapply(reused, identity), lapply(got, identity))
  expect_identical(attr(reused, "thresholds"), attr(got, "thresholds"))
  expect_null(attr(reused, "drawnBackground"))

  # A Biostrings set comes back as a set of the same class, its names kept.
  named <- Biostrings::DNAStringSet(stats::setNames(bg, paste0("bg", seq_along(bg))))
  from_set <- motifEnrichment(lib, fg, named, maxP = 0.02, matchGC = TRUE, gcBins = 4,
                              warnUnscored = FALSE)
  expect_identical(attr(from_set, "drawnBackground"), named[rows])
})

test_that("motifEnrichment() refuses what it cannot use, naming the argument", {
  lib <- me_library()
  fg <- c("ACGTACGTAA", "TTTTGGGGCC")
  bg <- c("ACGTAGGTAA", "TTATGGCGCC")
  gr <- GenomicRanges::GRanges("x", IRanges::IRanges(1, 5))
  cases <- list(
    list(quote(motifEnrichment(lib, fg, bg, matchGC = NA)), "`matchGC`"),
    list(quote(motifEnrichment(lib, fg, bg, gcBins = 0)), "`gcBins`"),
    list(quote(motifEnrichment(lib, fg, bg, seed = "a")), "`seed`"),
    list(quote(motifEnrichment(lib, character(0), bg)), "`foreground` holds no region"),
    list(quote(motifEnrichment(lib, fg, character(0))), "`background` holds no region"),
    list(quote(motifEnrichment(lib, gr, bg)), "needs `genome`"),
    list(quote(motifEnrichment(lib, fg, bg, maxP = -1)), "`maxP` must be probabilities"),
    list(quote(motifEnrichment(lib, fg, bg, 1)), "`genome` must be NULL")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "qorvan_error")
  }
  # The letter background reaches pFrame.
  # Under it "at" scores [AT]^6 at best, a frame of chance 0.8^6.
  expect_warning(skewed <- motifEnrichment(lib, fg, bg, maxP = 0.02,
                                           letterBackground = c(A = 0.4, C = 0.1, G = 0.1,
                                                                T = 0.4)),
                 "\"at\") (smallest pFrame 0.262, maxP 0.02)", fixed = TRUE)
  expect_false(identical(attr(skewed, "thresholds")$minScore,
                         attr(motifEnrichment(lib, fg, bg, maxP = 0.02), "thresholds")$minScore))
})
