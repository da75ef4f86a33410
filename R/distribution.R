# The score distribution of one frame: its far tail enumerated frame by frame
# and scored exactly as scoreSequence() scores, a grid below it, and the
# p-values and score thresholds read from the two. scoreDistribution() and
# the p-values of every door (significance.R) build and read them here.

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
    range = if (has_frame) frame_score_range(w, w_drawn, cols_of, tail_frames) else
      c(NA_real_, NA_real_)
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
  score <- score_letter_frames(w, letter_at, cols_of)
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

# The scores of frames given as the background letter at each row (`letter_at`,
# frames x rows), as scoreSequence() scores them: row by row, a letter's
# columns in order, each addition rounded to single precision.
score_letter_frames <- function(w, letter_at, cols_of) {
  score <- numeric(nrow(letter_at))
  column_at <- base::matrix(NA_integer_, length(cols_of), max(1L, lengths(cols_of)))
  for (j in seq_along(cols_of)) column_at[j, seq_along(cols_of[[j]])] <- cols_of[[j]]
  for (i in seq_len(ncol(letter_at))) {
    for (t in seq_len(ncol(column_at))) {
      col <- column_at[letter_at[, i], t]
      hit <- which(!is.na(col))
      if (length(hit)) score[hit] <- single_precision(score[hit] + w[cbind(i, col[hit])])
    }
  }
  score
}

# The lowest and the highest score a frame can have, as scoreSequence() adds
# them up: the highest is that of the best enumerated frame where the tail was
# enumerated (it holds every frame within rounding of the top), else that of
# the frame of each row's best letter; the lowest that of the frame of each
# row's worst letter. A sum of the rows' extremes in double precision can lie
# a rounding step above every frame's score, which no frame then reaches.
frame_score_range <- function(w, w_drawn, cols_of, tail_frames) {
  extreme_frame <- function(pick) {
    letter <- apply(w_drawn, 1, function(x) which(x == pick(x, na.rm = TRUE))[1])
    score_letter_frames(w, base::matrix(letter, 1L), cols_of)
  }
  top <- if (!is.null(tail_frames)) max(tail_frames$score) else extreme_frame(max)
  c(extreme_frame(min), top)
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
