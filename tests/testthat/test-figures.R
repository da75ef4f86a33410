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
