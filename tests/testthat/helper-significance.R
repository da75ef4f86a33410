# Plain references for the score distributions: every frame scored by
# scoreSequence(), and exact tails by splitting the rows into two halves.

# Every frame over `alphabet` (n = nrow(m) letters), scored by the primitive,
# with its chance under `background` (aligned with `alphabet`).
every_frame <- function(m, alphabet, background = NULL) {
  if (is.null(background)) background <- rep(1 / length(alphabet), length(alphabet))
  index <- expand.grid(rep(list(seq_along(alphabet)), nrow(m)))
  frames <- do.call(paste0, lapply(index, function(i) alphabet[i]))
  chance <- Reduce(`*`, lapply(index, function(i) background[i]))
  list(score = scoreSequence(m, frames)$score, chance = unname(chance))
}

# P(S >= s) over the frames, NaN and -Inf frames never counting.
frame_tail <- function(frames, s) {
  counts <- !is.nan(frames$score) & frames$score > -Inf
  sc <- unname(frames$score[counts])
  o <- order(sc)
  upper <- c(rev(cumsum(rev(frames$chance[counts][o]))), 0)
  upper[findInterval(unname(s), sc[o], left.open = TRUE) + 1]
}

# Exact P(S >= s - tol) for the sums, in double precision, of the weights of
# `w` (positions x letters, one column per letter) under `q`: every sum of
# the first rows against every sum of the others.
halves_tail <- function(w, q, s, tol = 0) {
  sums <- function(rows) {
    total <- 0
    chance <- 1
    for (i in rows) {
      total <- as.vector(outer(total, w[i, ], "+"))
      chance <- as.vector(outer(chance, q))
    }
    list(total = total, chance = chance)
  }
  h <- ceiling(nrow(w) / 2)
  x <- sums(seq_len(h))
  y <- sums(seq_len(nrow(w))[-seq_len(h)])
  o <- order(y$total)
  ys <- y$total[o]
  upper <- c(rev(cumsum(rev(y$chance[o]))), 0)
  vapply(s, function(t) {
    sum(x$chance * upper[findInterval(t - tol - x$total, ys, left.open = TRUE) + 1])
  }, numeric(1))
}

# Scores of frames drawn with letters tilted towards each row's best ones, so
# that they reach from the bulk to the top score; the top score first, then
# every frame that leaves the best letter in one row.
tilted_scores <- function(m, n = 300, tilts = c(0, 0.5, 1, 2, 4, 8, 16)) {
  letters_m <- colnames(m)
  scale <- max(apply(m, 1, stats::sd))
  best <- apply(m, 1, which.max)
  one_off <- unlist(lapply(seq_len(nrow(m)), function(i) {
    lapply(seq_len(ncol(m)), function(j) replace(best, i, j))
  }), recursive = FALSE)
  drawn <- unlist(lapply(tilts, function(tilt) {
    lapply(seq_len(n %/% length(tilts)), function(r) {
      vapply(seq_len(nrow(m)), function(i) {
        sample.int(ncol(m), 1, prob = exp(tilt * (m[i, ] - max(m[i, ])) / scale))
      }, integer(1))
    })
  }), recursive = FALSE)
  picks <- c(list(best), one_off, drawn)
  frames <- vapply(picks, function(k) paste(letters_m[k], collapse = ""), character(1))
  scoreSequence(m, frames)$score
}

# The largest relative error of p against exact where exact is at least `from`.
worst_error <- function(p, exact, from) {
  keep <- exact >= from
  if (!any(keep)) return(0)
  max(abs(p[keep] / exact[keep] - 1))
}

# Dirichlet rows, as probability matrices are.
random_probabilities <- function(n, letters_m, shape = 0.5) {
  x <- matrix(stats::rgamma(n * length(letters_m), shape), n, length(letters_m))
  x <- x / rowSums(x)
  colnames(x) <- letters_m
  x
}
