# Benchmark of scoreMatrices(): a kinome-shaped library (300 matrices x 200,000
# peptides) serially, against the sum of the scoreSequence() calls; peak
# memory of both output forms; a motif-library-shaped DNA run against the
# single-matrix DNA figure. Prints markdown tables. Run with `make bench`.
suppressPackageStartupMessages(library(QORVAN))
set.seed(2027)

source(file.path("bench", "timing.R"))

# --- kinome-shaped -------------------------------------------------------------
aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
kinases <- lapply(1:300, function(k) {
  matrix(round(rnorm(15 * 20), 2), 15, 20, dimnames = list(NULL, aa))
})
names(kinases) <- sprintf("kinase%03d", seq_along(kinases))
peptides <- vapply(1:200000, function(i) paste(sample(aa, 15, TRUE), collapse = ""),
                   character(1))
names(peptides) <- sprintf("site%06d", seq_along(peptides))

# Loop and front door taken in turn, three times; medians.
reps <- 3
loop_t <- front_t <- numeric(reps)
for (r in seq_len(reps)) {
  loop_t[r] <- elapsed(for (m in kinases) scoreSequence(m, peptides, 7L))
  front_t[r] <- elapsed(scores <- scoreMatrices(kinases, peptides, anchor = 7L,
                                                value = "score"))
}
t_loop <- median(loop_t)
t_front <- median(front_t)
rm(scores)
long_t <- elapsed(long <- scoreMatrices(kinases, peptides, anchor = 7L))
rm(long)
invisible(gc())

# Peak memory, each form in a fresh R process.
peak <- function(...) {
  out <- system2(file.path(R.home("bin"), "Rscript"), c(file.path("bench", "peak.R"), ...),
                 stdout = TRUE)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}
cat("### Kinome-shaped: 300 matrices (15 x 20) x 200,000 15-mers, anchor 7\n\n")
cat("| run | seconds | vs 300 scoreSequence() calls |\n|---|---|---|\n")
cat(sprintf("| 300 scoreSequence() calls, results not kept | %.2f | 1.00 |\n", t_loop))
cat(sprintf("| scoreMatrices(value = \"score\"), serial | %.2f | %.2f |\n", t_front,
            t_front / t_loop))
cat(sprintf("| scoreMatrices(), long table, serial | %.2f | %.2f |\n\n", long_t,
            long_t / t_loop))

# Workers: bench/backends.R.
cat("| output form | output MB | input MB | peak MB added | peak / (output + input) |\n")
cat("|---|---|---|---|---|\n")
for (form in list(list("score", "value = \"score\", serial"),
                  list(c("score", "4"), "value = \"score\", 4 workers (this process)"),
                  list("long", "long table, serial"))) {
  p <- peak(form[[1]])
  cat(sprintf("| %s | %.0f | %.0f | %.0f | %.2f |\n", form[[2]], p[1], p[2], p[3],
              p[3] / (p[1] + p[2])))
}
cat("\n")
rm(kinases, peptides)
invisible(gc())

# --- motif-library-shaped --------------------------------------------------------
source(file.path("bench", "data.R"))
data <- upstream_data(2000)
dna <- data$dna
single <- t(data$pwm)
names(dna) <- sprintf("region%04d", seq_along(dna))
motifs <- lapply(1:500, function(k) {
  n <- sample(6:20, 1)
  matrix(round(rnorm(n * 4), 2), n, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
})
names(motifs) <- sprintf("motif%03d", seq_along(motifs))
frame_positions <- function(m) sum(nchar(dna) - nrow(m) + 1) * nrow(m)
fp_library <- sum(vapply(motifs, frame_positions, numeric(1)))
t_single <- median(vapply(1:5, function(r) elapsed(scoreSequence(single, dna)), numeric(1)))
t_library <- elapsed(scoreMatrices(motifs, dna, value = "score"))
ns_single <- t_single / frame_positions(single) * 1e9
ns_library <- t_library / fp_library * 1e9
cat("### Motif-library-shaped: 500 DNA matrices (6 to 20 rows) x 2,000 regions of 2 kb\n\n")
cat("| run | seconds | ns / frame-position | vs one matrix |\n|---|---|---|---|\n")
cat(sprintf("| scoreSequence(), one 13-row matrix | %.3f | %.3f | 1.00 |\n", t_single, ns_single))
cat(sprintf("| scoreMatrices(value = \"score\"), 500 matrices, serial | %.1f | %.3f | %.2f |\n\n",
            t_library, ns_library, ns_library / ns_single))

cpu <- sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
cat(sprintf("Machine: %s, %d cores, %s; %s.\n", cpu, parallel::detectCores(),
            R.version.string, sessionInfo()$running))
