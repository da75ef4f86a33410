# kinaseEnrichment(method = "rank"): the running sum against a step-by-step
# walk, the permutation p-values against the same seeded permutations
# recomputed by hand; kinaseSites(); the enrichment figures by their layers.

# A ranked experiment: kinase K1's sites (percentile >= 70) shifted up, K2's
# down.
rank_case <- function(n_sites = 60, seed = 3, digits = NULL) {
  scores <- random_scores(5, n_sites, seed = seed)
  changes <- withr::with_seed(seed + 1, data.frame(seqId = paste0("site", seq_len(n_sites)),
                                                   logFC = rnorm(n_sites)))
  hit <- function(k) scores$percentile[scores$matrix == k] >= 70
  changes$logFC <- changes$logFC + 1.5 * hit("K1") - 1.5 * hit("K2")
  if (!is.null(digits)) changes$logFC <- round(changes$logFC, digits)
  list(scores = scores, changes = changes, hit = hit)
}

rank_test <- function(case, ...) {
  kinaseEnrichment(case$scores, case$changes, by = "percentile", cutoff = 70,
                   method = "rank", ...)
}

test_that("the enrichment score and leading edge are those of a step-by-step walk", {
  # Continuous fold changes, fold changes with ties (one decimal), and the
  # unweighted and squared weights.
  cases <- list(list(digits = NULL, weight = 1), list(digits = 1, weight = 1),
                list(digits = NULL, weight = 0), list(digits = 1, weight = 0),
                list(digits = NULL, weight = 2))
  for (case_args in cases) {
    case <- rank_case(digits = case_args$digits)
    got <- rank_test(case, weight = case_args$weight, permutations = 20)
    info <- paste("digits", case_args$digits, "weight", case_args$weight)
    for (k in paste0("K", 1:5)) {
      ref <- ref_running_sum(case$changes$logFC, case$hit(k), case_args$weight)
      row <- got[got$kinase == k, ]
      expect_equal(row$ES, ref$score, tolerance = 1e-12, info = paste(info, k))
      expect_identical(row$leadingEdge[[1]], case$changes$seqId[ref$edge], info = paste(info, k))
      expect_identical(row$size, sum(case$hit(k)))
    }
    expect_true(got$ES[got$kinase == "K1"] > 0)
    expect_true(got$ES[got$kinase == "K2"] < 0)
  }
  # Sites without a finite fold change are not ranked.
  case <- rank_case()
  case$changes$logFC[1:4] <- c(NA, NaN, Inf, NA)
  got <- rank_test(case, permutations = 20)
  keep <- 5:60
  ref <- ref_running_sum(case$changes$logFC[keep], case$hit("K3")[keep])
  expect_equal(got$ES[got$kinase == "K3"], ref$score, tolerance = 1e-12)
  expect_identical(got$sites, rep(56L, 5))
})

test_that("p-values and NES are those of the same seeded permutations counted by hand", {
  # Eight sites, three kinases: every permutation can be told apart.
  scores <- data.frame(
    matrix = factor(rep(c("A", "B", "C"), each = 8)), seqId = rep(paste0("s", 1:8), 3),
    score = c(1, 1, 0, 1, 0, 0, 0, 0,   0, 0, 0, 0, 1, 0, 1, 1,   1, 0, 1, 0, 1, 0, 1, 0))
  changes <- data.frame(seqId = paste0("s", 1:8),
                        logFC = c(2.1, 1.7, -0.3, 1.2, -1.1, 0.4, -2.2, -0.8))
  for (weight in c(1, 0)) {
    got <- kinaseEnrichment(scores, changes, by = "score", cutoff = 1, method = "rank",
                            permutations = 300, seed = 42, weight = weight)
    sets <- lapply(c("A", "B", "C"), function(k) scores$score[scores$matrix == k] >= 1)
    # Scores compared at 12 digits: the unweighted walk ties exactly.
    es <- function(logFC) {
      vapply(sets, function(s) signif(ref_running_sum(logFC, s, weight)$score, 12), 0)
    }
    null <- withr::with_seed(42, vapply(1:300, function(b) es(changes$logFC[sample.int(8)]),
                                        numeric(3)))
    observed <- es(changes$logFC)
    for (j in 1:3) {
      side <- if (observed[j] >= 0) null[j, null[j, ] >= 0] else null[j, null[j, ] < 0]
      beyond <- if (observed[j] >= 0) sum(side >= observed[j]) else sum(side <= observed[j])
      expect_equal(got$pValue[j], (1 + beyond) / (1 + length(side)), info = paste(weight, j))
      expect_equal(got$NES[j], observed[j] / abs(mean(side)), tolerance = 1e-9)
    }
    expect_equal(got$padj, p.adjust(got$pValue, "BH"))
  }
  # The session's random numbers are left as they were; seed = NULL draws
  # from them, as seed = 5 draws after set.seed(5).
  set.seed(99)
  before <- .Random.seed
  rank_test(rank_case(), permutations = 30)
  expect_identical(.Random.seed, before)
  seeded <- rank_test(rank_case(), permutations = 30, seed = 5)
  set.seed(5)
  unseeded <- rank_test(rank_case(), permutations = 30, seed = NULL)
  expect_null(attr(unseeded, "seed"))
  attr(seeded, "seed") <- NULL
  expect_identical(unseeded, seeded)
  expect_identical(attr(seeded, "permutations"), 30L)
})

test_that("contrasts as a named list, BH within each, and the ranked kinase with signal", {
  case <- rank_case(n_sites = 120)
  flipped <- transform(case$changes, logFC = -logFC)
  got <- kinaseEnrichment(case$scores, list(first = case$changes, flipped = flipped),
                          by = "percentile", cutoff = 70, method = "rank")
  expect_s3_class(got, "qorvan_rank_enrichment")
  expect_identical(unique(got$contrast), c("first", "flipped"))
  expect_named(got, c("kinase", "contrast", "size", "sites", "ES", "NES", "pValue", "padj",
                      "leadingEdge"))
  for (contrast in c("first", "flipped")) {
    part <- got[got$contrast == contrast, ]
    expect_equal(part$padj, p.adjust(part$pValue, "BH"))
  }
  first <- got[got$contrast == "first", ]
  expect_identical(first$kinase[first$padj <= 0.05], c("K1", "K2"))
  expect_true(all(got$pValue >= 1 / 1001))
  expect_output(print(got), "kinase rank enrichment: 5 kinases, hits at percentile >= 70; 1,000 permutations")
  expect_output(print(got), "first: 120 sites ranked by logFC; 2 kinases at padj <= 0.05")
})

test_that("kinaseSites() gives the sites behind each kinase's result", {
  case <- rank_case()
  ranked <- rank_test(case, permutations = 20)
  sites <- kinaseSites(ranked)
  expect_named(sites, c("kinase", "contrast", "seqId", "logFC", "rank", "leadingEdge"))
  for (k in paste0("K", 1:5)) {
    mine <- sites[sites$kinase == k, ]
    expect_setequal(mine$seqId, case$changes$seqId[case$hit(k)])
    expect_identical(mine$rank, sort(mine$rank))
    expect_setequal(mine$seqId[mine$leadingEdge], ranked$leadingEdge[[which(ranked$kinase == k)]])
  }
  expect_identical(kinaseSites(ranked, kinase = "K2"), sites[sites$kinase == "K2", ],
                   ignore_attr = TRUE)
  # The Fisher test: the foreground sites of each kinase's hits, contrast by contrast.
  fisher <- kinaseEnrichment(case$scores, transform(case$changes, pvalue = 0.01),
                             by = "percentile", cutoff = 70)
  behind <- kinaseSites(fisher)
  up <- case$changes$seqId[case$changes$logFC >= 1]
  for (k in paste0("K", 1:5)) {
    mine <- behind$seqId[behind$kinase == k & behind$contrast == "up"]
    expect_setequal(mine, intersect(up, case$changes$seqId[case$hit(k)]))
    expect_identical(length(mine), fisher$fgHits[fisher$kinase == k & fisher$contrast == "up"])
  }
  expect_identical(unique(kinaseSites(fisher, contrast = "down")$contrast), "down")
  cases <- list(
    list(args = list(fisher, kinase = "K9"), message = "`kinase` holds \"K9\", which is not a kinase"),
    list(args = list(fisher, contrast = 1), message = "`contrast` must be NULL or names"),
    list(args = list(data.frame(kinase = "A")), message = "`x` must be a result of kinaseEnrichment()")
  )
  for (case in cases) {
    expect_error(do.call(kinaseSites, case$args), case$message, fixed = TRUE,
                 class = "qorvan_error")
  }
})

test_that("bad arguments of the ranked test are refused by name", {
  case <- rank_case(n_sites = 20)
  scores <- case$scores
  changes <- case$changes
  cases <- list(
    list(args = list(scores, changes, method = "rank", background = "site1"),
         message = "`background` must be NULL with method = \"rank\""),
    list(args = list(scores, changes, method = "rank", logFC = 2),
         message = "`logFC` is not used by method = \"rank\""),
    list(args = list(scores, transform(changes, pvalue = 0.01), permutations = 10),
         message = "`permutations` is not used by method = \"fisher\""),
    list(args = list(scores, changes, method = "gsea"), message = "`method` must be one of"),
    list(args = list(scores, list(changes, changes), method = "rank"),
         message = "must have unique, non-empty names"),
    list(args = list(scores, "site1", method = "rank"),
         message = "`foreground` must be a data frame with the columns `seqId` and `logFC`"),
    list(args = list(scores, list(a = changes["seqId"]), method = "rank"),
         message = "`foreground$a` needs the columns `seqId` and `logFC`"),
    list(args = list(scores, rbind(changes, changes[1, ]), method = "rank"),
         message = "holds the site \"site1\" twice"),
    list(args = list(scores, transform(changes, logFC = NA_real_), method = "rank"),
         message = "has 0 sites with a finite `logFC`"),
    list(args = list(scores, transform(changes, seqId = replace(seqId, 1, "x")), method = "rank"),
         message = "`foreground$seqId` holds 1 id that is not"),
    list(args = list(scores, changes, method = "rank", permutations = 0),
         message = "`permutations` must be a single whole number, 1 or more"),
    list(args = list(scores, changes, method = "rank", weight = -1),
         message = "`weight` must be a single finite number, 0 or more"),
    list(args = list(scores, changes, method = "rank", seed = 1.5),
         message = "`seed` must be NULL or a single whole number")
  )
  for (case in cases) {
    expect_error(do.call(kinaseEnrichment, case$args), case$message, fixed = TRUE,
                 class = "qorvan_error")
  }
})

test_that("the volcano labels the significant kinases through ggrepel", {
  skip_if_not_installed("ggplot2")
  skip_if_not_installed("ggrepel")
  pdf(NULL)
  on.exit(dev.off())
  case <- rank_case(n_sites = 120)
  fisher <- kinaseEnrichment(case$scores, transform(case$changes, pvalue = 0.01),
                             by = "percentile", cutoff = 70)
  ranked <- rank_test(case)
  for (x in list(fisher, ranked)) {
    figure <- plot(x)
    expect_s3_class(figure, "ggplot")
    built <- ggplot2::ggplot_build(figure)
    repel <- which(vapply(figure$layers, function(l) inherits(l$geom, "GeomTextRepel"),
                          logical(1)))
    expect_length(repel, 1)
    labels <- built$data[[repel]]
    points <- QORVAN:::enrichment_points(x, 0.05)
    # Every point goes to ggrepel, so that labels keep off all of them; only
    # the significant ones carry a label.
    expect_identical(nrow(labels), nrow(points))
    expect_identical(sort(labels$label[nzchar(labels$label)]),
                     sort(points$item[points$significant]))
    expect_identical(labels$x, points$effect)
    expect_equal(labels$y, points$y)
    expect_identical(length(unique(built$data[[repel]]$PANEL)), length(unique(x$contrast)))
  }
  # At most `labels` per contrast, the most significant; none with labels = 0.
  few <- ggplot2::ggplot_build(plot(ranked, labels = 1))
  shown <- few$data[[4]]
  expect_identical(sum(nzchar(shown$label)), 1L)
  points <- QORVAN:::enrichment_points(ranked, 0.05)
  expect_identical(shown$label[nzchar(shown$label)],
                   points$item[order(-points$y, -abs(points$effect))[1]])
  none <- ggplot2::ggplot_build(plot(fisher, labels = 0))
  expect_false(any(nzchar(none$data[[4]]$label)))
  expect_error(plot(fisher, main = "x"), "`...` goes to graphics::plot()", fixed = TRUE,
               class = "qorvan_error")
  # Without ggrepel the figure is drawn in base graphics.
  local_package_function("have_repel", function() FALSE)
  expect_identical(withVisible(plot(fisher, cex = 0.5)), list(value = fisher, visible = FALSE))
})

test_that("the bubble map shows kinases x contrasts, colour the effect, size the significance", {
  skip_if_not_installed("ggplot2")
  case <- rank_case(n_sites = 120)
  fisher <- kinaseEnrichment(case$scores, transform(case$changes, pvalue = 0.01),
                             by = "percentile", cutoff = 70)
  ranked <- kinaseEnrichment(case$scores,
                             list(first = case$changes,
                                  flipped = transform(case$changes, logFC = -logFC)),
                             by = "percentile", cutoff = 70, method = "rank")
  for (x in list(fisher, ranked)) {
    figure <- plotEnrichmentBubbles(x)
    layer <- ggplot2::ggplot_build(figure)$data[[1]]
    points <- QORVAN:::enrichment_points(x, 0.05)
    shown <- unique(points$item[points$significant])
    expect_identical(nrow(layer), length(shown) * length(unique(x$contrast)))
    expect_setequal(as.character(figure$data$item), shown)
    # Red above 0, blue below; larger where more significant.
    data <- figure$data
    red <- grDevices::col2rgb(layer$fill)
    expect_true(all((red[1, ] > red[3, ])[data$effect > 0.2]))
    expect_true(all((red[1, ] < red[3, ])[data$effect < -0.2]))
    expect_identical(order(layer$size), order(data$y))
  }
  # Items given, in their order (down the map).
  figure <- plotEnrichmentBubbles(fisher, items = c("K3", "K1"))
  expect_identical(levels(figure$data$item), c("K1", "K3"))
  expect_error(plotEnrichmentBubbles(fisher, items = "K9"), "`items` holds \"K9\"", fixed = TRUE,
               class = "qorvan_error")
  expect_error(plotEnrichmentBubbles(fisher, top = 0), "`top` must be", class = "qorvan_error")
  expect_error(plotEnrichmentBubbles(data.frame()), "must be a result of kinaseEnrichment()",
               fixed = TRUE, class = "qorvan_error")
})
