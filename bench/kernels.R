# Benchmark of the vector kernels of the primitive, each forced in turn:
# AVX-512 and AVX2, each with the float bound and exact rescoring and with
# the exact kernel of every frame (the previous kernel, which the bound one
# falls back to), built side by side in one process from the package's
# sources. Prints ns per frame-position and ns per position per matrix (the
# figure other scanners quote), medians of `reps` runs. Run with `make bench`
# or `Rscript bench/kernels.R`.
suppressPackageStartupMessages(library(QORVAN))
set.seed(2028)
reps <- as.integer(Sys.getenv("QORVAN_BENCH_REPS", "5"))

# One entry point per (widest kernel, bound) build; each is a .Call of the
# package's own entry wrapper in a library of its own.
build_kernel <- function(widest, bound, extra = character(0)) {
  src <- normalizePath(file.path("src"))
  sources <- file.path(src, c("exports.cpp", "score.cpp", "frame_scan.cpp", "conditions.cpp",
                              "convert.cpp"))
  code <- c(sprintf("#define QORVAN_WIDEST_KERNEL %d", widest),
            sprintf("#define QORVAN_BOUND_KERNELS %d", bound), extra,
            sprintf('#include "%s"', sources),
            "// [[Rcpp::export]]", "int h_built() { return 1; }")
  loaded <- names(getLoadedDLLs())
  env <- new.env()
  Rcpp::sourceCpp(code = paste(code, collapse = "\n"), env = env)
  dll <- setdiff(names(getLoadedDLLs()), loaded)
  routine <- getNativeSymbolInfo("_QORVAN_scoreSequence", PACKAGE = dll)
  function(m, seqs) .Call(routine, m, seqs, 0L, 0, as.character(seq_along(seqs)))
}
kernels <- list(
  `AVX-512 bound` = build_kernel(512, 1), `AVX-512 exact` = build_kernel(512, 0),
  `AVX2 bound` = build_kernel(256, 1), `AVX2 exact` = build_kernel(256, 0)
)

source(file.path("bench", "timing.R"))

# --- data ----------------------------------------------------------------------
source(file.path("bench", "data.R"))
data <- upstream_data(10000)
dna <- data$dna
acgt <- c("A", "C", "G", "T")
hnf4 <- t(data$pwm)
dimnames(hnf4) <- list(NULL, acgt)
log_odds <- function(n) {
  counts <- matrix(rgamma(4 * n, 0.6), n, 4)
  counts <- counts / rowSums(counts)
  matrix(log2((counts + 0.01) / 0.25), n, 4, dimnames = list(NULL, acgt))
}
m6 <- log_odds(6)
m20 <- log_odds(20)
region <- function(unit, n = 2000) substr(strrep(unit, ceiling(n / nchar(unit))), 1, n)
rising <- paste(vapply(1:2000, function(i) {
  # More and more of the matrix's best letters along the sequence.
  sample(acgt, 1, prob = c(1, 1, 1, 1 + i / 50))
}, ""), collapse = "")
rising_m <- hnf4
rising_m[, "T"] <- rising_m[, "T"] + 1
# Every letter of a row weighs the same (not a float): every frame ties.
flat <- matrix(rep(c(0.1, 0.7, -0.3, 1.9, 0.45, -1.1, 0.2, 0.3, 0.6, -0.9, 1.3, 0.05, 0.15), 4),
               13, 4, dimnames = list(NULL, acgt))
workloads <- list(
  list("HNF4alpha (13 rows), upstream regions", hnf4, dna),
  list("6 rows, upstream regions", m6, dna),
  list("20 rows, upstream regions", m20, dna),
  list("13 rows, ACGT repeats", hnf4, rep(region("ACGT"), 2000)),
  list("13 rows, AC repeats", hnf4, rep(region("AC"), 2000)),
  list("13 rows, poly-A (every frame ties)", hnf4, rep(region("A"), 2000)),
  list("13 rows, scores rising along the sequence", rising_m, rep(rising, 2000)),
  list("13 rows, every letter of a row alike (all frames tie)", flat, dna[1:2000]),
  list("13 rows, one 2 Mb sequence", hnf4, paste(dna[1:1000], collapse = ""))
)

cat(sprintf("Kernels over %s; medians of %d runs.\n\n", data$source, reps))
cat("| workload | kernel | ns / frame-position | ns / position / matrix | vs exact kernel |\n")
cat("|---|---|---|---|---|\n")
for (w in workloads) {
  m <- w[[2]]
  seqs <- w[[3]]
  frame_positions <- sum(nchar(seqs) - nrow(m) + 1) * nrow(m)
  positions <- sum(nchar(seqs))
  results <- lapply(kernels, function(k) k(m, seqs))
  for (r in results[-1]) stopifnot(identical(r, results[[1]]))
  t <- vapply(kernels, function(k) per_call(function() k(m, seqs), reps), 0)
  for (name in names(kernels)) {
    exact <- t[[sub("bound", "exact", name)]]
    cat(sprintf("| %s | %s | %.3f | %.2f | %s |\n", w[[1]], name, t[[name]] / frame_positions * 1e9,
                t[[name]] / positions * 1e9,
                if (grepl("bound", name)) sprintf("%.2fx", exact / t[[name]]) else "1.00x"))
  }
}
cat("\n")
cpu <- sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1])
cat(sprintf("Machine: %s, %d cores, %s.\n", cpu, parallel::detectCores(), R.version.string))
