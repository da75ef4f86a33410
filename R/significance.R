#' The chance distribution of one frame's score
#'
#' The distribution of the score of one frame when the letter at each position
#' is drawn independently from `background`, for the p-values of
#' [scoreMatrices()]. It follows the scoring rules of [scoreSequence()]:
#' columns that share a first letter add up, a background letter that no label
#' scores adds 0, and an `NA` label scores "N".
#'
#' @section Method and error bound:
#' The weights are rounded to a grid of step `delta` and the distribution of
#' the rounded sum is computed exactly by dynamic programming over the
#' positions (Touzet and Varré, 2007, Algorithms for Molecular Biology 2:15).
#' The step is chosen so that the error bound is at most `epsilon`, by default
#' 1/250 of the range of finite frame scores (0.4%). The bound stated in the
#' object is the one that holds for its grid: the sum over positions of the
#' largest rounding error of a weight there, plus the largest error of adding
#' the weights in single precision. It is often much smaller than `epsilon`
#' (it is only the single-precision term when the weights lie on the grid).
#' For every score `s`, the p-value returned lies between
#' `P(S >= s + bound)` and `P(S >= s - bound)`, where `S` is the score
#' [scoreSequence()] gives a random frame.
#'
#' Frames that pick up a `-Inf` or `NaN` weight can never be a best frame:
#' their chance never counts as "at least `s`". A frame with `+Inf` (and no
#' `-Inf`) counts above every finite score. The sums must stay within the
#' single-precision range (about `3.4e38`).
#'
#' @param matrix A score matrix, positions x letters, as [scoreSequence()]
#'   takes it.
#' @param background `NULL` (default) for equal chances of the letters the
#'   labels score, or a named vector of letter probabilities, such as
#'   [letterBackground()] gives; it is scaled to sum to 1.
#' @param epsilon `NULL` (default) for 1/250 of the range of frame scores, or
#'   the error bound to meet, in score units; the work grows as
#'   `nrow(matrix)^2 / epsilon`.
#' @param x A `qorvan_distribution`.
#' @param s Scores.
#' @param ... Passed to [graphics::plot()].
#' @return A `qorvan_distribution` object; [scorePvalue()] gives
#'   `P(S >= s)` from it. It prints as a one-line summary and plots as the
#'   upper tail on a log scale.
#' @export
#' @examples
#' m <- rbind(c(A = 1, C = 2, G = 3, T = 4), c(10, 20, 30, 40))
#' d <- scoreDistribution(m)
#' d
#' scorePvalue(d, c(44, 41, 11))   # 1/16, 2/16, 1
#' scoreDistribution(m, background = c(A = 0.3, C = 0.2, G = 0.2, T = 0.3))
scoreDistribution <- function(matrix, background = NULL, epsilon = NULL) {
  call <- sys.call()
  if (!is.matrix(matrix) || !(is.numeric(matrix) || is.logical(matrix))) {
    abort(sprintf("`matrix` must be a numeric matrix (positions x letters), not %s.",
                  describe_type(matrix)), call)
  }
  labels <- colnames(matrix)
  if (is.null(labels)) abort("`matrix` has no column names: they name the letters.", call)
  labels[is.na(labels)] <- "NA"
  first <- vapply(labels, function(l) if (nzchar(l)) substr_bytes(l) else "", character(1),
                  USE.NAMES = FALSE)
  scored <- unique(first[first != ""])
  background <- check_background(background, scored, call)
  n <- nrow(matrix)
  letters_bg <- names(background)
  # Weight of each background letter at each position: its columns added up
  # (+Inf and -Inf together give NaN), and the sum of their sizes.
  per_letter <- function(f) {
    base::matrix(vapply(letters_bg, function(x) {
      cols <- which(first == x)
      if (!length(cols)) return(numeric(n))
      rowSums(f(matrix[, cols, drop = FALSE] * 1))
    }, numeric(n)), n, length(letters_bg))
  }
  weights <- per_letter(identity)
  sizes <- per_letter(abs)
  shared <- max(1, tabulate(match(first[first != ""], scored)))
  build_distribution(weights, sizes, shared, background, epsilon, call)
}

substr_bytes <- function(l) rawToChar(charToRaw(l)[1])


check_background <- function(background, scored, call) {
  if (is.null(background)) {
    if (!length(scored)) abort("`matrix` scores no letter.", call)
    return(stats::setNames(rep(1 / length(scored), length(scored)), scored))
  }
  if (!is.numeric(background) || is.null(names(background)) || anyNA(background) ||
      any(background < 0) || sum(background) <= 0) {
    abort("`background` must be a named vector of letter probabilities (not negative, not all 0).",
          call)
  }
  if (!all(is_single_letter(names(background))) || anyDuplicated(names(background))) {
    abort("The names of `background` must be distinct single letters.", call)
  }
  background[background > 0] / sum(background)
}

# The distribution from a positions x letters matrix of (added-up) weights,
# the sums of their columns' sizes, the most columns one letter has and the
# letters' probabilities.
build_distribution <- function(weights, sizes, shared, background, epsilon, call) {
  n <- nrow(weights)
  bad <- is.nan(weights) | weights == -Inf
  finite <- is.finite(weights)
  p_ok <- prod(as.vector((!bad) %*% background))
  p_finite <- prod(as.vector(finite %*% background))
  w_fin <- ifelse(finite, weights, NA_real_)
  hi <- apply(w_fin, 1, max, na.rm = TRUE, -Inf)
  lo <- apply(w_fin, 1, min, na.rm = TRUE, Inf)
  hi[!is.finite(hi)] <- 0
  lo[!is.finite(lo)] <- 0
  magnitude <- sum(apply(ifelse(finite, sizes, NA_real_), 1, max, na.rm = TRUE, 0))
  if (magnitude >= 1e38) {
    abort("The frame scores of `matrix` can leave the single-precision range: no distribution.",
          call)
  }
  # Adding the weights one column at a time in single precision: each of the
  # at most n * shared steps is off by at most half a unit in the last place
  # of the running sum, which never exceeds `magnitude`.
  float_error <- n * shared * 2^-24 * magnitude * (1 + 1e-6)
  range <- sum(hi - lo)
  if (is.null(epsilon)) epsilon <- max(range / 250, 4 * float_error, 1e-12)
  if (!is.numeric(epsilon) || length(epsilon) != 1 || is.na(epsilon) ||
      epsilon <= 2 * float_error) {
    abort(sprintf("`epsilon` must be a single number above twice the single-precision error, %g.",
                  2 * float_error), call)
  }
  # The stated bound is twice the rounding error, which is at most n * delta / 2
  # on the grid plus the single-precision error.
  delta <- if (range > 0) (epsilon - 2 * float_error) / max(n, 1) * (1 - 1e-6) else 1
  # Weights on a coarser decimal grid (whole numbers, tenths, ...) are rounded
  # without error there: that grid is both exact and cheaper.
  for (d in 0:3) {
    step <- 10^-d
    if (step < delta) break
    on_grid <- abs(w_fin / step - round(w_fin / step)) < 1e-9
    if (all(on_grid | is.na(w_fin))) {
      delta <- step
      break
    }
  }
  steps <- round(w_fin / delta)
  grid_error <- sum(apply(abs(w_fin - steps * delta), 1, max, na.rm = TRUE, 0))
  # Sum of the grid steps, position by position: tail[k] is the chance of the
  # sum being offset + k - 1 (finite frames only).
  probs <- 1
  offset <- 0
  for (i in seq_len(n)) {
    k <- steps[i, ]
    use <- finite[i, ] & background > 0
    if (!any(use)) {
      probs <- 0
      next
    }
    values <- k[use]
    q <- background[use]
    low <- min(values)
    size <- length(probs)
    grown <- numeric(size + max(values) - low)
    for (v in seq_along(values)) {
      shift <- values[v] - low
      grown <- grown + c(numeric(shift), q[[v]] * probs, numeric(length(grown) - shift - size))
    }
    probs <- grown
    offset <- offset + low
  }
  structure(list(
    delta = delta, offset = offset, tail = rev(cumsum(rev(probs))),
    p_pos_inf = p_ok - p_finite, p_excluded = 1 - p_ok,
    shift = grid_error + float_error, bound = 2 * (grid_error + float_error) + delta * 1e-7,
    nrow = n,
    background = background, range = c(sum(lo), sum(hi))
  ), class = "qorvan_distribution")
}

#' @rdname scoreDistribution
#' @export
scorePvalue <- function(x, s) {
  if (!inherits(x, "qorvan_distribution")) {
    abort("`x` must be a distribution from scoreDistribution().", sys.call())
  }
  # Lowered by the rounding bound, the threshold never leaves out a frame that
  # scores at least s: the p-value is never below the true one.
  k <- ceiling((s - x$shift) / x$delta - 1e-7) - x$offset + 1
  p <- c(x$tail, 0)[pmin(pmax(k, 1), length(x$tail) + 1)] + x$p_pos_inf
  p[s == Inf] <- x$p_pos_inf
  p[is.na(s)] <- NA_real_
  p
}

#' @rdname scoreDistribution
#' @export
print.qorvan_distribution <- function(x, ...) {
  cat(sprintf("<score distribution: %d positions, %d letters, scores %s to %s, grid step %s, error bound %s>\n",
              x$nrow, length(x$background), format(x$range[1], digits = 4),
              format(x$range[2], digits = 4), format(x$delta, digits = 3),
              format(x$bound, digits = 3)))
  invisible(x)
}

#' @rdname scoreDistribution
#' @export
plot.qorvan_distribution <- function(x, ...) {
  s <- (x$offset + seq_along(x$tail) - 1) * x$delta
  keep <- x$tail > 0
  graphics::plot(s[keep], x$tail[keep] + x$p_pos_inf, type = "s", log = "y",
                 xlab = "score s", ylab = "P(frame score >= s)", ...)
  invisible(x)
}

#' Letter frequencies of sequences
#'
#' The share of each letter among all letters of `seqs`, as a background for
#' [scoreDistribution()] and the p-values of [scoreMatrices()].
#'
#' @param seqs A character vector or a Biostrings `XStringSet`.
#' @param letters `NULL` (default) for every letter that occurs, or the letters
#'   to keep (the shares are then of those letters only).
#' @return A named numeric vector of probabilities that sum to 1, in byte order.
#' @export
#' @examples
#' letterBackground(c("GATTACA", "CCGG"))
letterBackground <- function(seqs, letters = NULL) {
  call <- sys.call()
  sq <- as_sequences(seqs, NULL, call)
  counts <- count_bytes(sq$text[!is.na(sq$text)])
  present <- which(counts > 0)
  names_of <- vapply(as.raw(present), rawToChar, character(1))
  freq <- stats::setNames(counts[present], names_of)
  if (!is.null(letters)) freq <- freq[intersect(names(freq), letters)]
  if (!length(freq) || sum(freq) == 0) abort("`seqs` holds none of the letters asked for.", call)
  freq / sum(freq)
}

