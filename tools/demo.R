# Scores the bundled promoter sequences against the bundled TATA-box matrix.
library(QORVAN)

motif <- read.csv(system.file("extdata", "tata_motif.csv", package = "QORVAN"), row.names = 1)
promoters <- read.delim(system.file("extdata", "promoters.tsv", package = "QORVAN"))
seqs <- setNames(promoters$sequence, promoters$id)

cat("Weight matrix (rows are frame positions, columns are letters):\n")
print(motif)
cat("\nBest TATA-box frame of each promoter (scores shown to 3 significant digits):\n")
hits <- scoreMatrices(list(TATA = motif), seqs,
                      baseline = max(0, sum(apply(motif, 1, max)) - 4))
print(hits[order(-hits$score), ], digits = 3, row.names = FALSE)
