# The significance columns of a result: p-values, percentiles and ranks.

# P-values, percentiles and ranks from the scores: `out` is the long table, or
# the sequences x matrices score matrix when `value` names one of them.
add_significance <- function(out, value, mats, sq, anchor, rows, dists, ref_scores) {
  n <- length(sq$text)
  score <- if (is.matrix(out)) out else matrix(out$score, n, length(mats))
  extra <- list()
  # With `value`, only what it needs: ranks need pBest or the percentiles.
  need_p <- !is.null(dists) && (is.null(value) || value %in% c("pFrame", "pBest") ||
                                  (value == "rank" && is.null(ref_scores)))
  need_percentile <- !is.null(ref_scores) && (is.null(value) || value %in% c("percentile", "rank"))
  if (need_p) {
    p_frame <- p_best <- score
    for (k in seq_along(mats)) {
      s <- score[, k]
      frames <- frames_searched(sq$len, nrow(mats[[k]]), anchor, rows[k])
      # With both strands, a random frame is read on either strand: pFrame is
      # the mean of the two strands' chances, and the best of the 2 W readings
      # misses s with chance (1 - p_plus)^W (1 - p_minus)^W.
      strand_p <- lapply(if (inherits(dists[[k]], "qorvan_distribution")) dists[k] else dists[[k]],
                         function(d) {
                           p <- scorePvalue(d, s)
                           p[!is.na(s) & s == -Inf] <- 1
                           p
                         })
      p <- Reduce(`+`, strand_p) / length(strand_p)
      miss <- Reduce(`+`, lapply(strand_p, function(q) frames * log1p(-q)))
      p_frame[, k] <- p
      # Never below one frame's chance.
      p_best[, k] <- pmax(p, -expm1(miss))
    }
    extra$pFrame <- p_frame
    extra$pBest <- p_best
  }
  if (need_percentile) {
    extra$percentile <- score
    for (k in seq_along(mats)) extra$percentile[, k] <- percentile_of(score[, k], ref_scores[[k]])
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
# order; NA keys get no rank.
rank_within_rows <- function(key) {
  if (ncol(key) == 1) return(matrix(ifelse(is.na(key), NA_integer_, 1L), nrow(key), 1))
  o <- order(row(key), key, col(key), na.last = TRUE)
  ranks <- integer(length(key))
  ranks[o] <- rep(seq_len(ncol(key)), nrow(key))
  ranks[is.na(key)] <- NA_integer_
  matrix(ranks, nrow(key), ncol(key))
}
