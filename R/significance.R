#' The chance distribution of one frame's score
#'
#' The distribution of the score of one frame when the letter at each position
#' is drawn independently from `background`, for the p-values of
#' [scoreMatrices()]. It follows the scoring rules of [scoreSequence()]:
#' columns that share a first letter add up, a background letter that no label
#' scores adds 0, and an `NA` label scores "N". Build it once per matrix and
#' background and keep it: [scorePvalue()] and [scoreThreshold()] are then
#' look-ups, and a named list of distributions can be passed again to later
#' calls (the object records the matrix and background it was built from, so
#' that it is refused for another one).
#'
#' @section Accuracy:
#' With the default `epsilon`, the p-value of a score is within 1% of the
#' exact tail probability wherever that is at least `1e-8`, and within 10%
#' down to `1e-12`, the matrix's top score included, for DNA and 20-letter
#' matrices of up to 30 rows, whatever the scale of their weights (log-odds,
#' or probability-scale weights such as Biostrings' `PWM()` gives). The exact
#' tail probability is `P(S >= s)` for the score `S` that [scoreSequence()]
#' gives a random frame, where scores within the single-precision error of
#' the sum count as ties below the cut (see Method): two frames whose weights
#' add up to the same number can differ in the last bit of their sums. Above
#' the cut, the single-precision scores are compared exactly.
#'
#' @section Method:
#' The frames of the far tail, about 2,000 of them from the top score down,
#' are enumerated (a search row by row that drops a partial frame once the
#' best letters of the remaining rows cannot lift it high enough; letters that
#' add the same weights at a row, such as the letters of a spacer, are taken
#' together) and scored
#' in single precision as [scoreSequence()] scores them: above that cut,
#' which `print()` shows, p-values are exact. Below it,
#' in each row, the distance of each weight below the row's best weight is
#' rounded to a grid of step `delta`, and the distribution of the rounded sum
#' is computed exactly by dynamic programming over the rows (Touzet and Varré,
#' 2007, Algorithms for Molecular Biology 2:15). Measured from each row's best
#' weight, the grid holds the top score exactly, and a frame is off by at most
#' `delta / 2` for each row where it does not take the best letter: the
#' frames of the far tail, which take the best letter in most rows, are the
#' most accurate. Weights that lie on a decimal grid (whole numbers, tenths,
#' ...) as coarse as a quarter of `delta` are used on that grid, without any
#' rounding.
#'
#' By default, `delta` is 1/1000 of the spread of the frame scores (the
#' square root of the summed per-row variances of the weights, each row's
#' weights below its background median raised to that median, so that a
#' forbidden letter at -10000 does not coarsen the grid). The tail of such sums
#' falls by a factor of about `exp(7)` per spread at `1e-12`, so one grid step
#' moves a p-value by about 0.7% at most and half of that on average.
#' The p-value of `s` is read at the grid point nearest above `s`: it is the
#' grid's estimate, not an upper bound. For every score, it lies between
#' `P(S >= s + bound)` and `P(S >= s - bound)`, with the `bound` that
#' `print()` shows: the grid step, the largest rounding error of a frame, and
#' twice the largest single-precision error of a sum.
#'
#' Frames that pick up a `-Inf` or `NaN` weight can never be a best frame:
#' their chance never counts as "at least `s`" (a weight `NaN` marks a letter
#' that spoils every frame it is in). A frame with `+Inf` (and no `-Inf`)
#' counts above every finite score. `NA` weights are refused. The sums must
#' stay within the single-precision range (about `3.4e38`).
#'
#' @section Background:
#' `background` gives the chance of each letter. It must be a named numeric
#' vector of single-letter names, each finite and not negative, summing to 1
#' within `1e-6` (it is then scaled to sum to exactly 1). Every letter the
#' matrix scores must have a probability (0 if it never occurs); names are
#' case-sensitive, so `c(a = 0.25, ...)` does not fit a matrix with columns
#' `A`, `C`, `G`, `T`. A letter the matrix does not score, such as `N`, adds
#' weight 0 to a frame; but a background that puts more than half of its
#' probability on letters the matrix does not score (20 amino acids on a DNA
#' matrix) is refused as the background of another alphabet: restrict it with
#' `letterBackground(seqs, letters = )`.
#'
#' Every function of the package that takes a background checks it by these
#' rules, with the same messages. A matrix with case copies (columns whose
#' label is another column's in the other case, with the same weights, as
#' `ignoreCase = TRUE` adds them) scores both cases alike: a background may
#' name one case only, and the p-values are then those of the matrix without
#' its copies.
#'
#' @param matrix A score matrix, positions x letters, as [scoreSequence()]
#'   takes it (a numeric data frame too, as [scoreMatrices()] takes it).
#' @param background `NULL` (default) for the matrix's own background (its
#'   attribute `background`, as [asScoreMatrix()] and [readMotifs()] set it),
#'   else equal chances of the letters the labels score; or a named vector of
#'   letter probabilities, such as [letterBackground()] gives (see
#'   Background); or a Markov chain from [markovBackground()]: the frame's
#'   letters are then drawn from the chain, its letters' stationary chances
#'   checked as a letter background.
#' @param epsilon `NULL` (default) for the grid that meets the accuracy above,
#'   or a single positive number: the `bound` to guarantee, in score units
#'   (see Method). The work grows as `nrow(matrix)^2 / epsilon`.
#' @param x,distribution A `qorvan_distribution`.
#' @param s Numeric scores. `NA` gets `NA`; `-Inf` gets the chance that a
#'   frame counts at all (1 unless weights `NaN` or `-Inf` can spoil it).
#' @param p Numeric probabilities in `[0, 1]`.
#' @param ... Passed to [graphics::plot()].
#' @return `scoreDistribution()`: a `qorvan_distribution` object. It prints as
#'   a one-line summary and plots as the upper tail on a log scale. Its
#'   element `background` holds the letter chances it was built with, and
#'   `background_from` where they came from: `"background"` (the argument),
#'   `"matrix"` (the matrix's own) or `"uniform"`.
#'
#'   `scorePvalue()`: a double vector of `P(S >= s)`, in `[0, 1]`, one per
#'   score.
#'
#'   `scoreThreshold()`: a double vector, one per `p`: the lowest score whose
#'   p-value (as `scorePvalue()` gives it) is at most `p`. A score at or above
#'   the threshold has a p-value of at most `p`, and a score below it has a
#'   p-value above `p`, so `score >= scoreThreshold(d, p)` selects exactly the
#'   scores with `scorePvalue(d, score) <= p`. It is `-Inf` for `p >= 1`, and
#'   `NA` when no score qualifies (a matrix with `+Inf` weights and `p` below
#'   the chance of an infinite score). Against the exact tail probability, the
#'   threshold carries the error of the p-values.
#' @export
#' @examples
#' m <- rbind(c(A = 1, C = 2, G = 3, T = 4), c(10, 20, 30, 40))
#' d <- scoreDistribution(m)
#' d
#' scorePvalue(d, c(44, 41, 11))   # 1/16, 4/16, 1
#' scoreThreshold(d, c(1 / 16, 0.1, 1))
#' scoreDistribution(m, background = c(A = 0.3, C = 0.2, G = 0.2, T = 0.3))
#' # Built once, kept for later calls.
#' lib <- list(one = m, two = m[, 4:1])
#' dists <- lapply(lib, scoreDistribution)
scoreDistribution <- function(matrix, background = NULL, epsilon = NULL) {
  call <- sys.call()
  what <- "`matrix`"
  m <- prepare_matrix(matrix, 1L, "matrix", FALSE, TRUE, call, what = what, first_byte = TRUE)
  background <- as_background(background, call)
  own <- as_background(own_background(matrix), call, sprintf("the background of %s", what))
  score_distribution(m, background, epsilon, what, call, own)
}

# The worker behind scoreDistribution(), for a matrix checked by
# prepare_matrix(): `what` names it in every message ("`matrices[[3]]`
# (\"CK2\")"). `background` and `own` (the matrix's own background) are
# checked backgrounds or NULL; the first given is used.
score_distribution <- function(matrix, background, epsilon, what, call, own = NULL) {
  first <- label_letters(colnames(matrix))
  chosen <- choose_background(background, own)
  chances <- fit_chosen(chosen, matrix, what, call)
  epsilon <- check_epsilon(epsilon, call)
  d <- build_distribution(matrix * 1, first, chances, epsilon, what, call)
  d$source <- distribution_source(matrix, chances)
  d$background_from <- chosen$from
  d
}

# First byte of each label; an NA label reads "NA", so it scores "N".
label_letters <- function(labels) {
  labels[is.na(labels)] <- "NA"
  vapply(labels, function(l) if (nzchar(l)) rawToChar(charToRaw(l)[1]) else "", character(1),
         USE.NAMES = FALSE)
}

check_epsilon <- function(epsilon, call) {
  if (is.null(epsilon)) return(NULL)
  if (!is.numeric(epsilon) || length(epsilon) != 1 || !is.finite(epsilon) || epsilon <= 0) {
    abort(sprintf("`epsilon` must be NULL or a single finite number above 0, not %s.",
                  if (is.numeric(epsilon) && length(epsilon) == 1) format(epsilon)
                  else describe_type(epsilon)), call)
  }
  as.double(epsilon)
}

# What a distribution was built from, to tell it apart from another matrix's.
distribution_source <- function(matrix, background) {
  weights <- matrix * 1
  dimnames(weights) <- list(NULL, colnames(matrix))
  list(weights = weights, background = background)
}

quote_letters <- function(x, most = 6) {
  shown <- paste0("\"", show_text(utils::head(x, most)), "\"", collapse = ", ")
  if (length(x) > most) shown <- sprintf("%s and %d more", shown, length(x) - most)
  shown
}

# The distribution of the scores of matrix `w` (double, positions x
# columns), whose columns score the letters `first`, under `background`
# (summing to 1). Two parts: the frames of the far tail, enumerated one by one
# and scored exactly as scoreSequence() scores them, and below them a grid.
build_distribution <- function(w, first, background, epsilon, what, call) {
  n <- nrow(w)
  q <- as.vector(background)
  # Markov background (markov.R): frame chances along its chain.
  chain <- attr(background, "chain")
  letters_bg <- names(background)
  # Each background letter's weight at each position, its columns added up
  # (+Inf and -Inf together give NaN), and the sum of their sizes.
  cols_of <- lapply(letters_bg, function(x) which(first == x))
  per_letter <- function(f) {
    base::matrix(vapply(cols_of, function(cols) {
      if (!length(cols)) return(numeric(n))
      rowSums(f(w[, cols, drop = FALSE]))
    }, numeric(n)), n, length(letters_bg))
  }
  weights <- per_letter(identity)
  sizes <- per_letter(abs)
  shared <- max(1, lengths(cols_of))
  finite <- is.finite(weights)
  spoils <- is.nan(weights) | weights == -Inf
  # 1 exactly when nothing spoils a frame or makes it infinite.
  p_ok <- prod(1 - as.vector(spoils %*% q))
  p_finite <- prod(1 - as.vector((!finite) %*% q))
  if (!is.null(chain)) {
    p_ok <- markov_all_allowed(!spoils, chain)
    p_finite <- markov_all_allowed(finite, chain)
  }
  p_pos_inf <- max(0, p_ok - p_finite)
  drawn <- finite & rep(q > 0, each = n)
  w_drawn <- ifelse(drawn, weights, NA_real_)
  best <- row_max(w_drawn)
  worst <- -row_max(-w_drawn)
  magnitude <- sum(row_max(ifelse(finite, sizes, NA_real_)), na.rm = TRUE)
  if (magnitude >= 1e38) {
    abort(sprintf("The frame scores of %s can leave the single-precision range: no distribution.",
                  what), call)
  }
  # Adding the weights one column at a time in single precision: each of the
  # at most n * shared steps is off by at most half a unit in the last place
  # of the running sum, which never exceeds `magnitude`.
  float_error <- n * shared * 2^-24 * magnitude * (1 + 1e-6)
  if (!is.null(epsilon) && epsilon <= 2 * float_error) {
    abort(sprintf("`epsilon` must be above twice the single-precision error of the sums of %s, %s.",
                  what, format(2 * float_error, digits = 3)), call)
  }
  has_frame <- p_finite > 0 && !anyNA(best)
  below <- best - w_drawn
  if (!has_frame) below[] <- NA_real_
  delta <- choose_step(below, q, n, epsilon, float_error)
  exact <- attr(delta, "exact")
  steps <- round(below / delta)
  grid_error <- sum(row_max(abs(below - steps * delta)), na.rm = TRUE)
  top <- if (has_frame) sum(best) else 0
  tail_frames <- if (has_frame) {
    enumerate_top_frames(w, w_drawn, q, cols_of, float_error, frame_cap, chain)
  }
  complete <- !is.null(tail_frames) && tail_frames$cut == -Inf
  cut <- if (is.null(tail_frames)) Inf else tail_frames$cut
  clamp <- function(p) pmin(1, pmax(0, p))
  exact_tail <- if (!is.null(tail_frames)) clamp(tail_frames$tail + p_pos_inf)
  # With every frame enumerated, the lowest score has exactly the chance of
  # a frame that counts.
  if (complete) exact_tail[1] <- clamp(p_finite + p_pos_inf)
  if (complete) {
    grid <- list(origin = 0, inverse = 0, table = 1)
  } else {
    cells <- if (has_frame) sum(row_max(steps)) + 1 else 1
    if (cells > 5e7) {
      abort(sprintf("`epsilon` is too small for %s: its grid would need %s cells.", what,
                    format(cells, big.mark = ",")), call)
    }
    probs <- if (!has_frame) 0 else if (is.null(chain)) grid_probabilities(steps, q) else
      markov_grid_probabilities(steps, chain)
    # tail[k] is the chance of a finite frame within k - 1 steps of the top.
    tail <- cumsum(probs)
    # The p-value of s is the chance of the frames whose grid score is at
    # least s less the single-precision error, so that a frame that ties s
    # in exact arithmetic but lands a bit lower in single precision still
    # counts: cell k of the table holds the scores in
    # (origin + (k - 1) delta, origin + k delta], the last one those above
    # the top.
    size <- length(tail)
    # Below every grid point, exactly the chance of a frame that counts.
    tail[size] <- p_finite
    table <- clamp(c(rev(tail), 0) + p_pos_inf)
    # Below the cut, never under the exact chance above it.
    if (!is.null(tail_frames)) table <- pmax(table, exact_tail[1])
    grid <- list(origin = top - size * delta + float_error, inverse = 1 / delta, table = table)
  }
  above <- if (!is.null(tail_frames)) {
    list(cut = cut, breaks = c(cut, tail_frames$score), table = c(NA, exact_tail, p_pos_inf))
  } else {
    list(cut = Inf, breaks = Inf, table = NA_real_)
  }
  structure(list(
    grid = grid, above = above,
    delta = delta, exact = exact || complete, float_error = float_error, cut = cut,
    enumerated = if (is.null(tail_frames)) 0L else tail_frames$count,
    bound = if (complete) 0 else grid_error + 2 * float_error + if (exact) 0 else delta,
    p_pos_inf = p_pos_inf, p_excluded = 1 - p_ok,
    nrow = n, background = background,
    range = if (has_frame) c(sum(worst), top) else c(NA_real_, NA_real_)
  ), class = "qorvan_distribution")
}

# How many frames of the far tail are enumerated one by one.
frame_cap <- 2048L

# The frames of the far tail: every frame whose single-precision score is at
# least `cut`, where `cut` is as low as about `cap` frames allow (-Inf when
# every frame fits). The search goes row by row and drops a partial frame
# once even the best letters of the remaining rows cannot lift it to the cut;
# the cut rises whenever more than `cap` partial frames are left. Letters
# that add the same weights at a row give the same sums from any prefix, so
# each row's letters are taken as classes of such letters, with their summed
# chance: a row of equal weights (a spacer) adds one class, not four, and the
# count of partial frames stays bounded. Gives the distinct scores above the
# cut (ascending), the chance of scoring at least each, the cut and the
# number of frames kept; NULL if ties at the very top leave too many, or no
# frame stays at or above the cut once scored in single precision.
enumerate_top_frames <- function(w, w_drawn, q, cols_of, float_error, cap, chain = NULL) {
  n <- nrow(w_drawn)
  best <- apply(w_drawn, 1, max, na.rm = TRUE)
  rest <- c(rev(cumsum(rev(best)))[-1], 0)
  cut <- -Inf
  prefix <- 0
  chance <- 1
  parents <- letters <- members <- vector("list", n)
  for (i in seq_len(n)) {
    classes <- tied_letters(w, i, which(!is.na(w_drawn[i, ])), q, cols_of)
    use <- classes$letter
    size <- length(prefix)
    reach <- rep(prefix, length(use)) + rep(w_drawn[i, use], each = size) + rest[i]
    keep <- which(reach >= cut - float_error)
    if (length(keep) > cap) {
      kth <- sort.int(reach[keep], partial = length(keep) - cap + 1L)[length(keep) - cap + 1L]
      cut <- kth
      keep <- keep[reach[keep] >= cut - float_error]
      if (length(keep) > 2L * cap) {
        # Ties at the cut: above them instead.
        cut <- kth + 2 * float_error
        keep <- keep[reach[keep] >= cut - float_error]
      }
      # Still too many: ties within no rounding error at all.
      if (!length(keep) || length(keep) > 2L * cap) return(NULL)
    }
    parents[[i]] <- (keep - 1L) %% size + 1L
    pick <- (keep - 1L) %/% size + 1L
    letters[[i]] <- use[pick]
    prefix <- reach[keep] - rest[i]
    chance <- chance[parents[[i]]] * classes$chance[pick]
    if (!is.null(chain)) members[[i]] <- classes$members
  }
  # The letter of each kept frame at each row, traced back from the last.
  count <- length(prefix)
  letter_at <- base::matrix(0L, count, n)
  node <- seq_len(count)
  for (i in rev(seq_len(n))) {
    letter_at[, i] <- letters[[i]][node]
    node <- parents[[i]][node]
  }
  # Along a chain, a frame of classes has the chance of all the letter paths
  # through its classes.
  if (!is.null(chain)) chance <- markov_class_chance(letter_at, members, ncol(w_drawn), chain)
  # Scored as scoreSequence() scores them: row by row, a letter's columns in
  # order, each addition rounded to single precision.
  score <- numeric(count)
  column_at <- base::matrix(NA_integer_, length(cols_of), max(1L, lengths(cols_of)))
  for (j in seq_along(cols_of)) column_at[j, seq_along(cols_of[[j]])] <- cols_of[[j]]
  for (i in seq_len(n)) {
    for (t in seq_len(ncol(column_at))) {
      col <- column_at[letter_at[, i], t]
      hit <- which(!is.na(col))
      if (length(hit)) score[hit] <- single_precision(score[hit] + w[cbind(i, col[hit])])
    }
  }
  above <- score >= cut
  if (!any(above)) return(NULL)
  score <- score[above]
  chance <- chance[above]
  o <- order(score, decreasing = TRUE)
  score <- score[o]
  tail <- cumsum(chance[o])
  last <- !duplicated(score, fromLast = TRUE)
  list(score = rev(score[last]), tail = rev(tail[last]), cut = cut, count = count)
}

# Rounds doubles to the nearest single-precision value, as the native
# module rounds its running sums.
single_precision <- function(x) {
  readBin(writeBin(x, raw(), size = 4), "double", size = 4, n = length(x))
}

# The letters `use` (drawn, at row `i`) in classes of letters that add the
# same weights, in the same order, at that row: each class is named by its
# first letter and has the summed chance of its letters. A weight 0 adds
# nothing to a single-precision sum, so it is left out of the comparison.
tied_letters <- function(w, i, use, q, cols_of) {
  keys <- vapply(use, function(j) {
    x <- w[i, cols_of[[j]]]
    paste(sprintf("%.17g", x[x != 0]), collapse = ",")
  }, character(1))
  first <- !duplicated(keys)
  if (all(first)) return(list(letter = use, chance = q[use], members = as.list(use)))
  class_of <- match(keys, keys[first])
  list(letter = use[first], chance = as.vector(rowsum(q[use], class_of, reorder = TRUE)),
       members = unname(split(use, class_of)))
}

row_max <- function(x) {
  if (!length(x)) return(numeric(nrow(x)))
  out <- suppressWarnings(apply(x, 1, max, na.rm = TRUE))
  out[!is.finite(out)] <- NA_real_
  out
}

# The grid step: from `epsilon` (the bound to meet) or, by default, 1/1000
# of the spread of the frame scores; a decimal grid that holds every distance
# exactly, if one is at least a quarter of that step. `below` holds each
# drawn weight's distance below its row's best weight (NA where not drawn).
choose_step <- function(below, q, n, epsilon, float_error) {
  finite_below <- below[!is.na(below)]
  if (!length(finite_below) || max(finite_below) == 0) return(structure(1, exact = TRUE))
  delta <- if (is.null(epsilon)) {
    score_spread(below, q) / 1000
  } else {
    # bound = delta + the rounding error (n * delta / 2 at most) + 2 float_error
    (epsilon - 2 * float_error) / (1 + n / 2) * (1 - 1e-9)
  }
  if (!(delta > 0)) delta <- max(finite_below) / 1000
  for (d in 0:9) {
    step <- 10^-d
    if (step < delta / 4) break
    ratio <- finite_below / step
    if (all(abs(ratio - round(ratio)) <= 1e-9 * pmax(1, ratio))) {
      return(structure(step, exact = TRUE))
    }
  }
  structure(delta, exact = FALSE)
}

# The spread of the frame scores: the square root of the summed per-row
# variances under the background, each row's distances above its background
# median lowered to that median (only the upper half of a row's weights sets
# the scale of the upper tail).
score_spread <- function(below, q) {
  var <- vapply(seq_len(nrow(below)), function(i) {
    x <- below[i, ]
    use <- !is.na(x) & q > 0
    if (!any(use)) return(0)
    x <- x[use]
    w <- q[use] / sum(q[use])
    o <- order(x)
    median <- x[o][which(cumsum(w[o]) >= 0.5)[1]]
    x <- pmin(x, median)
    m <- sum(w * x)
    sum(w * (x - m)^2)
  }, numeric(1))
  spread <- sqrt(sum(var))
  if (spread > 0) spread else sqrt(sum(apply(below, 1, function(x) stats::var(x, na.rm = TRUE)),
                                       na.rm = TRUE))
}

# Exact distribution of the summed grid steps below the top: element k is
# the chance that a finite frame lies k - 1 steps below the top. Each row
# convolves the running vector with its letters' chances, one shifted,
# scaled addition per distinct step (padding with zeros is faster in R than
# adding into an index range).
grid_probabilities <- function(steps, q) {
  probs <- 1
  for (i in seq_len(nrow(steps))) {
    use <- !is.na(steps[i, ]) & q > 0
    k <- as.integer(steps[i, use])
    shift <- sort(unique(k))
    chance <- as.vector(rowsum(q[use], match(k, shift)))
    span <- shift[length(shift)]
    grown <- 0
    for (v in seq_along(shift)) {
      grown <- grown + c(numeric(shift[v]), chance[v] * probs, numeric(span - shift[v]))
    }
    probs <- grown
  }
  probs
}

# P-values of scores `s`: one indexed read per score in the grid's table, and
# for the few scores above the cut, a search among the enumerated ones. -Inf
# gives 1, NA and NaN give NA; the tables are already within [0, 1].
p_value <- function(dist, s) {
  grid <- dist$grid
  at <- ceiling((s - grid$origin) * grid$inverse)
  if (length(at)) {
    # min() and max() each read the cells once; range() would first copy the
    # cells that are not NA.
    span <- suppressWarnings(c(min(at, na.rm = TRUE), max(at, na.rm = TRUE)))
    if (span[1] < 1 || span[2] > length(grid$table)) {
      at <- pmin(pmax(at, 1), length(grid$table))
    }
  }
  p <- grid$table[at]
  if (length(s) && suppressWarnings(min(s, na.rm = TRUE)) == -Inf) p[which(s == -Inf)] <- 1
  if (dist$cut < Inf) {
    high <- which(s > dist$cut)
    if (length(high)) {
      above <- dist$above
      p[high] <- above$table[findInterval(s[high], above$breaks, left.open = TRUE) + 1L]
    }
  }
  p
}

# Lowest score whose p_value() is at most p, for each p. p_value() never
# rises with the score, so that score is the upper end of an interval whose
# lower end has a p-value above p and whose upper end has one of at most p,
# halved until the two are adjacent doubles; it starts from the grid cell
# where the table first drops to p or under.
score_threshold <- function(dist, p) {
  out <- rep(NA_real_, length(p))
  out[p >= 1] <- -Inf
  lowest <- -.Machine$double.xmax
  todo <- which(p < 1 & p >= p_value(dist, Inf))
  every <- p_value(dist, lowest) <= p[todo]
  out[todo[every]] <- lowest
  todo <- todo[!every]
  if (!length(todo)) return(out)
  target <- p[todo]
  span <- score_span(dist)
  low <- rep(span[1], length(todo))
  high <- rep(span[2], length(todo))
  grid <- dist$grid
  if (grid$inverse > 0) {
    first <- findInterval(-target, -grid$table, left.open = TRUE) + 1L
    edge <- grid$origin + (first - 1) / grid$inverse
    guess <- edge - 0.5 / grid$inverse
    fits <- guess > low & p_value(dist, guess) > target
    low[fits] <- guess[fits]
    guess <- edge + 0.5 / grid$inverse
    fits <- guess < high & p_value(dist, guess) <= target
    high[fits] <- guess[fits]
  }
  repeat {
    mid <- low / 2 + high / 2
    open <- which(mid > low & mid < high)
    if (!length(open)) break
    above <- p_value(dist, mid[open]) <= target[open]
    high[open[above]] <- mid[open[above]]
    low[open[!above]] <- mid[open[!above]]
  }
  out[todo] <- high
  out
}

# Scores below every grid cell and enumerated frame, and above them.
score_span <- function(dist) {
  grid <- dist$grid
  atoms <- dist$above$breaks[is.finite(dist$above$breaks)]
  ends <- c(atoms, if (grid$inverse > 0) {
    c(grid$origin, grid$origin + length(grid$table) / grid$inverse)
  })
  c(min(ends) - 1 - abs(min(ends)) * 1e-6, max(ends) + 1 + abs(max(ends)) * 1e-6)
}

#' @rdname scoreDistribution
#' @export
scorePvalue <- function(x, s) {
  call <- sys.call()
  check_distribution(x, "x", call)
  if (!(is.numeric(s) || (is.logical(s) && all(is.na(s)))) || is.object(s)) {
    abort(sprintf("`s` must be numeric scores, not %s.", describe_type(s)), call)
  }
  s <- as.double(s)
  p <- p_value(x, s)
  # One frame scores at least -Inf unless it picks up NaN or -Inf.
  p[!is.na(s) & s == -Inf] <- 1 - x$p_excluded
  p
}

#' @rdname scoreDistribution
#' @export
scoreThreshold <- function(distribution, p) {
  call <- sys.call()
  check_distribution(distribution, "distribution", call)
  if (!is.numeric(p) || is.object(p) || anyNA(p) || any(p < 0 | p > 1)) {
    abort(sprintf("`p` must be probabilities between 0 and 1, without NA%s.",
                  if (is.numeric(p) && length(p)) {
                    bad <- which(is.na(p) | p < 0 | p > 1)
                    if (length(bad)) sprintf(": element %d is %s", bad[1], format(p[bad[1]]))
                    else ""
                  } else sprintf(", not %s", describe_type(p))), call)
  }
  score_threshold(distribution, as.double(p))
}

check_distribution <- function(x, arg, call) {
  if (!inherits(x, "qorvan_distribution") || is.null(x$grid)) {
    abort(sprintf("`%s` must be a distribution from scoreDistribution()%s.", arg,
                  if (inherits(x, "qorvan_distribution")) " of this version: build it again"
                  else sprintf(", not %s", describe_type(x))), call)
  }
}

# Checks distributions passed for a library: a named list with one
# qorvan_distribution per matrix of `mats` (named `mat_names`), each built
# from that matrix and the background that `background` gives it. Returns
# them in the order of `mats`, named.
check_distributions <- function(dists, mats, mat_names, background, owns, call) {
  if (!is.list(dists) || inherits(dists, "qorvan_distribution") || is.null(names(dists))) {
    abort(sprintf("`distributions` must be a named list of scoreDistribution() results, one per matrix, not %s.",
                  describe_type(dists)), call)
  }
  missing <- setdiff(mat_names, names(dists))
  if (length(missing)) {
    k <- match(missing[1], mat_names)
    abort(sprintf("`distributions` has none for %s: build it with scoreDistribution().",
                  matrix_label(k, mat_names[k])), call)
  }
  out <- lapply(seq_along(mats), function(k) {
    d <- dists[[mat_names[k]]]
    label <- matrix_label(k, mat_names[k])
    if (!inherits(d, "qorvan_distribution") || is.null(d$source)) {
      abort(sprintf("`distributions[[\"%s\"]]` must be a distribution from scoreDistribution()%s.",
                    show_text(mat_names[k]), if (inherits(d, "qorvan_distribution"))
                      " of this version: build it again" else sprintf(", not %s", describe_type(d))),
            call)
    }
    m <- mats[[k]]
    if (!identical(d$source$weights, distribution_source(m, NULL)$weights)) {
      abort(sprintf("`distributions[[\"%s\"]]` was built from another matrix than %s: build it again from this one.",
                    show_text(mat_names[k]), label), call)
    }
    bg <- fit_chosen(choose_background(background, owns[[k]]), m, label, call)
    if (!identical(d$source$background, bg)) {
      abort(sprintf("`distributions[[\"%s\"]]` was built with another background than `background` gives %s: build it again with this one.",
                    show_text(mat_names[k]), label), call)
    }
    d
  })
  stats::setNames(out, mat_names)
}

#' @rdname scoreDistribution
#' @export
print.qorvan_distribution <- function(x, ...) {
  cat(sprintf("<score distribution: %d positions, %d letters, scores %s to %s, %s, grid step %s%s, error bound %s below it>\n",
              x$nrow, length(x$background), format(x$range[1], digits = 4),
              format(x$range[2], digits = 4),
              if (x$cut == -Inf) "every frame enumerated"
              else if (x$cut == Inf) "no frame enumerated"
              else sprintf("%s frames enumerated above %s", format(x$enumerated),
                           format(x$cut, digits = 6)),
              format(x$delta, digits = 3),
              if (isTRUE(x$exact)) " (exact)" else "", format(x$bound, digits = 3)))
  invisible(x)
}

#' @rdname scoreDistribution
#' @export
plot.qorvan_distribution <- function(x, ...) {
  span <- score_span(x)
  s <- seq(max(span[1], x$range[1], na.rm = TRUE), min(span[2], x$range[2], na.rm = TRUE),
           length.out = 2000)
  s <- sort(unique(c(s, x$above$breaks[is.finite(x$above$breaks)])))
  p <- p_value(x, s)
  keep <- p > 0
  graphics::plot(s[keep], p[keep], type = "s", log = "y",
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
  if (!is.null(letters) && (!is.character(letters) || anyNA(letters))) {
    abort(sprintf("`letters` must be NULL or a character vector of letters, not %s.",
                  describe_type(letters)), call)
  }
  counts <- count_bytes(sq$text[!is.na(sq$text)])
  present <- which(counts > 0)
  names_of <- vapply(as.raw(present), rawToChar, character(1))
  freq <- stats::setNames(counts[present], names_of)
  if (!is.null(letters)) freq <- freq[intersect(names(freq), letters)]
  if (!length(freq) || sum(freq) == 0) abort("`seqs` holds none of the letters asked for.", call)
  freq / sum(freq)
}

# At the door of a library run: `background` and each matrix's own
# background (`owns`, one per matrix, from own_backgrounds()) are checked, and
# the one each matrix's p-values would use is fitted to it, also when no
# p-value will be computed. Gives the checked `background` and `owns`.
check_library_backgrounds <- function(background, owns, lib, call) {
  background <- as_background(background, call)
  labels <- vapply(seq_along(lib), function(k) matrix_label(k, names(lib)[k]), character(1))
  owns <- lapply(seq_along(lib), function(k) {
    as_background(owns[[k]], call, sprintf("the background of %s", labels[k]))
  })
  for (k in seq_along(lib)) {
    chosen <- choose_background(background, owns[[k]])
    if (!is.null(chosen$background)) fit_chosen(chosen, lib[[k]], labels[k], call)
  }
  list(background = background, owns = owns)
}

# The background of each distribution, as a named list whose attribute
# "from" says where each came from ("background", "matrix" or "uniform"),
# for the attributes of a result.
distribution_backgrounds <- function(dists, mat_names) {
  out <- stats::setNames(lapply(dists, `[[`, "background"), mat_names)
  attr(out, "from") <- stats::setNames(vapply(dists, `[[`, "", "background_from"), mat_names)
  out
}

# A background with the chances of lowercase letters added to their uppercase
# ones (ASCII letters only), for matrices that score both cases alike.
fold_background_case <- function(background) {
  if (is.null(background) || !is.numeric(background) || is.null(names(background))) {
    return(background)
  }
  upper <- upper_case(names(background))
  if (identical(upper, names(background))) return(background)
  folded <- vapply(unique(upper), function(l) sum(background[upper == l]), numeric(1))
  stats::setNames(folded, unique(upper))
}

# Each matrix's distribution, built on the workers of a parallel run, one
# task per matrix. A build that fails there is made again here, so that its
# error is raised as the serial build raises it.
build_distributions <- function(lib, background, owns, epsilon, BPPARAM, call) {
  tasks <- lapply(seq_along(lib), function(k) {
    label <- matrix_label(k, names(lib)[k])
    list(matrix = lib[[k]], background = background, owns = owns[[k]], epsilon = epsilon,
         label = sprintf("the distribution of %s", label), name = label, call = call)
  })
  if (!is.null(BPPARAM) && length(lib) > 1) {
    built <- tryCatch({
      result_of <- run_tasks(tasks, build_distribution_task, BPPARAM, call = call)
      lapply(seq_along(tasks), result_of)
    }, error = function(e) NULL)
    if (!is.null(built)) return(built)
  }
  lapply(seq_along(tasks), run_tasks(tasks, build_distribution_task))
}

build_distribution_task <- function(task) {
  score_distribution(task$matrix, task$background, task$epsilon, task$name, task$call,
                     task$owns)
}
