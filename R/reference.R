# Reference sets: the scores of a set of sequences kept per matrix, for percentiles.

#' Scores of a reference set, for percentiles
#'
#' Scores a reference set once, for example every S/T/Y site of a proteome,
#' and keeps each matrix's sorted best scores. Passed to [scoreMatrices()] as
#' `reference`, it adds the column `percentile`: `100 * (b + e / 2) / n`, where
#' `b` reference scores lie below the row's score, `e` equal it, and `n` is the
#' number of reference sequences scored by that matrix.
#'
#' The result can be saved with [saveRDS()] and used again. The matrices of a
#' later call must be the same as the reference's, compared by their weights
#' and labels; a matrix that differs, or that the reference lacks, is refused
#' by name. Score the reference with the same `anchor` and `anchorRow` as the
#' sequences it is compared with.
#'
#' @inheritParams scoreMatrices
#' @param ... Further arguments of [scoreMatrices()], such as `BPPARAM`.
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
                           ignoreCase = FALSE, allowSharedLetters = FALSE, ...) {
  call <- sys.call()
  single_name <- if (is.symbol(substitute(matrices))) deparse(substitute(matrices)) else "matrix"
  lib <- prepare_library(matrices, single_name, ignoreCase, allowSharedLetters, call)
  names(lib$mats) <- lib$names
  scores <- scoreMatrices(lib$mats, seqs, anchor = anchor, anchorRow = anchorRow,
                          allowSharedLetters = allowSharedLetters, tooShort = "NA",
                          value = "score", warnUnscored = FALSE, ...)
  kept <- lapply(seq_along(lib$mats), function(k) sort(unname(scores[, k]), na.last = NA))
  structure(list(scores = stats::setNames(kept, lib$names), matrices = lib$mats,
                 anchor = anchor, anchorRow = anchorRow),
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

# Each matrix's sorted reference scores, after checking that the reference
# holds the same matrix under the same name.
reference_scores <- function(reference, mats, mat_names, call) {
  if (!inherits(reference, "qorvan_reference")) {
    abort("`reference` must come from scoreReference().", call)
  }
  same <- function(a, b) {
    identical(dim(a), dim(b)) && identical(colnames(a), colnames(b)) &&
      identical(as.double(a), as.double(b))
  }
  for (k in seq_along(mats)) {
    held <- reference$matrices[[mat_names[k]]]
    if (is.null(held)) {
      abort(sprintf("%s is not in `reference`: score the reference with this library.",
                    matrix_label(k, mat_names[k])), call)
    }
    if (!same(mats[[k]], held)) {
      abort(sprintf("%s differs from the matrix of that name in `reference`: score the reference again with scoreReference().",
                    matrix_label(k, mat_names[k])), call)
    }
  }
  reference$scores[mat_names]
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
