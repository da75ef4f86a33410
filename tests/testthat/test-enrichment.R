# kinaseEnrichment(): counts and p-values against fisher.test() and p.adjust().

columns <- c("kinase", "fgHits", "fgTotal", "bgHits", "bgTotal", "log2FF", "pEnriched",
             "pDepleted", "padjEnriched", "padjDepleted")

test_that("a hand-made case gives the counts and tests of fisher.test()", {
  scores <- data.frame(
    matrix = factor(rep(c("A", "B", "C"), each = 6)),
    seqId = rep(paste0("s", 1:6), 3),
    percentile = c(99, 95, 91, 20, 10, 92,
                   10, 20, 30, 96, 97, 98,
                   50, 50, 50, 50, 50, 50),
    stringsAsFactors = FALSE)
  got <- kinaseEnrichment(scores, foreground = c("s1", "s2", "s3"), by = "percentile")
  expect_s3_class(got, "qorvan_enrichment")
  expect_equal(got$fgHits, c(3L, 0L, 0L))
  expect_equal(got$bgHits, c(1L, 3L, 0L))
  expect_equal(got$fgTotal, rep(3L, 3))
  expect_equal(got$bgTotal, rep(3L, 3))
  # 0.5 in place of an empty count.
  expect_equal(got$log2FF, log2(c(3 / 1, 0.5 / 3, 1)))
  expect_equal(got$pEnriched[1],
               fisher.test(matrix(c(3, 1, 0, 2), 2), alternative = "greater")$p.value)
  expect_equal(got$pDepleted[2],
               fisher.test(matrix(c(0, 3, 3, 0), 2), alternative = "less")$p.value)
  hit <- scores$percentile >= 90
  expect_equal(as.data.frame(got)[, columns],
               ref_enrichment(scores, hit, c("s1", "s2", "s3"), c("s4", "s5", "s6")))
  # The same sets as logical vectors, a background given, a higher cut-off.
  expect_equal(kinaseEnrichment(scores, c(TRUE, TRUE, TRUE, FALSE, FALSE, FALSE),
                                by = "percentile"), got)
  small_bg <- kinaseEnrichment(scores, c("s1", "s2"), background = c("s5", "s6"),
                               by = "percentile", cutoff = 95)
  expect_equal(as.data.frame(small_bg)[, columns],
               ref_enrichment(scores, scores$percentile >= 95, c("s1", "s2"), c("s5", "s6")))
})

test_that("seeded random tables agree with the reference for every `by`", {
  scores <- random_scores(12, 80, seed = 7)
  fg <- paste0("site", withr::with_seed(8, sample(80, 20)))
  bg <- setdiff(unique(scores$seqId), fg)
  cases <- list(
    list(by = "percentileRank", cutoff = NULL, hit = scores$rank <= 15),
    list(by = "percentileRank", cutoff = 3, hit = scores$rank <= 3),
    list(by = "rank", cutoff = 2, hit = scores$rank <= 2),
    list(by = "percentile", cutoff = NULL, hit = scores$percentile >= 90),
    list(by = "percentile", cutoff = 75, hit = scores$percentile >= 75),
    list(by = "score", cutoff = 4, hit = scores$score >= 4)
  )
  for (case in cases) {
    got <- kinaseEnrichment(scores, fg, by = case$by, cutoff = case$cutoff)
    expect_equal(as.data.frame(got)[, columns], ref_enrichment(scores, case$hit, fg, bg),
                 info = paste(case$by, case$cutoff))
  }
  # A whole cut-off on an integer column is compared as an integer, any other
  # as a double: the same hits either way.
  expect_identical(kinaseEnrichment(transform(scores, rank = as.numeric(rank)), fg, cutoff = 4),
                   kinaseEnrichment(scores, fg, cutoff = 4))
  expect_identical(
    kinaseEnrichment(transform(scores, percentile = as.integer(percentile)), fg,
                     by = "percentile", cutoff = 74.5),
    kinaseEnrichment(scores, fg, by = "percentile", cutoff = 74.5))
  # Any other layout (rows shuffled, a character `matrix`) gives the same result.
  shuffled <- scores[withr::with_seed(9, sample(nrow(scores))), ]
  shuffled$matrix <- as.character(shuffled$matrix)
  expect_equal(
    as.data.frame(kinaseEnrichment(shuffled, fg, by = "percentile"))[, columns],
    ref_enrichment(scores, scores$percentile >= 90, fg, bg)[
      match(unique(shuffled$matrix), paste0("K", 1:12)), ], ignore_attr = TRUE)
  # NA rows are no hits, but their sites still count.
  with_na <- scores
  with_na$percentile[1:5] <- NA
  got <- kinaseEnrichment(with_na, fg, by = "percentile")
  expect_equal(got$fgTotal[1] + got$bgTotal[1], 80L)
  expect_equal(as.data.frame(got)[, columns],
               ref_enrichment(with_na, !is.na(with_na$percentile) & with_na$percentile >= 90,
                              fg, bg))
})

test_that("layouts near that of scoreMatrices() give the reference's counts", {
  scores <- random_scores(5, 30, seed = 17)
  fg <- paste0("site", 1:8)
  bg <- setdiff(unique(scores$seqId), fg)
  # Sorted by kinase, but a kinase without rows (its level kept), one with
  # fewer rows, a site changed in a later block, one kinase alone.
  cases <- list(
    absent = scores[scores$matrix != "K2", ],
    uneven = scores[-(35:40), ],
    changed = transform(scores, seqId = replace(seqId, 65, "site99")),
    single = scores[scores$matrix == "K3", ]
  )
  for (case in names(cases)) {
    table <- cases[[case]]
    hit <- table$percentile >= 80
    got <- kinaseEnrichment(table, fg, by = "percentile", cutoff = 80)
    expect_equal(as.data.frame(got)[, columns],
                 ref_enrichment(table, hit, fg, setdiff(unique(table$seqId), fg)),
                 info = case)
  }
  # A background of every other site, given, is the default.
  expect_identical(kinaseEnrichment(scores, fg, background = bg),
                   kinaseEnrichment(scores, fg))
  # One row without its kinase.
  expect_error(kinaseEnrichment(data.frame(matrix = factor(NA, levels = "K1"), seqId = "s1",
                                           rank = 1L, percentile = 99), "s1"),
               "`scores$matrix` holds NA", fixed = TRUE, class = "qorvan_error")
})

test_that("scores of scoreMatrices() with a reference go straight in", {
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  kinases <- withr::with_seed(11, lapply(1:4, function(k) {
    matrix(rnorm(15 * 20), 15, 20, dimnames = list(NULL, aa))
  }))
  names(kinases) <- paste0("kin", 1:4)
  sites <- withr::with_seed(12, vapply(1:60, function(i) {
    paste(sample(aa, 15, TRUE), collapse = "")
  }, character(1)))
  names(sites) <- paste0("p", 1:60)
  reference <- scoreReference(kinases, sites, anchor = 7L, anchorRow = 8L)
  scores <- scoreMatrices(kinases, sites, anchor = 7L, anchorRow = 8L, reference = reference)
  fg <- names(sites)[1:15]
  got <- kinaseEnrichment(scores, fg, cutoff = 1)
  expect_equal(as.data.frame(got)[, columns],
               ref_enrichment(scores, scores$rank <= 1, fg, names(sites)[-(1:15)]))
  expect_equal(sum(got$fgHits), 15L)
  expect_error(kinaseEnrichment(scoreMatrices(kinases, sites, anchor = 7L, anchorRow = 8L),
                                fg),
               "no `rank` column", class = "qorvan_error")
})

test_that("differential data: up and down against unchanged", {
  scores <- random_scores(6, 40, seed = 21)
  changes <- withr::with_seed(22, data.frame(seqId = paste0("site", 1:40),
                                             logFC = rnorm(40, sd = 1.5),
                                             pvalue = runif(40, 0, 0.2)))
  changes$logFC[1] <- NA
  got <- kinaseEnrichment(scores, changes, by = "percentile", cutoff = 70)
  expect_equal(unique(got$contrast), c("up", "down"))
  known <- !is.na(changes$logFC)
  up <- known & changes$logFC >= 1 & changes$pvalue <= 0.05
  down <- known & changes$logFC <= -1 & changes$pvalue <= 0.05
  unchanged <- changes$seqId[known & !up & !down]
  hit <- scores$percentile >= 70
  expect_equal(as.data.frame(got[got$contrast == "up", ])[, columns],
               ref_enrichment(scores, hit, changes$seqId[up], unchanged), ignore_attr = TRUE)
  expect_equal(as.data.frame(got[got$contrast == "down", ])[, columns],
               ref_enrichment(scores, hit, changes$seqId[down], unchanged), ignore_attr = TRUE)
  # Other thresholds.
  loose <- kinaseEnrichment(scores, changes, by = "percentile", cutoff = 70, logFC = 0.5,
                            pvalue = 0.1)
  up <- known & changes$logFC >= 0.5 & changes$pvalue <= 0.1
  expect_equal(loose$fgTotal[loose$contrast == "up"][1], sum(up))
})

test_that("print and plot show the result", {
  scores <- random_scores(8, 60, seed = 31)
  got <- kinaseEnrichment(scores, paste0("site", 1:20), by = "percentile")
  expect_output(print(got, n = 3), "kinase enrichment: 8 kinases, hits at percentile >= 90")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(got))
  expect_error(plot(got, alpha = 2), "`alpha`", class = "qorvan_error")
})

test_that("bad arguments are refused by name", {
  scores <- random_scores(3, 10, seed = 41)
  cases <- list(
    list(args = list(scores, "site1", by = "score"), message = "`cutoff` is needed"),
    list(args = list(scores, "site1", by = "pvalue"), message = "`by` must be one of"),
    list(args = list(scores, "site1", cutoff = 0), message = "whole number of at least 1"),
    list(args = list(scores, "site1", by = "percentile", cutoff = 101),
         message = "between 0 and 100"),
    list(args = list(scores, "site99"), message = "such as \"site99\""),
    list(args = list(scores, TRUE), message = "for each of the 10 sites"),
    list(args = list(scores, "site1", background = c("site1", "site2")),
         message = "share 1 site, such as \"site1\""),
    list(args = list(scores, unique(scores$seqId)), message = "`background` holds no site"),
    list(args = list(scores, character(0)), message = "`foreground` holds no site"),
    list(args = list(scores, 3), message = "site ids (character) or a logical"),
    list(args = list(scores[, c("matrix", "seqId", "score")], "site1"),
         message = "no `rank` column, which by = \"percentileRank\" needs"),
    list(args = list(scores[, c("matrix", "seqId", "rank")], "site1"),
         message = "no `percentile` column"),
    list(args = list(rbind(scores, scores[1, ]), "site1", cutoff = 3),
         message = "holds 11 rows for kinase \"K1\" but only 10 sites"),
    list(args = list(transform(scores, seqId = replace(seqId, 2, "site1")), "site1", cutoff = 3),
         message = "holds site \"site1\" twice for kinase \"K1\""),
    list(args = list(as.matrix(scores), "site1"), message = "must be the data frame"),
    # NA ids in the layout of scoreMatrices(), in its first block or a later
    # one, and before a missing kinase.
    list(args = list(transform(scores, seqId = replace(seqId, 2, NA)), "site1"),
         message = "`scores$seqId` holds NA"),
    list(args = list(transform(scores, seqId = replace(seqId, 25, NA)), "site1"),
         message = "`scores$seqId` holds NA"),
    list(args = list(transform(scores, seqId = replace(seqId, 25, NA),
                               matrix = replace(matrix, 3, NA)), "site1"),
         message = "`scores$seqId` holds NA"),
    list(args = list(transform(scores, matrix = replace(matrix, 3, NA)), "site1"),
         message = "`scores$matrix` holds NA"),
    list(args = list(scores, data.frame(seqId = "site1", logFC = 2)),
         message = "it has no `pvalue`"),
    list(args = list(scores, data.frame(seqId = "site1", logFC = 2, pvalue = 0.01)),
         message = "no unchanged site"),
    list(args = list(scores, data.frame(seqId = c("site1", "site2"), logFC = 0, pvalue = 1)),
         message = "no changed site"),
    list(args = list(scores, data.frame(seqId = "site1", logFC = 2, pvalue = 0.01),
                     background = "site2"), message = "`background` must be NULL"),
    list(args = list(scores, data.frame(seqId = c("site1", "site2"), logFC = 2, pvalue = 0),
                     logFC = 0), message = "`logFC` must be"),
    list(args = list(scores, data.frame(seqId = c("x", "site2"), logFC = 2, pvalue = 0)),
         message = "`foreground$seqId` holds 1 id that is not"),
    # Compared as text, "100" < "90"; a factor compared with a number is NA.
    list(args = list(transform(scores, percentile = as.character(percentile)), "site1",
                     by = "percentile"),
         message = "`scores$percentile` must be numeric, which by = \"percentile\" compares"),
    list(args = list(transform(scores, rank = factor(rank)), "site1", cutoff = 3),
         message = "`scores$rank` must be numeric, which by = \"percentileRank\""),
    list(args = list(transform(scores, percentile = as.character(percentile)), "site1"),
         message = "`scores$percentile` must be numeric"),
    list(args = list(transform(scores, score = as.character(score)), "site1", by = "score",
                     cutoff = 1), message = "`scores$score` must be numeric")
  )
  for (case in cases) {
    expect_error(do.call(kinaseEnrichment, case$args), case$message, fixed = TRUE,
                 class = "qorvan_error")
  }
})
