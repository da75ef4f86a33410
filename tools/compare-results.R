# Seeded scoreMatrices() runs over every output shape, reduction and
# significance input, serial and on two forked workers: each result, warning,
# message and error is saved, so that two installed versions can be compared
# case by case.
#   R_LIBS=LIB Rscript tools/compare-results.R OUT.rds [CASES]
#   Rscript tools/compare-results.R --compare A.rds B.rds
args <- commandArgs(TRUE)
if (identical(args[1], "--compare")) {
  a <- readRDS(args[2])
  b <- readRDS(args[3])
  stopifnot(length(a) == length(b))
  runs <- unlist(lapply(seq_along(a), function(i) {
    vapply(names(a[[i]]), function(m) identical(a[[i]][[m]], b[[i]][[m]]), logical(1))
  }))
  if (!all(runs)) cat("differ:", paste(names(runs)[!runs], collapse = ", "), "\n")
  cat(sprintf("%d of %d runs identical (results, warnings and messages)\n", sum(runs),
              length(runs)))
  quit(status = if (all(runs)) 0 else 1)
}
out_file <- args[1]
n_cases <- if (length(args) > 1) as.integer(args[2]) else 300L
suppressPackageStartupMessages(library(QORVAN))
acgt <- c("A", "C", "G", "T")
random_matrix <- function(rows) {
  m <- matrix(round(rnorm(rows * 4), sample(0:2, 1)), rows, 4, dimnames = list(NULL, acgt))
  if (runif(1) < 0.2) m[sample(length(m), 1)] <- 0
  m
}
random_seqs <- function(n, max_len) {
  s <- vapply(seq_len(n), function(i) {
    paste(sample(c(acgt, if (runif(1) < 0.1) "n"), sample(0:max_len, 1), TRUE), collapse = "")
  }, "")
  names(s) <- sprintf("s%d", seq_len(n))
  s
}
capture <- function(expr) {
  conds <- list()
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) structure(list(class = class(e), msg = conditionMessage(e)),
                                                  class = "caught_error")),
    warning = function(w) {
      conds[[length(conds) + 1]] <<- c("warning", conditionMessage(w))
      invokeRestart("muffleWarning")
    },
    message = function(m) {
      conds[[length(conds) + 1]] <<- c("message", conditionMessage(m))
      invokeRestart("muffleMessage")
    })
  list(value = value, conditions = conds)
}
set.seed(20261221)
results <- vector("list", n_cases)
for (i in seq_len(n_cases)) {
  n_mats <- sample(1:4, 1)
  lib <- stats::setNames(lapply(seq_len(n_mats), function(k) random_matrix(sample(2:6, 1))),
                         paste0("m", seq_len(n_mats)))
  seqs <- random_seqs(sample(0:25, 1), 30)
  strand <- sample(c("+", "both"), 1)
  anchor <- if (runif(1) < 0.3) sample(1:4, 1) else 0L
  pvalues <- runif(1) < 0.6
  use_ref <- runif(1) < 0.4
  reference <- if (use_ref) {
    suppressMessages(scoreReference(lib, random_seqs(40, 30), anchor = anchor, strand = strand))
  }
  background <- if (pvalues && runif(1) < 0.3) c(A = 0.3, C = 0.2, G = 0.2, T = 0.3)
  cols <- c("score", "scoreNorm", "index", "seq", "seqId", if (strand == "both") "strand",
            if (pvalues) c("pFrame", "pBest"), if (use_ref) "percentile",
            if (pvalues || use_ref) "rank")
  reduce <- runif(1) < 0.4
  value <- if (!reduce && runif(1) < 0.5) sample(cols, 1)
  top <- if (reduce && runif(1) < 0.5) sample(1:3, 1)
  maxP <- if (reduce && pvalues && runif(1) < 0.5) sample(c(0.01, 0.2, 1), 1)
  minPercentile <- if (reduce && use_ref && runif(1) < 0.5) sample(c(0, 50, 90), 1)
  minScore <- if (reduce && runif(1) < 0.4) round(runif(1, -2, 3), 1)
  base <- list(lib, seqs, anchor = anchor, baseline = round(rnorm(1), 2), value = value,
               tooShort = "NA", strand = strand, pvalues = pvalues, background = background,
               reference = reference, top = top, maxP = maxP, minPercentile = minPercentile,
               minScore = minScore, progress = FALSE)
  results[[i]] <- list(
    serial = capture(do.call(scoreMatrices, base)),
    forked = capture(do.call(scoreMatrices,
                             c(base, list(BPPARAM = BiocParallel::MulticoreParam(2))))),
    chunked = capture(do.call(scoreMatrices, c(base, list(chunkSize = 4))))
  )
}
saveRDS(results, out_file)
cat(sprintf("%d cases written to %s\n", n_cases, out_file))
