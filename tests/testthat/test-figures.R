# plotLogo(): the figures build (no image comparison).

test_that("logos of matrices, of frames and of windows build", {
  skip_if_not_installed("ggseqlogo")
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  kinase <- matrix(withr::with_seed(1, rnorm(15 * 20)), 15, 20, dimnames = list(-7:7, aa))
  sites <- phosphoSites(c(P1 = "MSRRASLGTPEYKKRsPEAASPL", P2 = "SPPTYA"))
  scores <- scoreMatrices(list(k = kinase, j = kinase / 2), sites$window, seqIds = sites$id,
                          anchor = 7L, anchorRow = 8L, warnUnscored = FALSE,
                          ignoreCase = TRUE)
  acgt <- c("A", "C", "G", "T")
  dna <- matrix(withr::with_seed(2, rnorm(6 * 4)), 6, 4, dimnames = list(NULL, acgt))
  dna_scores <- scoreMatrices(list(m = dna), c("ACGTACGTAAAC", "TTTTGGGGCCCA", "GATTACA"))
  pdf(NULL)
  on.exit(dev.off())
  figures <- list(matrix = plotLogo(kinase), dna = plotLogo(dna),
                  frames = plotLogo(scores[scores$matrix == "k", ]),
                  probability = plotLogo(scores[scores$matrix == "k", ], method = "probability"),
                  windows = plotLogo(sites$window),
                  dna_frames = plotLogo(dna_scores))
  for (name in names(figures)) {
    expect_s3_class(figures[[name]], "ggplot")
    expect_silent(ggplot2::ggplot_build(figures[[name]]))
  }
  # Positions are labelled by the matrix's row names.
  x_scale <- figures$matrix$scales$get_scales("x")
  expect_equal(x_scale$labels, as.character(-7:7))
  expect_error(plotLogo(scores), "rows of 2 matrices", class = "qorvan_error")
  expect_error(plotLogo(c("AAA", "AA")), "one width", class = "qorvan_error")
  expect_error(plotLogo(kinase, labels = 1:3), "one label per position",
               class = "qorvan_error")
  expect_error(plotLogo(t(kinase)), "use t()", class = "qorvan_error")
  expect_error(plotLogo(list(1)), "`x` must be", class = "qorvan_error")
  expect_error(plotLogo(kinase, method = "bits"), "`method`", class = "qorvan_error")
})

# The heights drawn in a logo, letters x positions: each letter's polygon
# reaches the top of its share of the stack, from ggplot_build()'s layer data.
logo_heights_drawn <- function(figure, letters, positions) {
  d <- ggplot2::ggplot_build(figure)$plot$layers[[1]]$data
  d <- d[!is.na(d$position), ]
  out <- matrix(0, length(letters), positions, dimnames = list(letters, NULL))
  for (j in seq_len(positions)) {
    at <- d[d$position == j, ]
    if (!nrow(at)) next
    tops <- sort(tapply(at$y, at$letter, max))
    out[names(tops), j] <- diff(c(0, tops))
  }
  out
}

test_that("logos in bits and probabilities are drawn from the counts a matrix keeps", {
  skip_if_not_installed("ggseqlogo")
  # 8 sites: all A; half C, half G; every letter alike; 3 of 4 T.
  counts <- rbind(A = c(8, 0, 2, 1), C = c(0, 4, 2, 1), G = c(0, 4, 2, 0), T = c(0, 0, 2, 6))
  motif <- asScoreMatrix(counts, type = "counts")
  # Bits by hand: log2(4) - (H + e), e = (4 - 1) / (2 * log(2) * 8).
  e <- 3 / (16 * log(2))
  by_hand <- matrix(0, 4, 4, dimnames = list(c("A", "C", "G", "T"), NULL))
  by_hand["A", 1] <- 2 - e
  by_hand[c("C", "G"), 2] <- (2 - 1 - e) / 2
  # Position 3 has 2 bits of entropy: nothing is left after the correction.
  # The plain reference: a loop over positions and letters.
  reference <- function(counts, sites, correction) {
    out <- counts * 0
    for (j in seq_len(ncol(counts))) {
      p <- counts[, j] / sum(counts[, j])
      h <- 0
      for (l in seq_along(p)) if (p[l] > 0) h <- h - p[l] * log2(p[l])
      e <- if (correction) (nrow(counts) - 1) / (2 * log(2) * sites[j]) else 0
      out[, j] <- p * max(0, log2(nrow(counts)) - (h + e))
    }
    out
  }
  pdf(NULL)
  on.exit(dev.off())
  bits <- plotLogo(motif)
  expect_identical(bits$labels$y, "Bits")
  drawn <- logo_heights_drawn(bits, rownames(counts), 4)
  expect_equal(drawn[, 1:3], by_hand[, 1:3], tolerance = 1e-9)
  expect_equal(drawn, reference(counts, colSums(counts), TRUE), tolerance = 1e-9,
               ignore_attr = TRUE)

  probabilities <- asScoreMatrix(counts / 8, sites = 5)
  cases <- list(
    bits_counts = list(x = motif, method = "bits", want = reference(counts, rep(8, 4), TRUE)),
    no_correction = list(x = motif, method = "bits", correction = FALSE,
                         want = reference(counts, rep(8, 4), FALSE)),
    probability = list(x = motif, method = "probability", want = counts / 8),
    # Probabilities stand for `sites` sites.
    bits_probabilities = list(x = probabilities, method = NULL,
                              want = reference(counts, rep(5, 4), TRUE)),
    probability_of_probabilities = list(x = probabilities, method = "probability",
                                        want = counts / 8)
  )
  for (name in names(cases)) {
    cs <- cases[[name]]
    figure <- plotLogo(cs$x, method = cs$method,
                       smallSampleCorrection = cs$correction %||% TRUE)
    expect_equal(logo_heights_drawn(figure, rownames(counts), 4), cs$want, tolerance = 1e-9,
                 ignore_attr = TRUE, info = name)
    expect_identical(figure$labels$y, if (identical(cs$method, "probability")) "Probability" else "Bits",
                     info = name)
  }
  # A motif read from a file is drawn in bits by default, from its counts:
  # each stack as high as its position's information. (ggseqlogo leaves out
  # letters thinner than its gap between letters, so the stacks are compared.)
  tbp <- readMotifs(system.file("extdata", "motifs.jaspar", package = "QORVAN"))[["MA0108.2"]]
  tbp_counts <- t(attr(tbp, "counts"))
  drawn <- ggplot2::ggplot_build(plotLogo(tbp))$plot$layers[[1]]$data
  expect_equal(as.vector(tapply(drawn$y, drawn$position, max)),
               colSums(reference(tbp_counts, colSums(tbp_counts), TRUE)), tolerance = 1e-9)

  # Weights as before: by "weights", "custom", and by default for weights only.
  weights <- drop_sources(motif)
  for (figure in list(plotLogo(motif, method = "weights"), plotLogo(motif, method = "custom"),
                      plotLogo(weights), plotLogo(weights, method = NULL))) {
    expect_identical(figure$labels$y, "weight")
    drawn <- ggplot2::ggplot_build(figure)$plot$layers[[1]]$data
    expect_true(any(drawn$y < 0))
  }
  # A position without counts is empty; so is a logo of no information.
  empty <- plotLogo(asScoreMatrix(matrix(2, 2, 4, dimnames = list(NULL, rownames(counts))),
                                  type = "counts"))
  expect_false("GeomPolygon" %in% unlist(lapply(empty$layers, function(l) class(l$geom))))
  expect_identical(empty$labels$y, "Bits")
})

test_that("bits and probabilities of weights only are refused, saying why", {
  skip_if_not_installed("ggseqlogo")
  acgt <- c("A", "C", "G", "T")
  weights <- matrix(c(2, -1, -1, -1), 3, 4, byrow = TRUE, dimnames = list(NULL, acgt))
  motif <- asScoreMatrix(t(weights + 1) * 5, type = "counts")
  cases <- list(
    list(quote(plotLogo(weights, method = "bits")),
         "`method` is \"bits\", but `x` is a matrix of weights only"),
    list(quote(plotLogo(weights, method = "probability")), "no attribute \"counts\""),
    # Subsetting drops what the matrix keeps.
    list(quote(plotLogo(motif[1:2, ], method = "bits")), "weights only"),
    list(quote(plotLogo(structure(weights, counts = matrix(1, 2, 4, dimnames = list(NULL, acgt))),
                        method = "bits")), "has 3 positions, but its attribute \"counts\" has 2"),
    list(quote(plotLogo(structure(weights, counts = matrix(-1, 3, 4, dimnames = list(NULL, acgt))))),
         "must be a positions x letters matrix of counts, 0 or more"),
    list(quote(plotLogo(motif, smallSampleCorrection = NA)), "`smallSampleCorrection`"),
    list(quote(plotLogo(c("ACG", "ACT"), smallSampleCorrection = FALSE)),
         "frames in bits are drawn by ggseqlogo"),
    list(quote(plotLogo(c("ACG", "ACT"), method = "weights")), "`method` must be one of")
  )
  for (cs in cases) {
    expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, class = "qorvan_error",
                 info = deparse(cs[[1]]))
  }
})

test_that("plotLogo() names ggseqlogo when it is missing", {
  skip_if(requireNamespace("ggseqlogo", quietly = TRUE), "ggseqlogo is installed")
  expect_error(plotLogo(matrix(1, 1, 1, dimnames = list(NULL, "A"))), "ggseqlogo",
               class = "qorvan_error")
})

test_that("logos with nothing to draw are empty, as the help says", {
  skip_if_not_installed("ggseqlogo")
  acgt <- c("A", "C", "G", "T")
  pdf(NULL)
  on.exit(dev.off())
  cases <- list(
    padding = list(x = c("____", "____"), positions = 4, y = "Bits"),
    padding_probability = list(x = c("___", "___"), method = "probability", positions = 3,
                               y = "Probability"),
    nan_and_zero = list(x = matrix(c(NaN, 0), 3, 4, dimnames = list(NULL, acgt)), positions = 3,
                        y = "weight"),
    zero = list(x = matrix(0, 2, 4, dimnames = list(c("-1", "0"), acgt)), positions = 2,
                y = "weight")
  )
  for (name in names(cases)) {
    cs <- cases[[name]]
    figure <- plotLogo(cs$x, method = cs$method)
    expect_s3_class(figure, "ggplot")
    expect_no_error(ggplot2::ggplotGrob(figure))
    expect_length(figure$scales$get_scales("x")$breaks, cs$positions)
    expect_identical(figure$labels$y, cs$y, info = name)
  }
  expect_identical(plotLogo(cases$zero$x)$scales$get_scales("x")$labels, c("-1", "0"))
  # A position of padding among letters still draws the letters.
  expect_no_error(ggplot2::ggplotGrob(plotLogo(c("A_C", "__C"))))
})

test_that("letters of no alphabet ggseqlogo knows are drawn as they are", {
  skip_if_not_installed("ggseqlogo")
  pdf(NULL)
  on.exit(dev.off())
  lower <- matrix(withr::with_seed(3, rnorm(12)), 3, 4, dimnames = list(NULL, c("a", "c", "g", "t")))
  for (x in list(lower, c("XX1", "X2B"), c("1_", "2_"))) {
    expect_no_error(ggplot2::ggplotGrob(suppressWarnings(plotLogo(x))))
  }
  expect_error(plotLogo(c("1_", "1_")), "draws the letter \"1\" only", class = "qorvan_error")
  # An alphabet the caller names is kept.
  expect_no_error(ggplot2::ggplotGrob(plotLogo(c("XX", "XB"), seq_type = "other",
                                               namespace = c("X", "B"))))
})
