# Benchmark of score distributions of matrices whose letters tie: rows of
# zeros (spacers), motifs with uniform spacer positions, case copies, and
# the matrices of bench/significance.R for comparison. Reports the median
# build time of scoreDistribution() and the frames enumerated. Run with
# `make bench`.
suppressPackageStartupMessages(library(QORVAN))
set.seed(2121)
source(file.path("bench", "timing.R"))
acgt <- c("A", "C", "G", "T")
aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
zeros <- function(n) matrix(0, n, 4, dimnames = list(NULL, acgt))
spaced <- function(core, gap) {
  half <- ceiling(nrow(core) / 2)
  m <- rbind(core[seq_len(half), ], matrix(0, gap, ncol(core)), core[-seq_len(half), ])
  colnames(m) <- colnames(core)
  m
}
dna <- matrix(rnorm(20 * 4), 20, 4, dimnames = list(NULL, acgt))
kinase <- matrix(rnorm(15 * 20), 15, 20, dimnames = list(NULL, aa))
big <- matrix(rnorm(30 * 20), 30, 20, dimnames = list(NULL, aa))
cases <- list(
  "10 rows of zeros" = zeros(10), "16 rows of zeros" = zeros(16),
  "20 rows of zeros" = zeros(20), "40 rows of zeros" = zeros(40),
  "DNA 6 + 24 spacer rows" = spaced(dna[1:6, ], 24),
  "DNA 10 + 10 spacer rows" = spaced(dna[1:10, ], 10),
  "kinase 15 x 20, 15 spacer rows" = spaced(kinase, 15),
  "DNA 20 x 4 with case copies" = asScoreMatrix(dna, type = "weights", ignoreCase = TRUE),
  "DNA 20 x 4" = dna, "kinase 15 x 20" = kinase, "30 x 20" = big
)
cat("| matrix | build | frames enumerated |\n|---|---|---|\n")
for (name in names(cases)) {
  m <- cases[[name]]
  t <- median_time(function() scoreDistribution(m), 11)
  d <- scoreDistribution(m)
  cat(sprintf("| %s | %.1f ms | %s |\n", name, t * 1e3,
              if (d$cut == -Inf) "all" else format(d$enumerated)))
}
