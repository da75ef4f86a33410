# Benchmark of variantEffects(): a seeded random genome, random matrices of
# 6 to 20 rows, p-values on (maxP = 1e-4, both strands), SNVs at random
# places. Prints one markdown table and an Rprof summary of the first run.
#
#   Rscript bench/variants.R                 # the two workloads below
#   Rscript bench/variants.R --fraction=0.1  # a tenth of each, extrapolated
#
# A fraction takes that share of the matrices of the first workload (its
# time, distributions included, grows with the matrices: the windows are read
# once) and of the variants of the second.
# Workloads: 26,000 SNVs x 2,000 matrices serially; 10^6 SNVs x 100 matrices
# serially and with 4 workers (MulticoreParam), with the peak memory of the
# session (its maximum resident set, from /proc/self/status).
args <- commandArgs(trailingOnly = TRUE)
flag <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1]) else default
}
fraction <- as.numeric(flag("fraction", "1"))
workers <- as.integer(flag("workers", "4"))
only <- flag("only", "all")
suppressPackageStartupMessages(library(QORVAN))

set.seed(29)
acgt <- c("A", "C", "G", "T")
genome <- vapply(1:4, function(i) paste(sample(acgt, 5e6, TRUE), collapse = ""), "")
names(genome) <- paste0("chr", 1:4)
random_library <- function(n) {
  lib <- lapply(seq_len(n), function(i) {
    rows <- sample(6:20, 1)
    matrix(round(rnorm(rows * 4), 2), rows, 4, dimnames = list(NULL, acgt))
  })
  stats::setNames(lib, sprintf("m%04d", seq_len(n)))
}
random_snvs <- function(n) {
  chr <- sample(names(genome), n, TRUE)
  pos <- sample(100:(5e6 - 100), n, TRUE)
  ref <- substr(genome[chr], pos, pos)
  alt <- vapply(ref, function(b) sample(setdiff(acgt, b), 1), "", USE.NAMES = FALSE)
  data.frame(seqId = chr, position = pos, ref = ref, alt = alt)
}
peak_mb <- function() {
  status <- readLines("/proc/self/status")
  as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
}
timed <- function(expr) {
  gc()
  t <- system.time(value <- force(expr))[["elapsed"]]
  list(seconds = t, value = value)
}

rows <- list()
add_row <- function(workload, mode, n_var, n_mat, seconds, kept, target) {
  rows[[length(rows) + 1]] <<- data.frame(
    workload = workload, mode = mode, variants = n_var, matrices = n_mat,
    seconds = round(seconds, 1), full_size_s = round(seconds / fraction, 1),
    kept_pairs = kept, target = target)
}

if (only %in% c("all", "gwas")) {
  lib <- random_library(round(2000 * fraction))
  snvs <- random_snvs(26000)
  Rprof(prof <- tempfile(), interval = 0.02)
  run <- timed(variantEffects(lib, snvs, genome, asRanges = FALSE))
  Rprof(NULL)
  add_row("26,000 SNVs x 2,000 matrices", "serial", nrow(snvs), length(lib), run$seconds,
          nrow(run$value), "60 s")
  profile_total <- summaryRprof(prof)$by.total
  gwas_profile <- summaryRprof(prof)$by.self
}

if (only %in% c("all", "cohort")) {
  lib <- random_library(100)
  snvs <- random_snvs(round(1e6 * fraction))
  serial <- timed(variantEffects(lib, snvs, genome, asRanges = FALSE))
  add_row("10^6 SNVs x 100 matrices", "serial", nrow(snvs), length(lib), serial$seconds,
          nrow(serial$value), "120 s")
  if (workers > 1 && requireNamespace("BiocParallel", quietly = TRUE)) {
    param <- BiocParallel::MulticoreParam(workers)
    parallel <- timed(variantEffects(lib, snvs, genome, asRanges = FALSE, BPPARAM = param))
    stopifnot(identical(parallel$value, serial$value))
    add_row("10^6 SNVs x 100 matrices", sprintf("%d workers", workers), nrow(snvs),
            length(lib), parallel$seconds, nrow(parallel$value),
            sprintf("3x faster than serial (%.1fx)", serial$seconds / parallel$seconds))
  }
}

cat(sprintf("\nvariantEffects() on %s (%s, %d cores, load %s), fraction %g\n\n",
            Sys.info()[["nodename"]], R.version.string, parallel::detectCores(),
            paste(readLines("/proc/loadavg"), collapse = " "), fraction))
table <- do.call(rbind, rows)
cat("| workload | mode | variants | matrices | seconds | at full size (s) | kept pairs | target |\n")
cat("|---|---|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(table))) {
  cat(sprintf("| %s | %s | %s | %s | %.1f | %.1f | %s | %s |\n", table$workload[i],
              table$mode[i], format(table$variants[i], big.mark = ","), table$matrices[i],
              table$seconds[i], table$full_size_s[i], format(table$kept_pairs[i], big.mark = ","),
              table$target[i]))
}
cat(sprintf("\nPeak memory of the session: %.0f MB\n", peak_mb()))
if (exists("gwas_profile")) {
  cat("\nProfile of the first workload (self time):\n")
  print(utils::head(gwas_profile, 12))
  cat("\nTotal time of the main steps:\n")
  steps <- c("build_distributions", "variant_alleles", "allele_texts", "score_sequence",
             "p_columns", "allele_frames", "shape_effects")
  print(profile_total[intersect(paste0("\"", steps, "\""), rownames(profile_total)), ])
}
