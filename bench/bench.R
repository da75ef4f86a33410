# Benchmark: QORVAN against a literal reading of the rules (bench/literal.cpp),
# a best-hit loop over Biostrings::PWMscoreStartingAt, and a lower bound for
# each workload (the floor). Prints one markdown table. Run with `make bench`.
suppressPackageStartupMessages({
  library(QORVAN)
  have_biostrings <- requireNamespace("Biostrings", quietly = TRUE)
})
Rcpp::sourceCpp(file.path("bench", "literal.cpp"))
set.seed(2026)

source(file.path("bench", "timing.R"))

# --- data -------------------------------------------------------------------
source(file.path("bench", "data.R"))
data <- upstream_data(10000)
dna <- data$dna
pwm <- data$pwm                               # letters x positions
dna_source <- data$source
if (have_biostrings) suppressPackageStartupMessages(library(Biostrings))
motif <- t(pwm)                               # positions x letters
names(dna) <- paste0("u", seq_along(dna))
frame_positions <- function(seqs, m) sum(nchar(seqs) - nrow(m) + 1) * nrow(m)

residues <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
kinase <- matrix(round(rnorm(15 * 20), 2), 15, 20, dimnames = list(NULL, residues))
peptides <- vapply(1:200000, function(i) paste(sample(residues, 15, TRUE), collapse = ""),
                   character(1))
names(peptides) <- paste0("site", seq_along(peptides))

rows <- list()
add_row <- function(workload, unit, qorvan, literal = NA, biostrings = NA, floor = NA) {
  rows[[length(rows) + 1]] <<- data.frame(
    workload = workload, unit = unit, QORVAN = qorvan, literal = literal,
    Biostrings = biostrings, floor = floor,
    `literal / QORVAN` = literal / qorvan, `Biostrings / QORVAN` = biostrings / qorvan,
    `QORVAN / floor` = qorvan / floor, check.names = FALSE)
}

# --- DNA scan ------------------------------------------------------------------
fp <- frame_positions(dna, motif)
t_q <- timed(r_dna <- scoreSequence(motif, dna))
sub_lit <- dna[1:20]
t_l <- timed(r_lit <- literal_score_sequence(motif, sub_lit, 0L, 0, names(sub_lit)), reps = 1)
stopifnot(identical(r_lit, scoreSequence(motif, sub_lit)))
t_b <- NA
if (have_biostrings) {
  sub_bio <- DNAStringSet(dna[1:500])
  t_b <- timed(for (s in as.list(sub_bio)) {
    scores <- PWMscoreStartingAt(pwm, s, seq_len(length(s) - ncol(pwm) + 1))
    which.max(scores)
  }, reps = 3) / frame_positions(dna[1:500], motif)
}
# Floor: one pass over the text that reads every byte once (a fixed-string
# search for a byte that does not occur).
t_f <- timed(grepl("@", dna, fixed = TRUE, useBytes = TRUE), reps = 9)
add_row(sprintf("DNA scan: %d x 2,000 b, 13-row matrix", length(dna)), "ns / frame-position",
        t_q / fp * 1e9, t_l / frame_positions(sub_lit, motif) * 1e9, t_b * 1e9, t_f / fp * 1e9)

# --- peptides ------------------------------------------------------------------
t_q <- timed(r_pep <- scoreSequence(kinase, peptides, anchor = 7L), reps = 11)
t_alloc <- timed(for (i in 1:20) {
  list(numeric(2e5), numeric(2e5), integer(2e5), character(2e5), character(2e5))
}) / 20
sub_pep <- peptides[1:20000]
t_l <- timed(r_lit <- literal_score_sequence(kinase, sub_pep, 7L, 0, names(sub_pep)), reps = 1)
stopifnot(identical(r_lit, scoreSequence(kinase, sub_pep, anchor = 7L)))
# Floor: allocating the five result columns and filling them with the values.
cols <- as.list(r_pep)
t_f <- timed({
  score <- numeric(2e5); score[] <- cols$score
  norm <- numeric(2e5); norm[] <- cols$scoreNorm
  index <- integer(2e5); index[] <- cols$index
  frame <- character(2e5); frame[] <- cols$seq
  id <- character(2e5); id[] <- cols$seqId
}, reps = 11)
t_f_pep <- t_f
add_row("Peptides: 200,000 15-mers, 15 x 20, anchor 7", "us / peptide",
        t_q / 2e5 * 1e6, t_l / 2e4 * 1e6, NA, t_f / 2e5 * 1e6)

# --- long sequence -------------------------------------------------------------
genome <- paste(dna, collapse = "")
long_times <- c()
long_peak <- c()
for (mb in c(5, 20)) {
  chrom <- substr(genome, 1, mb * 1e6)
  invisible(gc())
  reset_peak()
  before <- peak_mb()
  long_times[as.character(mb)] <- timed(r_long <- scoreSequence(motif, chrom), reps = 9)
  long_peak[as.character(mb)] <- peak_mb() - before
  add_row(sprintf("Long sequence: %d Mb", mb), "ns / frame-position",
          long_times[[as.character(mb)]] / frame_positions(chrom, motif) * 1e9)
}
rm(genome, chrom)

# --- small call ------------------------------------------------------------------
one <- peptides[1]
# Fixed costs: batches of 20 calls of each, taken in turn 1,000 times; the
# median of the paired differences stands up to a noisy host.
one_row <- as.list(scoreSequence(kinase, one, anchor = 7L))
clock <- function() as.numeric(Sys.time())
pairs <- vapply(1:1000, function(k) {
  t0 <- clock()
  for (i in 1:20) scoreSequence(kinase, one, anchor = 7L)
  t1 <- clock()
  for (i in 1:20) structure(one_row, class = "data.frame", row.names = c(NA, -1L))
  c(t1 - t0, clock() - t1) / 20
}, numeric(2))
t_q <- median(pairs[1, ])
t_f <- median(pairs[2, ])
t_extra <- median(pairs[1, ] - pairs[2, ])
add_row("Small call: one 15-mer", "us / call", t_q * 1e6, NA, NA, t_f * 1e6)

print_table(do.call(rbind, rows))
cat("\n")
cat(sprintf("DNA: %s. Literal reference timed on 20 DNA sequences and 20,000 peptides; ",
            dna_source),
    "Biostrings on 500 DNA sequences. Floor: for DNA one pass over the text that reads ",
    "every byte once (a fixed-string search); for peptides allocating and filling the ",
    "five result columns; for the small call the one-row data frame made in R from its columns.\n", sep = "")
cat(sprintf("Long sequence: 20 Mb takes %.2fx the time of 5 Mb; peak memory added by the call: %.1f MB (5 Mb), %.1f MB (20 Mb).\n",
            long_times[["20"]] / long_times[["5"]], long_peak[["5"]], long_peak[["20"]]))
cat(sprintf("Peptides: allocating the five empty result columns alone takes %.2f ms; allocating and filling them, %.2f ms.\n",
            t_alloc * 1e3, t_f_pep * 1e3))
cat(sprintf("Small call: QORVAN costs %.1f us more than making its one-row data frame in R (median of 1,000 paired batches).\n",
            t_extra * 1e6))
cpu <- sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
cat(sprintf("Machine: %s, %d cores, %s; %s.\n", cpu, parallel::detectCores(),
            R.version.string, sessionInfo()$running))
