# Backgrounds: the chance of the letters of a random frame, for the weights
# of asScoreMatrix() and readMotifs() and the p-values of scoreDistribution(),
# scoreMatrices() and findHits(). Every door that takes a background checks
# it here, so it is accepted or refused the same way, with the same message,
# whatever function it reaches.
#
# A checked background is a "qorvan_background": a list of its `kind`, the
# parameters of that kind and `arg`, the name its messages give it. Kind
# "letters" draws each letter independently, with `chances`, a named double
# vector of single-letter names summing to 1.
# Each kind is one entry of `background_kinds`:
# * `accepts(x)`: whether a value given by the user is of this kind;
# * `check(x, arg, call)`: the checked background, or a qorvan_error;
# * `fit(bg, letters, copies, what, call)`: the chances of the letters a
#   matrix `what` scores (`letters`; `copies` may be left out of the
#   background: they score as their other case does), as a named vector, or
#   a qorvan_error;
# * `value(bg)`: the plain value a matrix carries as its attribute
#   "background", which as_background() takes back;
# * `for_weights(bg, letters, what, call)`: the probability of each of
#   `letters`, all above 0 and summing to 1, to turn counts into weights.
# Kind "markov" (markov.R) draws letters from an order-k chain.

# The checked background of `x`: NULL stays NULL (each use has its default).
# `arg` names it in messages ("`background`", "the background of `x`").
as_background <- function(x, call, arg = "`background`") {
  if (is.null(x) || inherits(x, "qorvan_background")) return(x)
  for (kind in names(background_kinds)) {
    if (background_kinds[[kind]]$accepts(x)) return(background_kinds[[kind]]$check(x, arg, call))
  }
  abort(sprintf("%s must be a named numeric vector of letter probabilities, not %s.", arg,
                describe_type(x)), call)
}

# The chances of the letters matrix `what` scores, under the checked
# background `bg`; NULL gives equal chances of `letters`.
fit_background <- function(bg, letters, what, call, copies = character(0)) {
  bg <- as_background(bg, call)
  letters <- unique(letters[!is.na(letters) & letters != ""])
  if (is.null(bg)) {
    letters <- setdiff(letters, copies)
    if (!length(letters)) abort(sprintf("%s scores no letter.", what), call)
    return(stats::setNames(rep(1 / length(letters), length(letters)), letters))
  }
  background_kinds[[bg$kind]]$fit(bg, letters, copies, what, call)
}

# The probability of each of `letters` (the columns of a count matrix
# `what`), all above 0, summing to 1; NULL gives equal chances.
background_for_weights <- function(bg, letters, what, call) {
  bg <- as_background(bg, call)
  if (is.null(bg)) return(stats::setNames(rep(1 / length(letters), length(letters)), letters))
  background_kinds[[bg$kind]]$for_weights(bg, letters, what, call)
}

# --- independent letters -----------------------------------------------------------

is_letter_chances <- function(x) is.numeric(x) && !is.object(x) && is.null(dim(x))

# A letter background is checked by validate_letter_background()
# (validators.R).

# Every letter scored has a probability (0 if it never occurs), a copy's
# other case standing for it; at most half of the probability lies on letters
# that no column scores (they add 0 to a frame).
fit_letter_chances <- function(bg, letters, copies, what, call) {
  chances <- bg$chances
  arg <- bg$arg
  bg_names <- names(chances)
  missing <- setdiff(setdiff(letters, copies), bg_names)
  if (length(missing)) {
    other_case <- all(swap_case(missing) %in% bg_names)
    abort(sprintf("%s has no probability for %s, which %s scores%s: give every scored letter a probability (0 if it never occurs)%s.",
                  arg, quote_letters(missing), what,
                  if (other_case) " (names are case-sensitive)" else "",
                  if (other_case) paste0("; ", case_hint) else ""), call)
  }
  unscored <- setdiff(bg_names, letters)
  off <- sum(chances[unscored])
  if (off > 0.5) {
    if (all(swap_case(unscored) %in% letters)) {
      abort(sprintf("%s puts %s of its probability on letters %s does not score (%s), the other case of letters it scores: %s.",
                    arg, format(off, digits = 3), what, quote_letters(unscored), case_hint),
            call)
    }
    abort(sprintf("%s puts %s of its probability on letters %s does not score (%s): is it the background of another alphabet? Keep the letters that are scored, as letterBackground(seqs, letters = ) does.",
                  arg, format(off, digits = 3), what, quote_letters(unscored)), call)
  }
  chances
}

# As fit_letter_chances(), then each letter of the matrix above 0, the
# others dropped and the rest scaled to sum to 1.
weights_letter_chances <- function(bg, letters, what, call) {
  arg <- bg$arg
  chances <- fit_letter_chances(bg, letters, character(0), what, call)
  b <- chances[letters]
  zero <- which(b == 0)
  if (length(zero)) {
    abort(sprintf("%s gives the letter \"%s\" of %s probability 0: its scores would be infinite.",
                  arg, show_text(letters[zero[1]]), what), call)
  }
  b / sum(b)
}

background_kinds <- list(
  # Checked by validators.R, collated after this file.
  letters = list(accepts = is_letter_chances,
                 check = function(x, arg, call) validate_letter_background(x, arg, call),
                 fit = fit_letter_chances, for_weights = weights_letter_chances,
                 value = function(bg) bg$chances),
  # An order-k chain (markov.R): its stationary letter chances are those of a
  # letter background.
  markov = list(accepts = function(x) inherits(x, "qorvan_markov_background"),
                check = function(x, arg, call) check_markov_background(x, arg, call),
                fit = function(bg, letters, copies, what, call) {
                  fit_markov_background(bg, letters, copies, what, call)
                },
                for_weights = weights_letter_chances, value = function(bg) bg$model)
)

# --- the background a matrix carries -----------------------------------------------------

# The background a matrix was read with (attribute "background"), or NULL.
own_background <- function(m) attr(m, "background", exact = TRUE)

# The background of each matrix of a library given as `matrices` (a list, or
# one matrix or data frame), read before the matrices are prepared.
own_backgrounds <- function(matrices) {
  if (is.matrix(matrices) || is.data.frame(matrices)) return(list(own_background(matrices)))
  if (!is.list(matrices)) return(list())
  lapply(unname(matrices), own_background)
}

# The background each p-value is computed under: `background` when given,
# else the matrix's own, else NULL (equal chances). Gives list(background,
# from), `from` one of "background", "matrix" or "uniform"; the background is
# a checked one, or NULL.
choose_background <- function(background, own) {
  if (!is.null(background)) return(list(background = background, from = "background"))
  if (!is.null(own)) return(list(background = own, from = "matrix"))
  list(background = NULL, from = "uniform")
}

# The chances that `chosen` (from choose_background()) gives the letters of
# the prepared matrix `m`, named `what` in messages.
fit_chosen <- function(chosen, m, what, call) {
  first <- label_letters(colnames(m))
  fit_background(chosen$background, first, what, call, copies = case_copies(m, first))
}

# Matrix `m` with the checked background `bg` as its attribute (none for NULL).
carry_background <- function(m, bg) {
  if (!is.null(bg)) attr(m, "background") <- background_kinds[[bg$kind]]$value(bg)
  m
}

# --- the backgrounds of a library ------------------------------------------------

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
