# Reference sets: the scores of a set of sequences kept per matrix, for percentiles.

#' Scores of a reference set, for percentiles
#'
#' Scores a reference set once, for example every S/T/Y site of a proteome,
#' and keeps each matrix's sorted best scores. Passed to [scoreMatrices()] as
#' `reference`, it adds the column `percentile`: `100 * (b + e / 2) / n`, where
#' `b` reference scores lie below the row's score, `e` equal it, and `n` is the
#' number of reference sequences scored by that matrix.
#'
#' The result can be saved with [saveRDS()] and used again. It records how its
#' scores were made: `anchor`, `anchorRow`, `strand`, `ignoreCase`,
#' `allowSharedLetters` and each matrix (weights and labels). A later call
#' that scores another way is refused, naming the setting that differs; a
#' matrix that differs, or that the reference lacks, is refused by name, as is
#' a reference whose elements were removed or changed (scores that are not in
#' ascending order, a setting that is not recorded).
#'
#' Reference sequences too short for a matrix (or missing) are left out of
#' that matrix's scores, and a message says how many; a matrix that no
#' reference sequence is long enough for is refused.
#'
#' @inheritParams scoreMatrices
#' @param ... Further arguments of [scoreMatrices()] that do not change the
#'   scores: `seqIds`, `warnUnscored`, `BPPARAM`, `BPREDO`, `chunkSize` and
#'   `progress`. A reference always keeps the best score of each sequence and
#'   leaves out the sequences too short for a matrix, so `value`, `tooShort`,
#'   `pvalues` and the like are refused.
#' @return A `qorvan_reference` object.
#' @export
#' @examples
#' acgt <- c("A", "C", "G", "T")
#' lib <- list(tata = matrix(c(0, 0, 0, 2,  2, 0, 0, 0), 2, 4, byrow = TRUE,
#'                           dimnames = list(NULL, acgt)))
#' set.seed(1)
#' background <- vapply(1:200, function(i) {
#'   paste(sample(acgt, 30, TRUE), collapse = "")
#' }, character(1))
#' ref <- scoreReference(lib, background)
#' ref
#' scoreMatrices(lib, c(a = "GGGTAGGG", b = "GGGGGGGG"), reference = ref)
scoreReference <- function(matrices, seqs, anchor = 0L, anchorRow = NULL,
                           ignoreCase = FALSE, allowSharedLetters = FALSE,
                           strand = c("+", "both", "-"), ...) {
  single_name <- if (is.symbol(substitute(matrices))) deparse(substitute(matrices)) else "matrix"
  score_reference(matrices, seqs, anchor, anchorRow, ignoreCase, allowSharedLetters, strand,
                  list(...), single_name, call = sys.call())
}

# Arguments of a library run that scoreReference() passes on.
reference_passes_on <- c("seqIds", "warnUnscored", "BPPARAM", "BPREDO", "chunkSize", "progress")

score_reference <- function(matrices, seqs, anchor, anchorRow, ignoreCase, allowSharedLetters,
                            strand, dots, single_name, call) {
  given <- names(dots) %||% rep("", length(dots))
  if (any(given == "")) {
    abort("Further arguments of scoreReference() must be named, such as BPPARAM = .", call)
  }
  refused <- setdiff(given, reference_passes_on)
  if (length(refused)) {
    abort(sprintf("`%s` cannot be passed to scoreReference(): a reference keeps the best score of each sequence and leaves out the sequences too short for a matrix. It passes on only %s.",
                  show_text(refused[1]), paste0("`", reference_passes_on, "`", collapse = ", ")), call)
  }
  args <- utils::modifyList(list(seqIds = names(seqs), warnUnscored = FALSE, BPPARAM = NULL,
                                 BPREDO = list(), chunkSize = NULL, progress = interactive()),
                            dots)
  run <- library_run(matrices, seqs,
                     options = run_options(anchor = anchor, seqIds = args$seqIds,
                                           value = "score", anchorRow = anchorRow,
                                           tooShort = "NA", ignoreCase = ignoreCase,
                                           allowSharedLetters = allowSharedLetters,
                                           strand = strand, warnUnscored = args$warnUnscored),
                     significance = significance_inputs(), reductions = list(),
                     backend = backend_options(BPPARAM = args$BPPARAM, BPREDO = args$BPREDO,
                                               chunkSize = args$chunkSize,
                                               progress = args$progress),
                     single_name = single_name, call = call)
  lib <- run$lib
  settings <- run$settings
  scores <- run_library(run, call)
  kept <- lapply(seq_along(lib), function(k) sort(unname(scores[, k]), na.last = NA))
  dropped <- nrow(scores) - lengths(kept)
  empty <- which(lengths(kept) == 0)
  if (length(empty) && nrow(scores)) {
    k <- empty[1]
    abort(sprintf("No sequence of `seqs` is long enough for %s: a reference needs scores for every matrix.",
                  matrix_label(k, names(lib)[k], nrow(lib[[k]]))), call)
  }
  if (any(dropped > 0)) {
    worst <- which.max(dropped)
    inform(sprintf("Left out of the reference: sequences too short for a matrix (or missing), %s of %s for %s%s.",
                   format_count(dropped[worst]), format_count(nrow(scores)),
                   matrix_label(worst, names(lib)[worst]),
                   if (sum(dropped > 0) > 1) sprintf(", and fewer for %d other matrices",
                                                     sum(dropped > 0) - 1) else ""))
  }
  structure(list(scores = stats::setNames(kept, names(lib)), matrices = lib,
                 settings = list(anchor = settings$anchor,
                                 anchorRow = stats::setNames(settings$rows, names(lib)),
                                 strand = settings$strand,
                                 ignoreCase = settings$ignore_case,
                                 allowSharedLetters = settings$allow_shared)),
            class = "qorvan_reference")
}

#' @rdname scoreReference
#' @param x A `qorvan_reference`.
#' @export
print.qorvan_reference <- function(x, ...) {
  n <- lengths(x$scores)
  cat(sprintf("<score reference: %d matrices, %s to %s scored sequences each>\n",
              length(n), format_count(if (length(n)) min(n) else 0),
              format_count(if (length(n)) max(n) else 0)))
  invisible(x)
}

# Each matrix's sorted reference scores, after checking that the reference was
# scored the way this call scores: the same settings, and the same matrix under
# each name.
reference_scores <- function(reference, lib, run, call) {
  validate_reference(reference, "`reference`", call)
  held <- reference$settings
  here <- list(anchor = run$anchor, strand = run$strand,
               ignoreCase = run$ignore_case, allowSharedLetters = run$allow_shared)
  for (setting in names(here)) {
    if (!identical(here[[setting]], held[[setting]])) {
      abort(sprintf("`reference` was scored with %s = %s, this call has %s = %s: score the reference the way the sequences are scored.",
                    setting, deparse(held[[setting]]), setting, deparse(here[[setting]])),
            call, class = "qorvan_reference_mismatch")
    }
  }
  for (k in seq_along(lib)) {
    name <- names(lib)[k]
    matrix_held <- reference$matrices[[name]]
    if (is.null(matrix_held)) {
      abort(sprintf("%s is not in `reference`: score the reference with this library.",
                    matrix_label(k, name)), call, class = "qorvan_reference_mismatch")
    }
    row_held <- unname(held$anchorRow[name])
    if (!identical(row_held, run$rows[k])) {
      abort(sprintf("`reference` was scored with anchorRow = %s for %s, this call has anchorRow = %s: score the reference the way the sequences are scored.",
                    deparse(row_held), matrix_label(k, name), deparse(run$rows[k])),
            call, class = "qorvan_reference_mismatch")
    }
    if (!same_matrix(lib[[k]], matrix_held)) {
      abort(sprintf("%s differs from the matrix of that name in `reference` (its weights or labels): score the reference again with scoreReference().",
                    matrix_label(k, name)), call, class = "qorvan_reference_mismatch")
    }
  }
  reference$scores[names(lib)]
}

same_matrix <- function(a, b) {
  identical(dim(a), dim(b)) && identical(colnames(a), colnames(b)) &&
    identical(as.double(a), as.double(b))
}

# 100 * (reference scores below s + half of those equal to s) / n.
percentile_of <- function(s, ref) {
  out <- rep(NA_real_, length(s))
  if (!length(ref)) return(out)
  # Looked up in sorted order, each search starts where the last one ended.
  o <- order(s, method = "radix", na.last = NA)
  sorted <- s[o]
  below <- findInterval(sorted, ref, left.open = TRUE)
  upto <- findInterval(sorted, ref)
  out[o] <- 100 * (below + (upto - below) / 2) / length(ref)
  out
}
