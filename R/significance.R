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
#' that it is refused for another one). A distribution whose elements were
#' removed or changed (chances outside `[0, 1]`, an element of another type)
#' is refused by every function that reads it.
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
#' @param ignoreCase Logical, default `FALSE`: case is kept, as in
#'   [scoreSequence()]. `TRUE` gives the distribution that [scoreMatrices()]
#'   and [findHits()] use with `ignoreCase = TRUE`: a letter scores the same in
#'   either case and the background's chances of its two cases are added up
#'   (see [case]).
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
scoreDistribution <- function(matrix, background = NULL, epsilon = NULL, ignoreCase = FALSE) {
  call <- sys.call()
  what <- "`matrix`"
  case <- case_mode(ignoreCase, call)
  m <- prepare_matrix(matrix, 1L, "matrix", FALSE, TRUE, call, what = what, first_byte = TRUE)
  m <- case_matrix(m, case, what, TRUE, call, form = "upper")
  background <- as_background(case_background(background, case), call)
  own <- as_background(case_background(own_background(matrix), case), call,
                       sprintf("the background of %s", what))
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
  as.double(check_number(epsilon, "epsilon", call, min = 0, min_open = TRUE, finite = TRUE,
                         null_ok = TRUE))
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

#' @rdname scoreDistribution
#' @export
scorePvalue <- function(x, s) {
  call <- sys.call()
  validate_distribution(x, "`x`", call)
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
  validate_distribution(distribution, "`distribution`", call)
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
    validate_distribution(d, sprintf("`distributions[[\"%s\"]]`", show_text(mat_names[k])), call)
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
  # Named as the user calls it, plot(), not by its method.
  call <- sys.call()
  call[[1]] <- as.name("plot")
  validate_distribution(x, "`x`", call)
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
#' @param ignoreCase Logical, default `FALSE`: each case counted as its own
#'   letter. `TRUE` counts a lowercase letter as its uppercase one, so that
#'   soft-masked text gives the background of its uppercase copy (see [case]).
#' @return A named numeric vector of probabilities that sum to 1, in byte order.
#' @export
#' @examples
#' letterBackground(c("GATTACA", "CCGG"))
letterBackground <- function(seqs, letters = NULL, ignoreCase = FALSE) {
  call <- sys.call()
  case <- case_mode(ignoreCase, call)
  sq <- as_sequences(seqs, NULL, call)
  if (!is.null(letters) && (!is.character(letters) || anyNA(letters))) {
    abort(sprintf("`letters` must be NULL or a character vector of letters, not %s.",
                  describe_type(letters)), call)
  }
  counts <- count_bytes(sq$text[!is.na(sq$text)])
  present <- which(counts > 0)
  names_of <- vapply(as.raw(present), rawToChar, character(1))
  freq <- stats::setNames(counts[present], names_of)
  if (folds_case(case)) {
    freq <- case_background(freq, case)
    freq <- freq[order(vapply(names(freq), function(l) as.integer(charToRaw(l)), integer(1)))]
  }
  if (!is.null(letters)) {
    if (folds_case(case)) letters <- upper_case(letters)
    freq <- freq[intersect(names(freq), letters)]
  }
  if (!length(freq) || sum(freq) == 0) abort("`seqs` holds none of the letters asked for.", call)
  freq / sum(freq)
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
