# Validators: one for each object the package makes and takes back (a letter
# background, a Markov background, a score distribution, a reference). Every
# door that takes such an object runs its validator before it reads it, so
# that an object whose elements were removed, retyped or changed is refused
# with a qorvan_error that names it and the element at fault, instead of
# giving a wrong number or a base-R error further on. A validator checks what
# the code that reads the object relies on: the elements it reads, their
# type and shape, and that chances are chances (finite, not below 0, summing
# to 1 where they should). It does not recompute the object: a valid object
# is read exactly as before.

# How far a sum of chances may lie from 1, and a chance outside [0, 1] (a
# chance computed as 1 less a sum can fall a rounding error below 0).
chance_tolerance <- 1e-6

is_number <- function(v) is.numeric(v) && !is.object(v) && length(v) == 1 && !is.na(v)
is_finite_number <- function(v) is_number(v) && is.finite(v)
is_count <- function(v) is_finite_number(v) && v >= 0
is_whole_number <- function(v) is_count(v) && v == round(v)
is_chance <- function(v) is_finite_number(v) && is_chances(v)
is_true_or_false <- function(v) is.logical(v) && length(v) == 1 && !is.na(v)
# Chances within [0, 1], as far as rounding allows; min() and max() read a
# long table without copying it.
is_chances <- function(v) {
  if (!is.numeric(v) || is.object(v)) return(FALSE)
  if (!length(v)) return(TRUE)
  # min() is NA (or NaN) when a chance is.
  low <- min(v)
  !is.na(low) && low >= -chance_tolerance && max(v) <= 1 + chance_tolerance
}
is_ascending <- function(v) is.numeric(v) && !is.object(v) && !anyNA(v) && !is.unsorted(v)

# A short form of a value for a message: the number itself, else its type.
show_value <- function(v) {
  if (is.numeric(v) && length(v) == 1) return(format(v))
  describe_type(v)
}

# The first element of a table of requirements (by element path "a$b": `is`,
# a test, and `must`, what it must be) that `x` misses, as the reason for a
# refusal, or NULL when it meets them all. A path is missing from its first
# step that is not there ("grid" when `grid` is gone, not "grid$table").
first_unmet <- function(x, requirements) {
  for (r in requirements) {
    v <- x
    steps <- r$steps
    for (i in seq_along(steps)) {
      if (i > 1 && !is.list(v)) {
        return(sprintf("its element `%s` must be a list, not %s",
                       paste(steps[seq_len(i - 1)], collapse = "$"), describe_type(v)))
      }
      # .subset2() gives NULL for an element that is not there (or is NULL):
      # only then are the names searched, as a distribution is read at every
      # scorePvalue() call.
      inner <- .subset2(v, steps[i])
      if (is.null(inner) && !steps[i] %in% names(v)) {
        return(sprintf("its element `%s` is missing", paste(steps[seq_len(i)], collapse = "$")))
      }
      v <- inner
    }
    if (!r$is(v)) {
      return(sprintf("its element `%s` must be %s, not %s", r$path, r$must, show_value(v)))
    }
  }
  NULL
}

# A table of requirements as first_unmet() reads it: each path split into
# its steps once.
requirements <- function(...) {
  table <- list(...)
  for (path in names(table)) {
    table[[path]]$path <- path
    table[[path]]$steps <- strsplit(path, "$", fixed = TRUE)[[1]]
  }
  table
}

# --- letter backgrounds --------------------------------------------------------------

# A letter background, such as letterBackground() gives: a named numeric
# vector of single-letter names, each finite and not negative, summing to 1
# (within `chance_tolerance`). Gives the checked "qorvan_background", its
# chances scaled to sum to exactly 1.
validate_letter_background <- function(x, arg, call) {
  if (!length(x)) {
    abort(sprintf("%s must be a named numeric vector of letter probabilities, not an empty vector.",
                  arg), call)
  }
  bg_names <- names(x)
  if (is.null(bg_names)) {
    abort(sprintf("%s has no names: name each probability by its letter, as in c(A = 0.3, C = 0.2, G = 0.2, T = 0.3).",
                  arg), call)
  }
  bad_name <- which(!is_single_letter(bg_names))
  if (length(bad_name)) {
    abort(sprintf("The names of %s must be single letters: element %d is named %s.", arg,
                  bad_name[1], if (is.na(bg_names[bad_name[1]])) "NA"
                  else sprintf("\"%s\"", show_text(bg_names[bad_name[1]]))), call)
  }
  dup <- anyDuplicated(bg_names)
  if (dup) {
    abort(sprintf("%s names the letter \"%s\" twice: each letter once.", arg,
                  show_text(bg_names[dup])),
          call)
  }
  bad <- which(!is.finite(x) | x < 0)
  if (length(bad)) {
    abort(sprintf("%s must hold finite probabilities, not below 0: \"%s\" is %s.", arg,
                  show_text(bg_names[bad[1]]), format(x[[bad[1]]])), call)
  }
  chances <- stats::setNames(as.double(x), bg_names)
  # Each value is finite but their sum can overflow: scaled down first.
  top <- max(chances)
  total <- if (top > 1) sum(chances / top) * top else sum(chances)
  if (!is.finite(total) || abs(total - 1) > chance_tolerance) {
    abort(sprintf("%s must sum to 1 (within 1e-6), not %s.", arg, format(total, digits = 10)),
          call)
  }
  structure(list(kind = "letters", chances = chances / total, arg = arg),
            class = "qorvan_background")
}

# --- Markov backgrounds ----------------------------------------------------------------

# The elements of a Markov background (markovBackground()), as markov.R
# reads them.
markov_requirements <- requirements(
  order = list(is = function(v) is_whole_number(v) && v <= markov_max_order,
               must = sprintf("a whole number from 0 to %d", markov_max_order)),
  letters = list(is = function(v) identical(v, markov_letters) || identical(v, rna_letters),
                 must = "the letters \"A\", \"C\", \"G\", \"T\" (or \"U\" for RNA)"),
  counts = list(is = function(v) is.numeric(v) && !is.object(v) && is.null(dim(v)),
                must = "a numeric vector of word counts"),
  pseudocount = list(is = is_count, must = "a finite number, 0 or more"),
  transition = list(is = function(v) is.numeric(v) && is.matrix(v),
                    must = "a numeric matrix, one row per context"),
  stationary = list(is = function(v) is.numeric(v) && !is.object(v) && is.null(dim(v)),
                    must = "a numeric vector, one chance per context"),
  frequencies = list(is = function(v) is.numeric(v) && !is.object(v) && is.null(dim(v)),
                     must = "a numeric vector, one chance per letter")
)

# The names of the words of 1 to `markov_max_order + 1` letters of a DNA
# chain and of an RNA chain, made once.
markov_words <- lapply(list(ACGT = markov_letters, ACGU = rna_letters), function(alphabet) {
  lapply(seq_len(markov_max_order + 1L), function(width) {
    names(word_names(numeric(length(alphabet)^width), width, alphabet))
  })
})

# A Markov background: every element markov.R reads, of the shape its order
# gives; the counts finite and not below 0; each row of the transition
# matrix and the stationary chances finite, not below 0 and summing to 1;
# the letter frequencies those of the chain. `arg` names it in messages.
validate_markov_background <- function(x, arg, call) {
  fail <- function(why) {
    abort(sprintf("%s is not a Markov background as markovBackground() makes it: %s. Count it again with markovBackground().",
                  arg, why), call)
  }
  if (!is.list(x)) fail(sprintf("it is %s", describe_type(unclass(x))))
  unmet <- first_unmet(x, markov_requirements)
  if (!is.null(unmet)) fail(unmet)
  alphabet <- x$letters
  width <- x$order + 1L
  words <- markov_words[[paste(alphabet, collapse = "")]][[width]]
  contexts <- unique(substr(words, 1, x$order))
  counts <- x$counts
  if (!identical(names(counts), words)) {
    fail(sprintf("its `counts` are not named by the %d words of %d letters, in the order of oligonucleotideFrequency()",
                 length(words), width))
  }
  bad <- which(!is.finite(counts) | counts < 0)
  if (length(bad)) {
    fail(sprintf("its count of \"%s\" is %s: counts must be finite, 0 or more", words[bad[1]],
                 format(counts[[bad[1]]])))
  }
  total <- sum(counts) + x$pseudocount * length(counts)
  if (!is.finite(total) || total <= 0) {
    fail(sprintf("its `counts` and `pseudocount` sum to %s, not a finite number above 0",
                 format(total)))
  }
  transition <- x$transition
  if (!identical(dim(transition), c(length(contexts), length(alphabet))) ||
      !identical(dimnames(transition), list(contexts, alphabet))) {
    fail(sprintf("its `transition` is not %d x %d, rows named by the contexts of %d letters and columns by the letters",
                 length(contexts), length(alphabet), x$order))
  }
  bad <- which(!is.finite(transition) | transition < 0, arr.ind = TRUE)
  if (length(bad)) {
    fail(sprintf("row \"%s\" of its `transition` gives \"%s\" the chance %s: chances must be finite, 0 or more",
                 contexts[bad[1, 1]], alphabet[bad[1, 2]], format(transition[bad[1, , drop = FALSE]])))
  }
  sums <- rowSums(transition)
  off <- which(abs(sums - 1) > chance_tolerance)
  if (length(off)) {
    fail(sprintf("row \"%s\" of its `transition` sums to %s, not 1 (within 1e-6)",
                 contexts[off[1]], format(sums[[off[1]]], digits = 10)))
  }
  stationary <- x$stationary
  if (length(stationary) != length(contexts) || !identical(names(stationary), contexts)) {
    fail(sprintf("its `stationary` does not hold %d chances named by the contexts of %d letters",
                 length(contexts), x$order))
  }
  bad <- which(!is.finite(stationary) | stationary < 0)
  if (length(bad)) {
    fail(sprintf("its `stationary` chance of \"%s\" is %s: chances must be finite, 0 or more",
                 contexts[bad[1]], format(stationary[[bad[1]]])))
  }
  if (abs(sum(stationary) - 1) > chance_tolerance) {
    fail(sprintf("its `stationary` chances sum to %s, not 1 (within 1e-6)",
                 format(sum(stationary), digits = 10)))
  }
  frequencies <- x$frequencies
  if (!identical(names(frequencies), alphabet)) {
    fail(sprintf("its `frequencies` are not named %s", quote_letters(alphabet)))
  }
  along <- as.vector(stationary %*% transition)
  off <- which(!is.finite(frequencies) | abs(frequencies - along) > chance_tolerance)
  if (length(off)) {
    fail(sprintf("its `frequencies` give \"%s\" the chance %s, its chain %s",
                 alphabet[off[1]], format(frequencies[[off[1]]]), format(along[off[1]])))
  }
  invisible(x)
}

# --- score distributions ------------------------------------------------------------------

# The elements of a score distribution (scoreDistribution()), as p_value(),
# score_threshold(), print(), plot(), check_distributions() and the results
# of a library run read them.
distribution_requirements <- requirements(
  "grid$origin" = list(is = is_finite_number, must = "a finite number"),
  "grid$inverse" = list(is = function(v) is_count(v), must = "a finite number, 0 or more"),
  "grid$table" = list(is = function(v) length(v) > 0 && is_chances(v),
                      must = "probabilities in [0, 1], without NA"),
  "above$breaks" = list(is = function(v) length(v) > 0 && is_ascending(v),
                        must = "ascending scores, without NA"),
  "above$table" = list(is = function(v) is.numeric(v) && !is.object(v),
                       must = "a numeric vector"),
  cut = list(is = is_number, must = "a number"),
  delta = list(is = function(v) is_finite_number(v) && v > 0, must = "a finite number above 0"),
  exact = list(is = is_true_or_false, must = "TRUE or FALSE"),
  float_error = list(is = is_count, must = "a finite number, 0 or more"),
  enumerated = list(is = is_count, must = "a count of frames"),
  bound = list(is = is_count, must = "a finite number, 0 or more"),
  p_pos_inf = list(is = is_chance, must = "a probability in [0, 1]"),
  p_excluded = list(is = is_chance, must = "a probability in [0, 1]"),
  nrow = list(is = is_whole_number, must = "a count of rows"),
  background = list(is = function(v) length(v) > 0 && !is.null(names(v)) && is_chances(v),
                    must = "named letter chances"),
  range = list(is = function(v) is.numeric(v) && !is.object(v) && length(v) == 2,
               must = "two numbers"),
  "source$weights" = list(is = function(v) is.numeric(v) && is.matrix(v),
                          must = "a numeric matrix"),
  "source$background" = list(is = function(v) is.null(v) || (is.numeric(v) && !is.object(v)),
                             must = "letter chances"),
  background_from = list(is = function(v) is.character(v) && length(v) == 1 &&
                           v %in% c("background", "matrix", "uniform"),
                         must = "\"background\", \"matrix\" or \"uniform\"")
)

# A score distribution: every element its readers read, of the type they
# read it as; the chances of its tables within [0, 1], the scores above the
# cut in ascending order with one chance each. `arg` names it in messages
# ("`x`", "`distributions[[\"CK2\"]]`").
validate_distribution <- function(x, arg, call) {
  if (!inherits(x, "qorvan_distribution")) {
    abort(sprintf("%s must be a distribution from scoreDistribution(), not %s.", arg,
                  describe_type(x)), call)
  }
  fail <- function(why) {
    abort(sprintf("%s is not a distribution as scoreDistribution() of this version builds it: %s. Build it again with scoreDistribution().",
                  arg, why), call)
  }
  if (!is.list(x)) fail(sprintf("it is %s", describe_type(unclass(x))))
  unmet <- first_unmet(x, distribution_requirements)
  if (!is.null(unmet)) fail(unmet)
  above <- x$above
  if (x$cut < Inf) {
    if (length(above$table) != length(above$breaks) + 1L) {
      fail(sprintf("its element `above$table` holds %d chances, not one more than the %d of `above$breaks`",
                   length(above$table), length(above$breaks)))
    }
    if (!is_chances(above$table[-1])) {
      fail("its element `above$table` holds chances outside [0, 1] or NA after its first")
    }
  }
  invisible(x)
}

# --- references --------------------------------------------------------------------------

# The elements of a reference (scoreReference()) that reference_scores()
# reads; a setting of another value than a call's is refused there as a
# mismatch, so only its presence is checked here.
reference_requirements <- requirements(
  scores = list(is = function(v) is.list(v) && !is.object(v) && !is.null(names(v)),
                must = "a named list of sorted scores, one per matrix"),
  matrices = list(is = function(v) is.list(v) && !is.object(v) && !is.null(names(v)),
                  must = "a named list of matrices")
)
reference_settings <- c("anchor", "anchorRow", "strand", "ignoreCase", "allowSharedLetters")

# A reference: scores and matrices under the same names, each matrix's
# scores in ascending order without NA (percentiles are read off them by
# findInterval()), and every setting it was scored with recorded (a setting
# of another value is refused as a mismatch by reference_scores()).
validate_reference <- function(x, arg, call) {
  if (!inherits(x, "qorvan_reference")) {
    abort(sprintf("%s must come from scoreReference(), not %s.", arg, describe_type(x)), call)
  }
  if (!is.list(x) || is.null(x$settings)) {
    abort(sprintf("%s was made by an earlier version of this package, which did not record how it was scored: score it again with scoreReference().",
                  arg), call)
  }
  fail <- function(why) {
    abort(sprintf("%s is not a reference as scoreReference() makes it: %s. Score it again with scoreReference().",
                  arg, why), call)
  }
  unmet <- first_unmet(x, reference_requirements)
  if (!is.null(unmet)) fail(unmet)
  missing <- setdiff(reference_settings, names(x$settings))
  if (length(missing)) fail(sprintf("its element `settings$%s` is missing", missing[1]))
  if (!identical(names(x$scores), names(x$matrices))) {
    fail("its elements `scores` and `matrices` do not name the same matrices in the same order")
  }
  bad <- which(!vapply(x$scores, is_ascending, logical(1)))
  if (length(bad)) {
    fail(sprintf("its scores of \"%s\" are not numbers in ascending order without NA",
                 names(x$scores)[bad[1]]))
  }
  invisible(x)
}
