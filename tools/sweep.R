# A seeded sweep of hostile calls over the front-door functions. Every call must
# either return a result that passes the checks below or raise a classed
# "qorvan_error"; any other error, and any result that breaks a rule, is
# counted as a fault and printed. Usage: Rscript tools/sweep.R [calls] [seed]
library(QORVAN)
args <- commandArgs(trailingOnly = TRUE)
n_calls <- if (length(args) >= 1) as.integer(args[1]) else 4000L
seed <- if (length(args) >= 2) as.integer(args[2]) else 20261221L
set.seed(seed)
grDevices::pdf(NULL)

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

hostile_proteins <- function() {
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  pick(list(
    c(p1 = paste(sample(c(aa, "s", "t"), 30, TRUE), collapse = ""), p2 = "MSTY"),
    c(p1 = "MKSPT", p2 = NA), character(0), c(a = "\xe9STY", b = "SSS"), 1:2,
    c(x = "", y = "S"), factor(c(a = "MSK")), c("MSK", "MSK")
  ))
}

# A scoreMatrices()-like table of kinases and sites, with hostile columns.
hostile_scores <- function() {
  n_sites <- sample(0:6, 1)
  kinases <- pick(list(c("K1", "K2"), "K1", c("K1", NA)))
  tab <- data.frame(matrix = rep(kinases, each = n_sites),
                    seqId = rep(sprintf("site%d", seq_len(n_sites)), length(kinases)),
                    score = rnorm(n_sites * length(kinases)),
                    percentile = runif(n_sites * length(kinases), 0, 100),
                    rank = rep(seq_len(length(kinases)), n_sites)[seq_len(n_sites * length(kinases))],
                    stringsAsFactors = FALSE)
  column <- pick(c("score", "percentile", "rank", "seqId", "matrix"))
  tab[[column]] <- pick(list(tab[[column]], as.character(tab[[column]]),
                             factor(tab[[column]]), rep(NA, nrow(tab)),
                             rep_len(c(Inf, -Inf, NaN), nrow(tab))))
  if (runif(1) < 0.1) tab <- tab[, sample(names(tab), 3)]
  tab
}

# A motif file: a table (long or wide) or a text of another format, often
# broken; returns its path.
hostile_motif_file <- function() {
  long <- c("matrix\tposition\tletter\tvalue",
            sprintf("K%d\t%s\t%s\t%s", rep(1:2, each = 4), rep(c(-1, 0), 4),
                    rep(c("A", "C"), each = 2), round(runif(8) * 4, pick(list(0, 2)))))
  wide <- c(pick(list("A,C,G,T", "pos,A,C,G,T", "A,A,C,G", "A,C")),
            sprintf("%d,%s", 1:3, vapply(1:3, function(i) {
              paste(pick(list(0:3, round(runif(4), 3), c(0.25, 0.25, 0.25, 0.25), c(-1, 2, 0, 1))),
                    collapse = ",")
            }, "")))
  lines <- pick(list(long, wide, sub("^1,", "", wide),
                     c("# comment", ">MA1 x", "A [ 1 2 ]", "C [ 1 2 ]", "G [ 1 2 ]", "T [ 1 2 ]"),
                     replace(long, 3, sub("-1", "9007199254740993", long[3])),
                     replace(long, 2, "K1\t-1\tA\t0x1F"), replace(wide, 2, "1,\xe9,2,3"),
                     long[1], character(0)))
  if (length(lines) > 1 && runif(1) < 0.2) lines <- lines[-sample(length(lines), 1)]
  path <- tempfile(fileext = pick(list(".tsv", ".csv", ".txt")))
  if (runif(1) < 0.1) {
    writeBin(as.raw(sample(0:255, 200, TRUE)), path)
  } else {
    writeLines(lines, path, useBytes = TRUE)
  }
  path
}

hostile_type <- function() {
  pick(list("auto", "counts", "probabilities", "weights", "odds", "densitometry", "other", NA))
}

check_result <- function(res, a) {
  if (is.data.frame(res)) {
    for (col in intersect(c("pFrame", "pBest"), names(res))) {
      p <- res[[col]][!is.na(res[[col]])]
      if (any(p < 0 | p > 1)) return(sprintf("%s outside [0, 1]", col))
    }
    if ("rank" %in% names(res) && !is.integer(res$rank)) return("rank is not integer")
  }
  # A figure is drawn in full: errors of ggplot2 come when it is built.
  if (inherits(res, "ggplot")) ggplot2::ggplotGrob(res)
  if (is.numeric(res) && !is.null(a$p_values) && any(res < 0 | res > 1, na.rm = TRUE)) {
    return("p-value outside [0, 1]")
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
                "findHits", "phosphoSites", "kinaseEnrichment", "plotLogo", "readMotifs",
                "scoreThreshold", "scorePvalue"))
  if (fun %in% c("scoreThreshold", "scorePvalue")) {
    d <- tryCatch(suppressWarnings(scoreDistribution(m, background = a$background)),
                  qorvan_error = function(e) pick(list(NULL, list(), 1:3, m)))
  }
  call_args <- switch(fun,
    scoreMatrices = c(list(list(m = m), s), a[c("anchor", "strand", "tooShort", "pvalues",
                                                 "value", "background", "anchorRow",
                                                 "ignoreCase")]),
    scoreDistribution = list(m, background = a$background),
    asScoreMatrix = list(m, background = a$background),
    scoreReference = c(list(list(m = m), s), a[c("anchor", "anchorRow", "ignoreCase")]),
    findHits = c(list(list(m = m), s), list(maxP = pick(list(1e-4, 0.5, 0, 2, NA))),
                 a[c("strand", "background", "ignoreCase")], list(asRanges = FALSE)),
    phosphoSites = list(hostile_proteins(),
                        residues = pick(list(c("S", "T", "Y"), "S", "s", "ST", NA, character(0))),
                        flank = pick(list(7L, 0L, -1L, 2.5, NA, 1e9)),
                        positions = pick(list(NULL, c(2L, 3L), list(p1 = 2L), 0L, NA))),
    kinaseEnrichment = list(hostile_scores(),
                            foreground = pick(list("site1", c("site1", "site2"), TRUE,
                                                   character(0), NA, 1)),
                            by = pick(list("percentileRank", "percentile", "rank", "score", "x")),
                            cutoff = pick(list(NULL, 1, 50, 0, NA, "10"))),
    plotLogo = list(pick(list(m, s, c("____", "____"), c("A_C", "_GC"), c("\xe9CGT", "ACGT"),
                              matrix(NaN, 3, 4, dimnames = list(NULL, acgt)),
                              data.frame(matrix = "m", seq = c("ACG", NA, "TTA"))))),
    readMotifs = list(hostile_motif_file(), type = hostile_type(),
                      format = pick(list("auto", "table", "jaspar"))),
    scoreThreshold = list(d, p = pick(list(0.01, c(0, 1), NA, -1, 2, "0.1", numeric(0)))),
    scorePvalue = list(d, s = pick(list(0, c(-Inf, Inf, NaN), NA, "1", numeric(0), 1e38))))
  outcome <- tryCatch(suppressWarnings(suppressMessages({
    res <- do.call(fun, call_args)
    check_result(res, c(a, list(p_values = if (fun == "scorePvalue") TRUE)))
  })), qorvan_error = function(e) NULL, error = function(e) {
    sprintf("%s: %s", class(e)[1], conditionMessage(e))
  })
  if (!is.null(outcome)) faults[[length(faults) + 1]] <- list(i = i, fun = fun, what = outcome)
}
cat(sprintf("%d hostile calls (seed %d): %d faults\n", n_calls, seed, length(faults)))
for (f in utils::head(faults[order(vapply(faults, `[[`, "", "fun") == "scoreDistribution")], 20)) cat(sprintf("  call %d, %s: %s\n", f$i, f$fun, f$what))
quit(status = if (length(faults)) 1 else 0)
