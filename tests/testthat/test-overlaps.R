# One hit per site: findHits(overlaps = ) against a plain greedy walk over the
# full hit table.

# The plain rules: "bestStrand" pairs each plus hit with the minus hit on its
# footprint; "best" walks the hits from the best down and keeps each one that
# overlaps none kept so far.
ref_thin <- function(hits, rule) {
  if (rule == "all" || !nrow(hits)) return(hits)
  key <- paste(hits$matrix, hits$seqId, hits$start)
  if (rule == "bestStrand") {
    drop <- logical(nrow(hits))
    for (i in which(hits$strand == "+")) {
      j <- which(key == key[i] & hits$strand == "-")
      if (length(j)) {
        if (hits$score[i] >= hits$score[j]) drop[j] <- TRUE else drop[i] <- TRUE
      }
    }
    return(hits[!drop, ])
  }
  o <- order(-hits$score, seq_len(nrow(hits)))
  kept <- integer(0)
  for (i in o) {
    clash <- hits$matrix[kept] == hits$matrix[i] & hits$seqId[kept] == hits$seqId[i] &
      hits$start[kept] <= hits$end[i] & hits$end[kept] >= hits$start[i]
    if (!any(clash)) kept <- c(kept, i)
  }
  hits[sort(kept), ]
}

test_that("overlaps = thins the hits as a plain greedy walk does", {
  set.seed(23)
  acgt <- c("A", "C", "G", "T")
  # A palindrome (its reverse complement is itself) and two plain matrices,
  # with whole-number weights so that ties occur.
  pal <- matrix(c(2, -1, -1, -1,  -1, 2, -1, -1,  -1, -1, 2, -1,  -1, -1, -1, 2), 4, 4,
                byrow = TRUE, dimnames = list(NULL, acgt))
  lib <- list(pal = pal,
              a = matrix(sample(-2:2, 24, TRUE), 6, 4, dimnames = list(NULL, acgt)),
              b = matrix(round(rnorm(20), 1), 5, 4, dimnames = list(NULL, acgt)))
  seqs <- c(s1 = paste(rep("ACGT", 30), collapse = ""), random_dna(c(200, 3, 150, 0, 90)))
  names(seqs)[-1] <- paste0("r", 1:5)
  for (strand in c("both", "+")) {
    all <- findHits(lib, seqs, maxP = 0.05, strand = strand, warnUnscored = FALSE)
    for (rule in c("all", "bestStrand", "best")) {
      got <- findHits(lib, seqs, maxP = 0.05, strand = strand, overlaps = rule,
                      warnUnscored = FALSE)
      want <- ref_thin(all, rule)
      rownames(want) <- NULL
      expect_identical(as.data.frame(got)[names(want)], as.data.frame(want)[names(want)],
                       label = paste(strand, rule))
      expect_identical(attr(got, "thresholds")$hits,
                       as.vector(table(factor(want$matrix, levels = names(lib)))))
    }
  }
  # The palindrome's sites are reported once per footprint.
  site <- findHits(lib["pal"], c(x = "TTACGTTT"), minScore = 8, overlaps = "bestStrand")
  expect_identical(site$strand, "+")
})

test_that("overlaps = keeps the hits as a GRanges, and refuses other rules", {
  skip_if_not_installed("GenomicRanges")
  acgt <- c("A", "C", "G", "T")
  m <- matrix(c(1, 0, 0, 0,  0, 1, 0, 0,  1, 0, 0, 0), 3, 4, byrow = TRUE,
              dimnames = list(NULL, acgt))
  seqs <- c(x = "ACACACATTTACA", y = "TGTGT")
  all <- findHits(list(m = m), seqs, minScore = 2, asRanges = TRUE)
  got <- findHits(list(m = m), seqs, minScore = 2, asRanges = TRUE, overlaps = "best")
  want <- ref_thin(as.data.frame(findHits(list(m = m), seqs, minScore = 2)), "best")
  expect_s4_class(got, "GRanges")
  expect_identical(GenomicRanges::start(got), want$start)
  expect_identical(as.character(GenomicRanges::strand(got)), want$strand)
  expect_identical(S4Vectors::metadata(got)$thresholds$hits, nrow(want))
  expect_identical(length(all) > length(got), TRUE)
  expect_error(findHits(list(m = m), seqs, overlaps = "none"),
               "`overlaps` must be one of \"all\", \"bestStrand\", \"best\"",
               class = "qorvan_error")
})
