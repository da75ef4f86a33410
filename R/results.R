# Results and output shapes: the task results put together into the long
# table or a sequences x matrices matrix of one column, and the significance
# columns (p-values, percentiles and ranks) added from the scores.

# The columns of a result row and the missing value of each.
result_columns <- list(score = NA_real_, scoreNorm = NA_real_, index = NA_integer_,
                       seq = NA_character_, seqId = NA_character_, strand = NA_character_)

# The significance columns and what each needs.
significance_columns <- c("pFrame", "pBest", "percentile", "rank")

# What a call returns, decided once: `value` (NULL for the long table), the
# columns the tasks keep, the significance columns to add, and the reductions
# (`reduce`, NULL when every row is kept).
output_shape <- function(value, both, pvalues, has_reference, reduce, call) {
  scored <- c(setdiff(names(result_columns), "strand"), if (both) "strand")
  extras <- c(if (pvalues) c("pFrame", "pBest"), if (has_reference) "percentile",
              if (pvalues || has_reference) "rank")
  if (!is.null(value)) {
    if (!is.character(value) || length(value) != 1 || is.na(value)) {
      abort(sprintf("`value` must be NULL or one of %s.",
                    paste0("\"", c(scored, extras), "\"", collapse = ", ")), call)
    }
    if (value %in% significance_columns && !value %in% extras) {
      needs <- switch(value, pFrame = , pBest = "pvalues = TRUE",
                      percentile = "a `reference`", rank = "pvalues = TRUE or a `reference`")
      abort(sprintf("`value = \"%s\"` needs %s.", value, needs), call)
    }
    if (value == "strand" && !both) {
      abort("`value = \"strand\"` needs strand = \"both\".", call)
    }
    check_choice(value, "value", c(scored, extras), call)
  }
  columns <- if (is.null(value)) scored else if (value %in% extras) "score" else value
  if (!is.null(value) && value %in% extras) {
    extras <- value
  } else if (!is.null(value)) {
    extras <- character(0)
  }
  if (!is.null(reduce)) {
    if (!is.null(value)) {
      abort(sprintf("`value` gives every sequence x matrix pair, and %s keeps only some rows: leave `value` out for the long table of kept rows.",
                    reduce$given[1]), call)
    }
    if (!is.null(reduce$maxP) && !pvalues) {
      abort("`maxP` keeps the rows whose pBest is at most `maxP`: it needs pvalues = TRUE.", call)
    }
    if (!is.null(reduce$minPercentile) && !has_reference) {
      abort("`minPercentile` keeps the rows whose percentile is at least `minPercentile`: it needs a `reference`.",
            call)
    }
  }
  list(value = value, columns = columns, extras = extras, both = both, reduce = reduce)
}

# The reductions of a library run: NULL when none is asked for. `minScore` is
# one number, or one per matrix.
check_reductions <- function(top, maxP, minPercentile, minScore, mat_names, call) {
  given <- c(if (!is.null(top)) "`top`", if (!is.null(maxP)) "`maxP`",
             if (!is.null(minPercentile)) "`minPercentile`",
             if (!is.null(minScore)) "`minScore`")
  if (!length(given)) return(NULL)
  if (!is.null(top) && (!is.numeric(top) || length(top) != 1 || is.na(top) || top < 1 ||
                        top != round(top))) {
    abort("`top` must be NULL or a single whole number, 1 or more: how many matrices to keep per sequence.",
          call)
  }
  single_number <- function(x, arg, low, high) {
    if (!is.null(x) && (!is.numeric(x) || length(x) != 1 || is.na(x) || x < low || x > high)) {
      abort(sprintf("`%s` must be NULL or a single number from %s to %s.", arg, low, high), call)
    }
  }
  single_number(maxP, "maxP", 0, 1)
  single_number(minPercentile, "minPercentile", 0, 100)
  if (!is.null(minScore)) {
    if (!is.numeric(minScore) || anyNA(minScore)) {
      abort("`minScore` must be NULL or numbers without NA: one for all matrices, or one per matrix.",
            call)
    }
    minScore <- as.double(per_matrix(minScore, "minScore", mat_names, call))
  }
  list(given = given, top = if (!is.null(top)) as.integer(top), maxP = maxP,
       minPercentile = minPercentile, minScore = minScore)
}

# Fills the long table, or the `value` matrix, task by task as `run` gives them.
assemble <- function(run, plan, mat_names, sq, shape) {
  n <- length(sq$text)
  n_mats <- length(mat_names)
  if (!is.null(shape$value)) {
    col <- shape$columns
    out <- matrix(result_columns[[col]], n, n_mats, dimnames = list(sq$ids, mat_names))
    if (col == "seqId") {
      out[] <- rep(sq$ids, n_mats)
      return(out)
    }
    for (t in seq_len(nrow(plan))) {
      piece <- run(t)
      rows <- span(plan$first[t], plan$last[t])
      for (j in seq_along(piece)) out[rows, plan$from[t] + j - 1L] <- piece[[j]][[col]]
    }
    return(out)
  }
  # Rows of matrix k, chunk t in the output's column-major order. The columns
  # are plain local vectors, which R updates in place.
  rows_of <- function(t, j) (plan$from[t] + j - 2L) * n + span(plan$first[t], plan$last[t])
  total <- n * n_mats
  score <- scoreNorm <- rep(NA_real_, total)
  index <- rep(NA_integer_, total)
  seq <- rep(NA_character_, total)
  strand <- if (shape$both) rep(NA_character_, total)
  for (t in seq_len(nrow(plan))) {
    piece <- run(t)
    for (j in seq_along(piece)) {
      at <- rows_of(t, j)
      score[at] <- piece[[j]]$score
      scoreNorm[at] <- piece[[j]]$scoreNorm
      index[at] <- piece[[j]]$index
      seq[at] <- piece[[j]]$seq
      if (shape$both) strand[at] <- piece[[j]]$strand
    }
  }
  # Every row keeps its sequence's identifier. Made once at the end, the long
  # column is not rescanned by each garbage collection during the scoring.
  cols <- list(score = score, scoreNorm = scoreNorm, index = index, seq = seq,
               seqId = rep(sq$ids, n_mats))
  if (shape$both) cols$strand <- strand
  matrix_col <- structure(rep(seq_len(n_mats), each = n), levels = mat_names, class = "factor")
  structure(c(list(matrix = matrix_col), cols), class = "data.frame",
            row.names = .set_row_names(total))
}

# P-values, percentiles and ranks from the scores: `out` is the long table, or
# the sequences x matrices score matrix when `value` names one of them.
add_significance <- function(out, shape, lib, sq, run, dists, ref_scores) {
  if (!length(shape$extras)) return(out)
  n <- length(sq$text)
  n_mats <- length(lib)
  score <- if (is.matrix(out)) out else matrix(out$score, n, n_mats)
  value <- shape$value
  extra <- list()
  # With `value`, only what it needs: ranks need pBest or the percentiles.
  need_p <- !is.null(dists) && (is.null(value) || value %in% c("pFrame", "pBest") ||
                                  (value == "rank" && is.null(ref_scores)))
  need_percentile <- !is.null(ref_scores) &&
    (is.null(value) || value %in% c("percentile", "rank"))
  if (need_p) {
    keep_frame <- is.null(value) || value == "pFrame"
    p_frame <- if (keep_frame) matrix(NA_real_, n, n_mats)
    p_best <- matrix(NA_real_, n, n_mats)
    readings <- if (shape$both) 2 else 1
    # Windows of the same rows and pinned row hold the same number of frames.
    frame_keys <- paste(vapply(lib, nrow, integer(1)), run$rows)
    frames_of <- list()
    for (k in seq_len(n_mats)) {
      # A frame is read on either strand with the same chances; the best of the
      # `readings * W` readings misses s with chance (1 - p)^(readings * W).
      p <- p_value(dists[[k]], score[, k])
      # A Markov background reads each strand with its own chain: pFrame is
      # then the chance of a reading of either strand, half of them each.
      p_minus <- if (!is.null(run$dists_minus)) p_value(run$dists_minus[[k]], score[, k])
      p_plus <- p
      if (!is.null(p_minus)) p <- (p_plus + p_minus) / 2
      frames <- frames_of[[frame_keys[k]]]
      if (is.null(frames)) {
        frames <- readings * frames_searched(sq$len, nrow(lib[[k]]), run$anchor, run$rows[k])
        frames_of[[frame_keys[k]]] <- frames
      }
      if (keep_frame) p_frame[, k] <- p
      # Never below one frame's chance, never above 1.
      # One frame (a pinned row) is its own best: pBest is pFrame exactly.
      single <- !is.na(frames) & frames == 1
      if (all(single)) {
        p_best[, k] <- p
      } else {
        # With a chain per strand, half the readings are of each strand.
        best <- if (is.null(p_minus)) pmin(1, pmax(p, -expm1(frames * log1p(-p)))) else
          pmin(1, pmax(p, -expm1(frames / 2 * (log1p(-p_plus) + log1p(-p_minus)))))
        best[single] <- p[single]
        p_best[, k] <- best
      }
    }
    extra$pFrame <- p_frame
    extra$pBest <- p_best
  }
  if (need_percentile) {
    extra$percentile <- score
    for (k in seq_len(n_mats)) {
      extra$percentile[, k] <- percentile_of(score[, k], ref_scores[[k]])
    }
  }
  if (is.null(value) || value == "rank") {
    extra$rank <- rank_within_rows(if (!is.null(ref_scores)) -extra$percentile else extra$pBest)
  }
  if (is.matrix(out)) {
    result <- extra[[value]]
    dimnames(result) <- dimnames(out)
    return(result)
  }
  for (col in names(extra)) out[[col]] <- as.vector(extra[[col]])
  out
}

# Rank of each column within its row, smallest key first, ties in column
# order; NA keys get no rank. Always an integer matrix.
rank_within_rows <- function(key) {
  if (!length(key)) return(matrix(integer(0), nrow(key), ncol(key)))
  if (ncol(key) == 1) return(matrix(ifelse(is.na(key), NA_integer_, 1L), nrow(key), 1))
  # A radix sort is stable, so ties keep column order within a row.
  o <- order(rep.int(seq_len(nrow(key)), ncol(key)), key, na.last = TRUE, method = "radix")
  ranks <- integer(length(key))
  ranks[o] <- rep.int(seq_len(ncol(key)), nrow(key))
  ranks[is.na(key)] <- NA_integer_
  matrix(ranks, nrow(key), ncol(key))
}

# The long table of the rows kept by the reductions, put together from the
# tasks' kept rows in the order of the unreduced table, each row named by its
# row number there, so that it is identical to the matching row of that table.
# When every row is kept (significance computed on the workers), the columns
# are filled in place, as assemble() fills them.
assemble_kept <- function(run, plan, mat_names, sq, shape, baseline) {
  n <- length(sq$text)
  n_mats <- length(mat_names)
  parts <- lapply(seq_len(nrow(plan)), run)
  keep_all <- isTRUE(shape$reduce$keep_all)
  decode <- function(values, col) {
    if (col != "score") return(values)
    score <- readBin(values, "double", size = 4, n = length(values) / 4)
    score[is.nan(score)] <- NA_real_
    score
  }
  # No part at all when the library is empty.
  cols_of <- if (length(parts)) names(parts[[1]]$cols %||% list()) else character(0)
  if (keep_all) {
    row <- seq_len(n * n_mats)
    filled <- lapply(stats::setNames(nm = cols_of), function(col) {
      out <- rep(result_columns[[col]] %||% (if (col == "rank") NA_integer_ else NA_real_),
                 n * n_mats)
      for (p in parts) out[p$row] <- decode(p$cols[[col]], col)
      out
    })
    gather <- function(col) filled[[col]]
  } else {
    row <- unlist(lapply(parts, `[[`, "row"), use.names = FALSE) %||% integer(0)
    o <- order(row, method = "radix")
    row <- row[o]
    gather <- function(col) {
      values <- unlist(lapply(parts, function(p) p$cols[[col]]), use.names = FALSE)
      if (is.null(values)) return(NULL)
      decode(values, col)[o]
    }
  }
  if (!is.null(shape$value)) {
    # Every row was kept: the `value` matrix.
    out <- matrix(gather(shape$value), n, n_mats, dimnames = list(sq$ids, mat_names))
    return(out)
  }
  k <- as.integer((row - 1) %/% n + 1)
  i <- as.integer((row - 1) %% n + 1)
  score <- gather("score") %||% numeric(0)
  b <- single_precision(baseline)[k]
  cols <- list(matrix = structure(k, levels = mat_names, class = "factor"), score = score,
               scoreNorm = (2^score - 2^b) / 2^b,
               index = gather("index") %||% integer(0), seq = gather("seq") %||% character(0),
               seqId = sq$ids[i])
  if (shape$both) cols$strand <- gather("strand") %||% character(0)
  empty <- list(pFrame = numeric(0), pBest = numeric(0), percentile = numeric(0),
                rank = integer(0))
  for (col in shape$extras) cols[[col]] <- gather(col) %||% empty[[col]]
  row_names <- if (keep_all) .set_row_names(length(row)) else as.integer(row)
  structure(cols, class = "data.frame", row.names = row_names)
}
