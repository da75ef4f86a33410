# A seeded sweep of hostile calls over the front-door functions. Every call must
# either return a result that passes the checks below or raise a classed
# "qorvan_error"; any other error, and any result that breaks a rule, is
# counted as a fault and printed. Usage: Rscript tools/sweep.R [calls] [seed]
library(QORVAN)
args <- commandArgs(trailingOnly = TRUE)
n_calls <- if (length(args) >= 1) as.integer(args[1]) else 4000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20261221L
set.seed(seed)

acgt <- c("A", "C", "G", "T")
pick <- function(x) x[[sample.int(length(x), 1)]]

hostile_matrix <- function() {
  n <- sample(0:6, 1)
  letters_used <- pick(list(acgt, c(acgt, "N"), tolower(acgt), c("A", "A", "C", "G"),
                            c("Ala", "C", "G", "T"), NULL, c("A", NA, "G", "T")))
  k <- max(1, length(letters_used))
  values <- pick(list(rnorm(n * k), round(rnorm(n * k) * 3), c(NaN, rnorm(n * k)),
                      c(NA, rnorm(n * k)), c(-Inf, rnorm(n * k)), c(Inf, rnorm(n * k)),
                      rep(1e38, n * k), rep(0, n * k), as.character(1:(n * k + 1))))
  m <- matrix(rep_len(values, n * k), n, k)
  if (!is.null(letters_used)) colnames(m) <- letters_used[seq_len(k)]
  if (runif(1) < 0.1) m <- t(m)
  m
}

hostile_seqs <- function() {
  pick(list(
    vapply(1:5, function(i) paste(sample(acgt, sample(0:20, 1), TRUE), collapse = ""), ""),
    c(a = "ACGTACGT", b = NA), character(0), c("acgtn", "NNNN"), 1:3, list("ACGT"),
    factor(c("ACGT", "GGCC")), c(x = "\xe9TTACG", y = "GGTCA")
  ))
}

hostile_arg <- function() {
  list(
    anchor = pick(list(0L, 3L, -1L, NA, 1.5, 3e9, "1", c(1, 2))),
    strand = pick(list("+", "both", "-", NA)),
    tooShort = pick(list("error", "NA", "skip")),
    pvalues = pick(list(FALSE, TRUE, NA)),
    value = pick(list(NULL, "score", "pBest", "rank", "strand", "seq", "nonsense")),
    background = pick(list(NULL, c(A = 0.25, C = 0.25, G = 0.25, T = 0.25),
                           c(a = 0.25, c = 0.25, g = 0.25, t = 0.25), c(A = 0.5, C = 0.5),
                           "nonsense", c(A = Inf, C = 0, G = 0, T = 0))),
    anchorRow = pick(list(NULL, 1L, 3e9, 0L, NA)),
    ignoreCase = pick(list(FALSE, TRUE, NA))
  )
}

check_result <- function(res, a) {
  if (is.data.frame(res)) {
    for (col in intersect(c("pFrame", "pBest"), names(res))) {
      p <- res[[col]][!is.na(res[[col]])]
      if (any(p < 0 | p > 1)) return(sprintf("%s outside [0, 1]", col))
    }
    if ("rank" %in% names(res) && !is.integer(res$rank)) return("rank is not integer")
  }
  NULL
}

faults <- list()
other_errors <- 0
for (i in seq_len(n_calls)) {
  m <- hostile_matrix()
  s <- hostile_seqs()
  a <- hostile_arg()
  fun <- pick(c("scoreMatrices", "scoreDistribution", "asScoreMatrix", "scoreReference",
                "findHits"))
  call_args <- switch(fun,
    scoreMatrices = c(list(list(m = m), s), a[c("anchor", "strand", "tooShort", "pvalues",
                                                 "value", "background", "anchorRow",
                                                 "ignoreCase")]),
    scoreDistribution = list(m, background = a$background),
    asScoreMatrix = list(m, background = a$background),
    scoreReference = c(list(list(m = m), s), a[c("anchor", "anchorRow", "ignoreCase")]),
    findHits = c(list(list(m = m), s), list(maxP = pick(list(1e-4, 0.5, 0, 2, NA))),
                 a[c("strand", "background", "ignoreCase")], list(asRanges = FALSE)))
  outcome <- tryCatch(suppressWarnings(suppressMessages({
    res <- do.call(fun, call_args)
    check_result(res, a)
  })), qorvan_error = function(e) NULL, error = function(e) {
    sprintf("%s: %s", class(e)[1], conditionMessage(e))
  })
  if (!is.null(outcome)) faults[[length(faults) + 1]] <- list(i = i, fun = fun, what = outcome)
}
cat(sprintf("%d hostile calls (seed %d): %d faults\n", n_calls, seed, length(faults)))
for (f in utils::head(faults[order(vapply(faults, `[[`, "", "fun") == "scoreDistribution")], 20)) cat(sprintf("  call %d, %s: %s\n", f$i, f$fun, f$what))
quit(status = if (length(faults)) 1 else 0)
