# The library-level reference: every (matrix, sequence) pair scored on its own
# with scoreSequence(), the too-short ones turned into NA rows, the pinned row
# cut by hand. Rows come matrix by matrix, as scoreMatrices() gives them.
ref_score_matrices <- function(mats, seqs, anchor = 0L, baseline = 0, seqIds = names(seqs),
                               anchorRow = NULL) {
  if (is.null(seqIds)) seqIds <- as.character(seq_along(seqs))
  seqs <- as.character(seqs)
  baseline <- if (length(baseline) == 1) rep(baseline, length(mats)) else
    if (is.null(names(baseline))) baseline else baseline[names(mats)]
  if (length(anchorRow) == 1) anchorRow <- rep(anchorRow, length(mats))
  parts <- lapply(seq_along(mats), function(k) {
    m <- mats[[k]]
    rows <- lapply(seq_along(seqs), function(i) {
      na_row <- data.frame(score = NA_real_, scoreNorm = NA_real_, index = NA_integer_,
                           seq = NA_character_, seqId = seqIds[i])
      if (is.na(seqs[i])) return(na_row)
      if (is.null(anchorRow)) {
        return(tryCatch(scoreSequence(m, seqs[i], anchor, baseline[k], seqIds[i]),
                        error = function(e) na_row))
      }
      start <- anchor - anchorRow[k] + 1
      if (start < 0 || start + nrow(m) > nchar(seqs[i])) return(na_row)
      r <- scoreSequence(m, substr(seqs[i], start + 1, start + nrow(m)), 0L, baseline[k],
                         seqIds[i])
      if (r$score != -Inf) r$index <- r$index + as.integer(start)
      r
    })
    if (!length(rows)) rows <- list(scoreSequence(m, character(0)))
    cbind(matrix = rep(k, length(seqs)), do.call(rbind, rows))
  })
  out <- do.call(rbind, parts)
  out$matrix <- factor(names(mats)[out$matrix], levels = names(mats))
  rownames(out) <- NULL
  out
}

# A random library: `n` matrices of 1 to `max_rows` rows over a 4- or
# 20-letter alphabet with odd labels, weights that tie, NaN and infinities.
random_library <- function(n, max_rows = 8, alphabet = NULL) {
  mats <- lapply(seq_len(n), function(k) {
    letters_k <- alphabet %||% sample(list(c("A", "C", "G", "T"),
                                           strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]],
                                           c("A", "C", "G", "T", "*", "-", "1")), 1)[[1]]
    random_matrix(sample(max_rows, 1), sample(letters_k))
  })
  stats::setNames(mats, sprintf("m%02d", seq_len(n)))
}

`%||%` <- function(x, y) if (is.null(x)) y else x

random_seqs <- function(n, alphabet = c("A", "C", "G", "T"), lengths = 0:20) {
  vapply(seq_len(n), function(i) {
    paste(sample(alphabet, lengths[sample.int(length(lengths), 1)], TRUE), collapse = "")
  }, character(1))
}

# Replaces an internal function of the package for the rest of the calling
# test; the original comes back afterwards.
local_package_function <- function(name, fun, frame = parent.frame()) {
  ns <- asNamespace("QORVAN")
  original <- get(name, envir = ns)
  set <- function(value) {
    unlockBinding(name, ns)
    assign(name, value, envir = ns)
    lockBinding(name, ns)
  }
  set(fun)
  withr::defer(set(original), envir = frame)
  original
}

# Drops the matrix column and renumbers, for comparison with scoreSequence().
rows_of <- function(result, name) {
  out <- result[result$matrix == name, -1]
  rownames(out) <- NULL
  out
}
