# Benchmark of findHits(). Two cases:
# 1. HNF4alpha over the 26,454 dm3 upstream regions of Biostrings, both
#    strands, maxP = 1e-4. Targets: at most 2x scoreMatrices(strand = "both")
#    on the same input; against Biostrings' matchPWM() on both strands (the
#    matrix and its reverse complement) at the same score cut, per region
#    (extrapolated from the first 2,000) and in one call over Views of all
#    regions.
# 2. A generated genome FASTA of `bases` bases (default 2e8, five
#    chromosomes), indexed, 20 JASPAR-sized matrices (8 to 20 rows), both
#    strands, maxP = 1e-4: time, hits and peak memory (R's heap, and the
#    process's peak resident size), serially and on 4 cores.
# Run with `Rscript bench/hits.R [bases]`.
suppressPackageStartupMessages(library(QORVAN))
args <- commandArgs(trailingOnly = TRUE)
bases <- if (length(args)) as.numeric(args[1]) else 2e8
# The genome case runs in a fresh R process of its own, so that its peak
# memory is its own.
genome_only <- "--genome-only" %in% args
have <- function(pkg) requireNamespace(pkg, quietly = TRUE)
best_of <- function(expr, times = 3) {
  code <- substitute(expr)
  env <- parent.frame()
  min(vapply(seq_len(times), function(i) system.time(eval(code, env))[[3]], numeric(1)))
}
peak_rss_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
}

if (!genome_only && have("Biostrings")) {
  suppressPackageStartupMessages(library(Biostrings))
  data(HNF4alpha)
  pwm <- PWM(HNF4alpha)
  lib <- list(HNF4alpha = t(pwm))
  upstream <- readDNAStringSet(system.file("extdata", "dm3_upstream2000.fa.gz",
                                           package = "Biostrings"))
  t_best <- best_of(scoreMatrices(lib, upstream, strand = "both", value = "score",
                                  warnUnscored = FALSE))
  t_hits <- best_of(hits <- findHits(lib, upstream, maxP = 1e-4, warnUnscored = FALSE))
  cut <- attr(hits, "thresholds")$minScore
  rc_pwm <- reverseComplement(pwm)
  views <- Views(unlist(upstream), start = cumsum(width(upstream)) - width(upstream) + 1,
                 width = width(upstream))
  t_views <- best_of(suppressWarnings({
    peer <- length(matchPWM(pwm, views, min.score = cut)) +
      length(matchPWM(rc_pwm, views, min.score = cut))
  }))
  first <- seq_len(2000)
  t_loop <- suppressWarnings(system.time(for (i in first) {
    matchPWM(pwm, upstream[[i]], min.score = cut)
    matchPWM(rc_pwm, upstream[[i]], min.score = cut)
  })[[3]]) * length(upstream) / length(first)
  cat(sprintf("### HNF4alpha over %s dm3 upstream regions (%s bases), both strands, maxP = 1e-4\n\n",
              format(length(upstream), big.mark = ","),
              format(sum(width(upstream)), big.mark = ",")))
  cat("| run | time | hits | ratio |\n|---|---|---|---|\n")
  cat(sprintf("| findHits() | %.2f s | %s | 1 |\n", t_hits, format(nrow(hits), big.mark = ",")))
  cat(sprintf("| scoreMatrices(strand = \"both\") | %.2f s | (best frames) | findHits %.2fx (target at most 2x) |\n",
              t_best, t_hits / t_best))
  cat(sprintf("| matchPWM(), both strands, per region (extrapolated from 2,000) | %.1f s | | %.0fx slower |\n",
              t_loop, t_loop / t_hits))
  cat(sprintf("| matchPWM(), both strands, one call over Views | %.2f s | %s | %.1fx slower |\n\n",
              t_views, format(peer, big.mark = ","), t_views / t_hits))
}

# The matrices and the genome FASTA are made here, and the genome is scanned
# in a fresh R process, so that the peak memory measured is the scan's.
set.seed(15)
acgt <- c("A", "C", "G", "T")
# JASPAR-sized: 8 to 20 rows of counts from 20 sites, as log2-odds.
lib <- stats::setNames(lapply(1:20, function(i) {
  rows <- sample(8:20, 1)
  counts <- t(vapply(seq_len(rows), function(r) {
    as.vector(stats::rmultinom(1, 20, stats::rgamma(4, 0.5)))
  }, numeric(4)))
  colnames(counts) <- acgt
  log2((counts + 0.2) / (20 + 0.8) / 0.25)
}), sprintf("m%02d", 1:20))
n_chr <- 5
if (!genome_only) {
  if (!have("Rsamtools")) quit(status = 0)
  fasta <- tempfile(fileext = ".fa")
  per_chr <- bases / n_chr
  block <- 1e6
  con <- file(fasta, "w")
  for (chr in seq_len(n_chr)) {
    writeLines(sprintf(">chr%d", chr), con)
    left <- per_chr
    while (left > 0) {
      size <- min(block, left)
      text <- paste(sample(acgt, size, TRUE), collapse = "")
      writeLines(substring(text, seq(1, size, 80), pmin(size, seq(80, size + 79, 80))), con)
      left <- left - size
    }
  }
  close(con)
  Rsamtools::indexFa(fasta)
  script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(script, bases, "--genome-only", fasta))
  unlink(c(fasta, paste0(fasta, ".fai")))
  quit(status = status)
}

if (have("Rsamtools")) {
  fasta <- args[length(args)]
  suppressPackageStartupMessages(library(GenomicRanges))
  fa <- Rsamtools::FaFile(fasta)
  heap_before <- sum(gc(reset = TRUE)[, 2])
  # Packages loaded and the FaFile index read: the session's own peak so far.
  invisible(GenomeInfoDb::seqinfo(fa))
  rss_before <- peak_rss_mb()
  t_genome <- system.time(hits <- findHits(lib, fa, maxP = 1e-4, asRanges = FALSE))[[3]]
  heap <- sum(gc()[, 6])
  rss_after <- peak_rss_mb()
  hit_size <- as.numeric(utils::object.size(hits)) / 2^20
  t_multi <- NA_real_
  same <- NA
  if (have("BiocParallel") && .Platform$OS.type != "windows") {
    t_multi <- system.time(multi <- findHits(lib, fa, maxP = 1e-4, asRanges = FALSE,
                                             BPPARAM = BiocParallel::MulticoreParam(4)))[[3]]
    same <- identical(multi, hits)
  }
  cat(sprintf("### A generated genome FASTA of %s bases (%d chromosomes), 20 matrices of 8 to 20 rows, both strands, maxP = 1e-4\n\n",
              format(bases, big.mark = ","), n_chr))
  cat("| measure | value |\n|---|---|\n")
  cat(sprintf("| time, serial | %.1f s (%.2f s per 10^8 bases and matrix) |\n", t_genome,
              t_genome / (bases / 1e8) / length(lib)))
  cat(sprintf("| time, MulticoreParam(4) | %.1f s (hits identical: %s) |\n", t_multi, same))
  cat(sprintf("| hits | %s (expected by chance: %s) |\n", format(nrow(hits), big.mark = ","),
              format(round(sum(attr(hits, "thresholds")$framesTested * attr(hits, "thresholds")$maxP)),
                     big.mark = ",")))
  cat(sprintf("| the hits' size | %.0f MB |\n", hit_size))
  cat(sprintf("| peak R heap during the scan (gc max used) | %.0f MB (%.0f MB before: the scan adds %.0f MB) |\n",
              heap, heap_before, heap - heap_before))
  cat(sprintf("| peak resident size of the process | %.0f MB (%.0f MB before the scan: the scan adds %.0f MB) |\n",
              rss_after, rss_before, rss_after - rss_before))
  cat(sprintf("| chunk | %s bases |\n\n", format(2^24, big.mark = ",")))
}
