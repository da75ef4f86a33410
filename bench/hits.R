# Benchmark of findHits(): this tree's findHits() against another installed
# version (the landed one), side by side in one run, on the same data, both
# strands, maxP = 1e-4, and the hits compared.
#
# Cases:
# 1. genome20: a seeded genome FASTA of `bases` bases (default 4e7, five
#    chromosomes, a tenth of it soft-masked in runs of lowercase letters, with
#    runs of N), as a FaFile, 20 matrices of 6 to 20 rows; serially, and with
#    4 forked workers. Targets: at least 5x faster serial; 4 workers at least
#    3x faster than serial.
# 2. genome1: the same genome, HNF4alpha (13 rows). Target: at least 3x.
# 3. upstream: HNF4alpha over the 26,454 dm3 upstream regions of Biostrings.
#    Targets: at least 2x, and at most 1.5x scoreMatrices(strand = "both").
# Then the split of this tree's serial time on case 1, from Rprof: native
# calls, string making, reading with case folding and reverse complement,
# significance and the rest.
#
# Each run is a fresh Rscript of its own, with the library of the version it
# measures first in R_LIBS:
#   Rscript bench/hits.R [bases] [--old=LIBRARY] [--new=LIBRARY]
# (default: --old=/work/lib-h3-old, --new=the first library of .libPaths()).
args <- commandArgs(trailingOnly = TRUE)
flag <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1]) else default
}
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))

# --- a child: one case with one version ------------------------------------------
child <- flag("child", NA)
if (!is.na(child)) {
  suppressPackageStartupMessages({
    library(QORVAN)
    library(Biostrings)
  })
  inputs <- readRDS(flag("inputs", NA))
  out <- flag("out", NA)
  workers <- as.integer(flag("workers", "0"))
  bp <- if (workers > 0) BiocParallel::MulticoreParam(workers) else NULL
  seqs <- if (child == "upstream") inputs$upstream else Rsamtools::FaFile(inputs$fasta)
  lib <- if (child == "genome20") inputs$lib20 else inputs$hnf4
  run <- function() {
    findHits(lib, seqs, maxP = 1e-4, asRanges = FALSE, warnUnscored = FALSE, BPPARAM = bp,
             progress = FALSE)
  }
  profile <- flag("profile", NA)
  if (!is.na(profile)) Rprof(profile, interval = 0.005)
  time <- system.time(hits <- run())[[3]]
  if (!is.na(profile)) Rprof(NULL)
  best <- NA_real_
  if (child == "upstream") {
    best <- system.time(scoreMatrices(lib, seqs, strand = "both", value = "score",
                                      warnUnscored = FALSE))[[3]]
  }
  attr(hits, "thresholds") <- attr(hits, "thresholds")[c("matrix", "minScore", "hits")]
  saveRDS(list(time = time, best = best, hits = hits), out)
  quit(status = 0)
}

# --- the parent: data, runs, table -----------------------------------------------
bases <- if (length(args) && !grepl("^--", args[1])) as.numeric(args[1]) else 4e7
old_lib <- flag("old", "/work/lib-h3-old")
new_lib <- flag("new", .libPaths()[1])
suppressPackageStartupMessages(library(Biostrings))

set.seed(15)
acgt <- c("A", "C", "G", "T")
# JASPAR-sized: 6 to 20 rows of counts from 20 sites, as log2-odds.
lib20 <- stats::setNames(lapply(1:20, function(i) {
  rows <- sample(6:20, 1)
  counts <- t(vapply(seq_len(rows), function(r) {
    as.vector(stats::rmultinom(1, 20, stats::rgamma(4, 0.5)))
  }, numeric(4)))
  colnames(counts) <- acgt
  log2((counts + 0.2) / (20 + 0.8) / 0.25)
}), sprintf("m%02d", 1:20))
data(HNF4alpha)
hnf4 <- list(HNF4alpha = t(PWM(HNF4alpha)))
upstream <- readDNAStringSet(system.file("extdata", "dm3_upstream2000.fa.gz",
                                         package = "Biostrings"))

fasta <- tempfile(fileext = ".fa")
n_chr <- 5
con <- file(fasta, "w")
for (chr in seq_len(n_chr)) {
  writeLines(sprintf(">chr%d", chr), con)
  left <- bases / n_chr
  while (left > 0) {
    size <- min(1e6, left)
    x <- sample(acgt, size, TRUE)
    # A tenth soft-masked, in runs of about 300 letters, and a few runs of N.
    starts <- sample(size, size / 3000)
    masked <- unique(unlist(lapply(starts, function(s) s:min(size, s + 299))))
    x[masked] <- tolower(x[masked])
    x[sample(size, 50)] <- "N"
    text <- paste(x, collapse = "")
    writeLines(substring(text, seq(1, size, 80), pmin(size, seq(80, size + 79, 80))), con)
    left <- left - size
  }
}
close(con)
Rsamtools::indexFa(fasta)
inputs <- tempfile(fileext = ".rds")
saveRDS(list(fasta = fasta, lib20 = lib20, hnf4 = hnf4, upstream = upstream), inputs)

run_child <- function(library, case, workers = 0, profile = NA) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(script, paste0("--child=", case), paste0("--inputs=", inputs),
                      paste0("--out=", out), paste0("--workers=", workers),
                      if (!is.na(profile)) paste0("--profile=", profile)),
                    env = paste0("R_LIBS=", library))
  if (status != 0) stop("the ", case, " run with ", library, " failed")
  got <- readRDS(out)
  unlink(out)
  got
}
same_hits <- function(a, b) {
  cols <- c("matrix", "seqId", "start", "end", "strand", "score", "pFrame", "qValue", "frame")
  identical(as.list(a[cols]), as.list(b[cols]))
}

cat(sprintf("### findHits(), this tree against %s, both strands, maxP = 1e-4\n\n", old_lib))
cat(sprintf("Genome: %s seeded bases in %d chromosomes (a tenth soft-masked), read from a FaFile.\n\n",
            format(bases, big.mark = ","), n_chr))
cat("| case | landed | this tree | speed-up | ns per position per matrix (landed, this tree) | hits | identical |\n")
cat("|---|---|---|---|---|---|---|\n")
positions <- c(genome20 = bases * 20, genome1 = bases, upstream = sum(width(upstream)))
results <- list()
for (case in c("genome20", "genome1", "upstream")) {
  old <- run_child(old_lib, case)
  new <- run_child(new_lib, case)
  results[[case]] <- new
  cat(sprintf("| %s | %.2f s | %.2f s | %.2fx | %.1f, %.1f | %s | %s |\n", case, old$time,
              new$time, old$time / new$time, old$time / positions[[case]] * 1e9,
              new$time / positions[[case]] * 1e9, format(nrow(new$hits), big.mark = ","),
              same_hits(old$hits, new$hits)))
  if (case == "upstream") {
    cat(sprintf("| upstream: scoreMatrices(strand = \"both\") | | %.2f s | findHits %.2fx of it | | | |\n",
                new$best, new$time / new$best))
  }
}
multi <- run_child(new_lib, "genome20", workers = 4)
old_multi <- run_child(old_lib, "genome20", workers = 4)
cat(sprintf("| genome20, MulticoreParam(4) | %.2f s | %.2f s | %.2fx; this tree %.2fx its serial | | %s | %s |\n\n",
            old_multi$time, multi$time, old_multi$time / multi$time,
            results$genome20$time / multi$time, format(nrow(multi$hits), big.mark = ","),
            same_hits(multi$hits, results$genome20$hits)))

# The split of this tree's serial time on genome20.
prof <- tempfile(fileext = ".prof")
invisible(run_child(new_lib, "genome20", profile = prof))
by_self <- summaryRprof(prof)$by.self
by_total <- summaryRprof(prof)$by.total
total <- sum(by_self$self.time)
rownames(by_total) <- gsub('"', "", rownames(by_total))
part <- function(names, table = by_total) sum(table[intersect(names, rownames(table)), "total.time"])
split <- c(
  "native calls (score_sequence)" = part("score_sequence"),
  "string making (substring, tiles and windows)" = part("substring"),
  "reading, case folding and reverse complement (scanFa, as.character, reverseComplement)" =
    part("chunk_strands"),
  "significance (distributions, p-values, qValues)" = part(c("score_distribution", "p_value",
                                                           "bh_adjust")))
split <- c(split, "the rest (shaping, bookkeeping)" = max(0, total - sum(split)))
cat("| part of the serial genome20 scan | time | share |\n|---|---|---|\n")
for (k in names(split)) {
  cat(sprintf("| %s | %.2f s | %.0f%% |\n", k, split[[k]], 100 * split[[k]] / total))
}
cat(sprintf("| total (profiled) | %.2f s | |\n", total))
unlink(c(fasta, paste0(fasta, ".fai"), inputs, prof))
