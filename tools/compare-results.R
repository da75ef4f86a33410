# Seeded runs of the package's scoring functions, serial and on two forked
# workers, each result (as plain data), warning, message and error saved, so
# that two installed versions can be compared case by case:
#   R_LIBS=LIB Rscript tools/compare-results.R OUT.rds [CASES]
#   Rscript tools/compare-results.R --compare A.rds B.rds
# CASES (default 60) is the number of cases of each function: scoreMatrices(),
# findHits(), motifMatrix(), scoreReference(), motifEnrichment() and
# scoreDistribution() with scorePvalue() and scoreThreshold(). The
# scoreMatrices() cases are drawn as they always were, from one seed in a row,
# so that case i of an older file (a list of cases without function names)
# compares with case i of a new one; every case of the other functions draws
# its inputs from a seed of its own, so that a case stays the same whatever
# CASES is and whatever random numbers an earlier case used.
# --compare prints, per function, how many cases are identical, the cases
# that differ with their settings, and for each differing run the first
# differences: the column and first row of a data frame, the element of a
# vector, the condition in the order raised. It exits with status 1 when a
# run differs or is missing from one file.
args <- commandArgs(TRUE)
`%||%` <- function(x, y) if (is.null(x)) y else x

# A case is list(label, runs); a file written before the functions were
# named holds the scoreMatrices() cases alone, each a bare list of runs.
read_results <- function(path) {
  x <- readRDS(path)
  if (is.null(names(x))) {
    x <- list(scoreMatrices = lapply(x, function(runs) list(label = NA_character_, runs = runs)))
  }
  x
}

show_value <- function(v) {
  if (is.null(v)) return("NULL")
  if (is.character(v)) {
    v <- ifelse(is.na(v), "NA", paste0('"', v, '"'))
    return(ifelse(nchar(v) > 70, paste0(substr(v, 1, 67), "..."), v))
  }
  if (is.double(v)) return(ifelse(is.na(v) & !is.nan(v), "NA", sprintf("%.17g", v)))
  if (is.factor(v)) return(paste0('"', as.character(v), '"'))
  as.character(v)
}

describe <- function(x) {
  if (inherits(x, "caught_error")) return(sprintf("error <%s>: %s", x$class[1], x$msg))
  if (is.data.frame(x)) return(sprintf("data frame %d x %d", nrow(x), ncol(x)))
  sprintf("%s %s of length %d", typeof(x), paste(class(x), collapse = "/"), length(x))
}

# The first differences between a and b, at most `limit` lines, each naming
# where it lies under `path`.
first_diffs <- function(a, b, path = "", limit = 4L) {
  if (identical(a, b)) return(character(0))
  if (inherits(a, "caught_error") || inherits(b, "caught_error") ||
      !identical(class(a), class(b)) || !identical(typeof(a), typeof(b))) {
    return(sprintf("%s: %s vs %s", path, describe(a), describe(b)))
  }
  out <- character(0)
  add <- function(lines) out <<- c(out, lines)[seq_len(min(limit, length(out) + length(lines)))]
  if (is.data.frame(a)) {
    if (!identical(dim(a), dim(b)) || !identical(names(a), names(b))) {
      add(sprintf("%s: %d rows, columns %s vs %d rows, columns %s", path, nrow(a),
                  paste(names(a), collapse = ","), nrow(b), paste(names(b), collapse = ",")))
    }
    if (nrow(a) == nrow(b)) {
      for (col in intersect(names(a), names(b))) {
        if (length(out) >= limit) break
        x <- a[[col]]
        y <- b[[col]]
        if (identical(x, y)) next
        if (is.atomic(x) && is.atomic(y) && length(x) == length(y) &&
            identical(class(x), class(y))) {
          rows <- which(!mapply(identical, as.list(x), as.list(y)))
          if (length(rows) > 0) {
            add(sprintf("%s$%s: %d of %d rows differ, first row %d: %s vs %s", path, col,
                        length(rows), length(x), rows[1], show_value(x[rows[1]]),
                        show_value(y[rows[1]])))
            next
          }
        }
        add(first_diffs(x, y, sprintf("%s$%s", path, col), limit - length(out)))
      }
    }
  } else if (is.list(a)) {
    if (!identical(names(a), names(b)) || length(a) != length(b)) {
      add(sprintf("%s: elements %s vs %s", path,
                  paste(names(a) %||% seq_along(a), collapse = ","),
                  paste(names(b) %||% seq_along(b), collapse = ",")))
    } else {
      for (k in seq_along(a)) {
        if (length(out) >= limit) break
        key <- if (is.null(names(a)) || names(a)[k] == "") sprintf("[[%d]]", k) else
          paste0("$", names(a)[k])
        add(first_diffs(a[[k]], b[[k]], paste0(path, key), limit - length(out)))
      }
    }
  } else if (is.atomic(a)) {
    if (length(a) != length(b)) {
      add(sprintf("%s: length %d vs %d", path, length(a), length(b)))
    } else {
      at <- which(!mapply(identical, as.list(unclass(a)), as.list(unclass(b))))
      if (length(at) > 0) {
        where <- if (length(dim(a)) == 2 && identical(dim(a), dim(b))) {
          rc <- arrayInd(at[1], dim(a))
          names_at <- c(rownames(a)[rc[1]], colnames(a)[rc[2]])
          sprintf("[%d, %d]%s", rc[1], rc[2],
                  if (length(names_at)) sprintf(" (%s)", paste(names_at, collapse = ", ")) else "")
        } else {
          sprintf("[%d]", at[1])
        }
        add(sprintf("%s: %d of %d elements differ, first %s: %s vs %s", path, length(at),
                    length(a), where, show_value(a[at[1]]), show_value(b[at[1]])))
      }
    }
  } else {
    add(sprintf("%s: %s vs %s differ", path, typeof(a), typeof(b)))
  }
  # The attributes, once the data agree (names, dims and row names are shown
  # above where they matter).
  if (length(out) == 0) {
    skip <- c("names", "row.names", "class")
    at_a <- attributes(a)[setdiff(names(attributes(a)), skip)]
    at_b <- attributes(b)[setdiff(names(attributes(b)), skip)]
    for (n in union(names(at_a), names(at_b))) {
      if (length(out) >= limit) break
      add(first_diffs(at_a[[n]], at_b[[n]], sprintf("%s@%s", path, n), limit - length(out)))
    }
    if (length(out) == 0) add(sprintf("%s: differs (attributes or row names)", path))
  }
  out
}

condition_diffs <- function(a, b) {
  if (length(a) != length(b)) {
    first <- which(!mapply(identical, a[seq_len(min(length(a), length(b)))],
                           b[seq_len(min(length(a), length(b)))]))
    head <- sprintf("conditions: %d vs %d raised", length(a), length(b))
  } else {
    first <- which(!mapply(identical, a, b))
    head <- NULL
  }
  k <- if (length(first) > 0) first[1] else min(length(a), length(b)) + 1L
  show <- function(cond) if (is.null(cond)) "none" else sprintf("%s: %s", cond[1], sub("\n$", "", cond[2]))
  c(head, sprintf("condition %d: %s\n          vs %s", k, show(a[k][[1]]), show(b[k][[1]])))
}

compare_results <- function(file_a, file_b, shown = 10L) {
  a <- read_results(file_a)
  b <- read_results(file_b)
  for (f in c("qorvan", "library")) {
    cat(sprintf("%-8s A: %s\n         B: %s\n", f, attr(a, f) %||% "?", attr(b, f) %||% "?"))
  }
  all_same <- TRUE
  for (fun in union(names(a), names(b))) {
    cases_a <- a[[fun]]
    cases_b <- b[[fun]]
    if (is.null(cases_a) || is.null(cases_b)) {
      cat(sprintf("\n%s: only in %s\n", fun, if (is.null(cases_a)) "B" else "A"))
      all_same <- FALSE
      next
    }
    n <- min(length(cases_a), length(cases_b))
    differ <- list()
    for (i in seq_len(n)) {
      runs_a <- cases_a[[i]]$runs
      runs_b <- cases_b[[i]]$runs
      runs <- union(names(runs_a), names(runs_b))
      bad <- runs[!vapply(runs, function(r) identical(runs_a[[r]], runs_b[[r]]), logical(1))]
      if (length(bad) > 0) differ[[as.character(i)]] <- bad
    }
    cat(sprintf("\n%s: %d of %d cases identical", fun, n - length(differ), n))
    if (length(cases_a) != length(cases_b)) {
      cat(sprintf(" (A has %d cases, B %d: the first %d compared)", length(cases_a),
                  length(cases_b), n))
      all_same <- FALSE
    }
    cat("\n")
    if (length(differ) == 0) next
    all_same <- FALSE
    cat(sprintf("  differ: %s\n", paste(sprintf("%s (%s)", names(differ),
                                                 vapply(differ, paste, "", collapse = ",")),
                                         collapse = ", ")))
    for (i in head(names(differ), shown)) {
      label <- cases_b[[as.integer(i)]]$label
      if (is.null(label) || is.na(label)) label <- cases_a[[as.integer(i)]]$label
      cat(sprintf("  case %s [%s]\n", i, label %||% "?"))
      for (r in differ[[i]]) {
        run_a <- cases_a[[as.integer(i)]]$runs[[r]]
        run_b <- cases_b[[as.integer(i)]]$runs[[r]]
        lines <- if (is.null(run_a) || is.null(run_b)) {
          sprintf("only in %s", if (is.null(run_a)) "B" else "A")
        } else {
          c(first_diffs(run_a$value, run_b$value, "value"),
            if (!identical(run_a$conditions, run_b$conditions)) {
              condition_diffs(run_a$conditions, run_b$conditions)
            })
        }
        cat(sprintf("    %s: %s\n", r, lines), sep = "")
      }
    }
    if (length(differ) > shown) cat(sprintf("  (%d more cases differ)\n", length(differ) - shown))
  }
  all_same
}

if (identical(args[1], "--compare")) {
  if (length(args) != 3) stop("usage: Rscript tools/compare-results.R --compare A.rds B.rds")
  quit(status = if (compare_results(args[2], args[3])) 0 else 1)
}
out_file <- args[1]
n_cases <- if (length(args) > 1) as.integer(args[2]) else 60L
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

# A result as plain data, readable without the packages that made it: a
# GRanges as a data frame with its metadata and seqinfo, a
# SummarizedExperiment as its assays (dense), row ranges, column data and
# metadata, a sparse matrix dense; lists and attributes gone through alike.
plain <- function(x) {
  if (isS4(x)) return(plain_s4(x))
  if (!is.list(x) && is.null(attributes(x))) return(x)
  at <- attributes(x)
  if (is.list(x)) x <- lapply(unclass(x), plain)
  at[setdiff(names(at), c("names", "dim", "dimnames", "row.names", "class"))] <-
    lapply(at[setdiff(names(at), c("names", "dim", "dimnames", "row.names", "class"))], plain)
  attributes(x) <- at
  x
}
plain_s4 <- function(x) {
  cls <- class(x)[1]
  out <- if (methods::is(x, "GenomicRanges")) {
    list(ranges = as.data.frame(x), metadata = plain(S4Vectors::metadata(x)),
         seqinfo = as.data.frame(GenomeInfoDb::seqinfo(x)))
  } else if (methods::is(x, "SummarizedExperiment")) {
    list(assays = lapply(as.list(SummarizedExperiment::assays(x)), plain),
         rowRanges = plain(SummarizedExperiment::rowRanges(x)),
         colData = as.data.frame(SummarizedExperiment::colData(x)),
         metadata = plain(S4Vectors::metadata(x)), dimnames = dimnames(x))
  } else if (methods::is(x, "Matrix")) {
    as.matrix(x)
  } else if (methods::is(x, "DataFrame")) {
    as.data.frame(x)
  } else if (methods::is(x, "XStringSet")) {
    as.character(x)
  } else {
    utils::capture.output(utils::str(x))
  }
  structure(out, s4_class = cls)
}

capture <- function(expr) {
  conds <- list()
  value <- withCallingHandlers(
    tryCatch(plain(expr),
             error = function(e) structure(list(class = class(e), msg = conditionMessage(e)),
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
# The scoreMatrices() cases, drawn one after another from one seed.
set.seed(20261221)
results <- vector("list", n_cases)
started <- proc.time()[["elapsed"]]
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
  label <- sprintf("%d matrices, %d seqs, strand %s, anchor %d, pvalues %s%s%s%s%s%s%s",
                   n_mats, length(seqs), strand, anchor, pvalues,
                   if (use_ref) ", reference" else "", if (!is.null(background)) ", background" else "",
                   if (!is.null(value)) paste0(", value ", value) else "",
                   if (!is.null(top)) paste0(", top ", top) else "",
                   if (!is.null(maxP)) paste0(", maxP ", maxP) else "",
                   if (!is.null(minScore)) paste0(", minScore ", minScore) else "")
  results[[i]] <- list(label = label, runs = list(
    serial = capture(do.call(scoreMatrices, base)),
    forked = capture(do.call(scoreMatrices,
                             c(base, list(BPPARAM = BiocParallel::MulticoreParam(2))))),
    chunked = capture(do.call(scoreMatrices, c(base, list(chunkSize = 4))))
  ))
}
results <- list(scoreMatrices = results)
cat(sprintf("scoreMatrices: %d cases, %.0f s\n", n_cases, proc.time()[["elapsed"]] - started))

# The cases of the other functions. Each case draws from a seed of its own.
dna <- c("A", "C", "G", "T")
case_seed <- function(fun, i) set.seed(20261221L + 100000L * match(fun, case_functions) + i)
case_functions <- c("findHits", "motifMatrix", "scoreReference", "motifEnrichment",
                    "scoreDistribution")
# The order the cases run in: a forked worker starts more slowly once
# SummarizedExperiment and GenomicRanges are loaded, so their users come last.
run_order <- c("scoreReference", "scoreDistribution", "findHits", "motifEnrichment",
               "motifMatrix")

# A library of 1 to 3 matrices of 2 to 8 rows; one in five has lowercase
# labels. Weights are whole, tenths or hundredths, with the odd 0 and -Inf.
new_library <- function(max_mats = 3L, max_rows = 8L) {
  n <- sample(seq_len(max_mats), 1)
  lower <- runif(1) < 0.2
  lib <- lapply(seq_len(n), function(k) {
    rows <- sample(2:max_rows, 1)
    m <- matrix(round(rnorm(rows * 4), sample(0:2, 1)), rows, 4,
                dimnames = list(NULL, if (lower) tolower(dna) else dna))
    if (runif(1) < 0.15) m[sample(length(m), 1)] <- 0
    if (runif(1) < 0.05) m[sample(length(m), 1)] <- -Inf
    m
  })
  names(lib) <- paste0("m", seq_len(n))
  list(value = lib, label = sprintf("%s matrices of %s rows", if (lower) "lowercase" else "uppercase",
                                    paste(vapply(lib, nrow, 1L), collapse = "/")))
}

# n sequences of 0 to max_len letters, some shorter than the matrices, with
# N letters and soft-masked (lowercase) runs; one batch in ten unnamed.
new_seqs <- function(n, max_len = 60L, named = runif(1) > 0.1) {
  s <- vapply(seq_len(n), function(i) {
    len <- sample(0:max_len, 1)
    x <- sample(dna, len, TRUE)
    if (len > 0 && runif(1) < 0.2) x[sample(len, sample(1:3, 1), TRUE)] <- "N"
    if (len > 2 && runif(1) < 0.4) {
      from <- sample(len, 1)
      to <- min(len, from + sample(0:12, 1))
      x[from:to] <- tolower(x[from:to])
    }
    paste(x, collapse = "")
  }, "")
  if (named) names(s) <- sprintf("s%d", seq_len(n))
  s
}

# NULL, a letter background of uppercase letters, one of both cases, an
# order-1 markovBackground() or letterBackground() of the text itself (with
# its N and lowercase letters).
new_background <- function(seqs, kinds = c("NULL", "upper", "both cases", "markov1", "text")) {
  kind <- sample(kinds, 1)
  p <- rgamma(4, 4)
  p <- p / sum(p)
  value <- switch(kind,
    "NULL" = NULL,
    upper = stats::setNames(p, dna),
    "both cases" = {
      upper <- runif(4, 0.3, 0.9)
      stats::setNames(c(p * upper, p * (1 - upper)), c(dna, tolower(dna)))
    },
    markov1 = markovBackground(new_seqs(4, 80), order = 1L, pseudocount = sample(c(0, 1), 1)),
    text = letterBackground(seqs))
  list(value = value, label = paste("background", kind))
}

# maxP or minScore (or neither, or both, which is refused).
new_cut <- function() {
  kind <- sample(c("maxP", "minScore", "default", "both"), 1, prob = c(0.5, 0.35, 0.1, 0.05))
  maxP <- sample(c(1e-4, 1e-3, 0.01, 0.05, 0.2, 1), 1)
  minScore <- round(runif(1, -1, 5), 1)
  value <- switch(kind, maxP = list(maxP = maxP), minScore = list(minScore = minScore),
                  default = list(), both = list(maxP = maxP, minScore = minScore))
  list(value = value, label = if (length(value)) paste(names(value), unlist(value), collapse = ", ") else "default maxP")
}

forked <- function() BiocParallel::MulticoreParam(2)
flag <- function(p) runif(1) < p
settings_label <- function(...) {
  parts <- vapply(list(...), function(x) if (is.list(x)) x$label else x, "")
  paste(parts[parts != ""], collapse = "; ")
}
named_args <- function(args) {
  args <- args[setdiff(names(args), c("maxP", "minScore", "progress", "background",
                                       "letterBackground"))]
  shown <- args[vapply(args, function(a) is.null(a) || (is.atomic(a) && length(a) == 1),
                       logical(1))]
  paste(names(shown), vapply(shown, function(a) if (is.null(a)) "NULL" else as.character(a), ""),
        sep = " ", collapse = ", ")
}

new_case <- list()

new_case$findHits <- function() {
  lib <- new_library()
  seqs <- new_seqs(sample(0:12, 1))
  bg <- new_background(seqs)
  cut <- new_cut()
  base <- c(list(lib$value, seqs), cut$value,
            list(strand = sample(c("both", "+", "-"), 1), background = bg$value,
                 ignoreCase = FALSE, maskLowercase = FALSE,
                 overlaps = sample(c("all", "bestStrand", "best"), 1),
                 asRanges = sample(list(NULL, FALSE, TRUE), 1, prob = c(0.3, 0.5, 0.2))[[1]],
                 warnUnscored = flag(0.8), progress = FALSE))
  # ignoreCase or maskLowercase; both together (refused) in one case in twenty
  base[c("ignoreCase", "maskLowercase")] <-
    list(c(FALSE, FALSE), c(TRUE, FALSE), c(FALSE, TRUE), c(TRUE, TRUE))[[
      sample(4, 1, prob = c(0.4, 0.25, 0.3, 0.05))]]
  if (flag(0.1)) base$epsilon <- sample(c(0.01, 0.1), 1)
  if (flag(0.05)) base$allowSharedLetters <- TRUE
  list(label = settings_label(lib, sprintf("%d seqs", length(seqs)), bg, cut,
                              named_args(base[-1:-2])),
       runs = list(
         serial = capture(do.call(findHits, base)),
         forked = capture(do.call(findHits, c(base, list(BPPARAM = forked())))),
         chunked = capture(do.call(findHits, c(base, list(chunkBases = sample(c(8, 13, 40), 1)))))
       ))
}

new_case$motifMatrix <- function() {
  lib <- new_library()
  seqs <- new_seqs(sample(1:12, 1))
  if (flag(0.2)) names(seqs) <- NULL
  bg <- new_background(seqs, c("NULL", "upper", "both cases", "markov1"))
  cut <- new_cut()
  # out = "scores" is refused on strand "-": so drawn in one case in twenty
  out <- sample(c("matches", "counts", "scores"), 1)
  strand <- if (out == "scores" && !flag(0.15)) sample(c("both", "+"), 1) else
    sample(c("both", "+", "-"), 1)
  base <- c(list(lib$value, seqs), cut$value,
            list(out = out, strand = strand, background = bg$value,
                 ignoreCase = flag(0.3), overlaps = sample(c("all", "bestStrand", "best"), 1),
                 warnUnscored = flag(0.8), progress = FALSE))
  if (flag(0.03)) base$maskLowercase <- TRUE
  list(label = settings_label(lib, sprintf("%d regions", length(seqs)), bg, cut,
                              named_args(base[-1:-2])),
       runs = list(
         serial = capture(do.call(motifMatrix, base)),
         forked = capture(do.call(motifMatrix, c(base, list(BPPARAM = forked()))))
       ))
}

new_case$scoreReference <- function() {
  lib <- new_library(max_mats = 4L, max_rows = 6L)
  seqs <- new_seqs(sample(0:30, 1), 30L)
  if (flag(0.1)) seqs <- factor(seqs)
  base <- list(lib$value, seqs, anchor = if (flag(0.3)) sample(1:4, 1) else 0L,
               strand = sample(c("+", "both"), 1), ignoreCase = flag(0.3), progress = FALSE)
  if (flag(0.1)) base$anchorRow <- sample(1:2, 1)
  list(label = settings_label(lib, sprintf("%d seqs", length(seqs)), named_args(base[-1:-2])),
       runs = list(
         serial = capture(do.call(scoreReference, base)),
         forked = capture(do.call(scoreReference, c(base, list(BPPARAM = forked())))),
         chunked = capture(do.call(scoreReference, c(base, list(chunkSize = 4))))
       ))
}

new_case$motifEnrichment <- function() {
  lib <- new_library()
  fg <- new_seqs(sample(1:10, 1), 80L)
  bg_seqs <- new_seqs(sample(1:25, 1), 80L)
  bg <- new_background(fg, c("NULL", "upper", "both cases"))
  cut <- new_cut()
  base <- c(list(lib$value, fg, bg_seqs), cut$value,
            list(matchGC = flag(0.4), gcBins = sample(c(2L, 5L, 20L), 1),
                 seed = sample(c(1L, 7L), 1), strand = sample(c("both", "+", "-"), 1),
                 letterBackground = bg$value, ignoreCase = flag(0.3),
                 overlaps = sample(c("all", "bestStrand", "best"), 1), progress = FALSE))
  list(label = settings_label(lib, sprintf("%d vs %d regions", length(fg), length(bg_seqs)),
                              bg, cut, named_args(base[-1:-3])),
       runs = list(
         serial = capture(do.call(motifEnrichment, base)),
         forked = capture(do.call(motifEnrichment, c(base, list(BPPARAM = forked()))))
       ))
}

# One matrix of 1 to 12 rows; the p-values of its top score, of random
# scores, NA and the infinities, and the thresholds of a range of p.
new_case$scoreDistribution <- function() {
  lib <- new_library(max_mats = 1L, max_rows = 12L)
  m <- lib$value[[1]]
  if (flag(0.1)) m <- m[1, , drop = FALSE]
  bg <- new_background(new_seqs(3, 60), c("NULL", "upper", "both cases", "markov1", "text"))
  epsilon <- if (flag(0.2)) sample(c(0.01, 0.1, 1), 1)
  top <- sum(apply(m, 1, max))
  s <- c(top, round(runif(6, -3, max(3, top)), sample(0:3, 1)), NA, -Inf, Inf)
  p <- c(0, 1e-9, 1e-6, 1e-4, 0.01, 0.05, 0.5, 1)
  d <- NULL
  runs <- list(distribution = capture(d <- scoreDistribution(m, bg$value, epsilon)))
  if (!is.null(d)) {
    runs$pvalue <- capture(scorePvalue(d, s))
    runs$threshold <- capture(scoreThreshold(d, p))
  }
  list(label = settings_label(lib, bg, if (!is.null(epsilon)) paste("epsilon", epsilon) else ""),
       runs = runs)
}

for (fun in run_order) {
  results[[fun]] <- lapply(seq_len(n_cases), function(i) {
    case_seed(fun, i)
    new_case[[fun]]()
  })
  cat(sprintf("%s: %d cases, %.0f s\n", fun, n_cases, proc.time()[["elapsed"]] - started))
}
results <- structure(results[c("scoreMatrices", case_functions)], qorvan = as.character(utils::packageVersion("QORVAN")),
                     library = dirname(find.package("QORVAN")))
saveRDS(results, out_file)
cat(sprintf("%d cases of each of %d functions written to %s in %.0f s\n", n_cases,
            length(results), out_file, proc.time()[["elapsed"]] - started))
