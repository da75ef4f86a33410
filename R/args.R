# Checks of scalar arguments: a flag, a choice among strings, a number in a
# range, a whole count, a single string. Each returns the value it checked,
# or refuses it through abort() with a message that names the argument:
# "`arg` must be <what> (<note>), not <what was given>." `note`, when given,
# says what the argument is for; `null_ok` lets NULL through, unchanged.

check_flag <- function(x, arg, call) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    abort(sprintf("`%s` must be TRUE or FALSE.", arg), call)
  }
  x
}

# `x` one of `choices`; the whole of `choices`, an argument's default left as
# it is, stands for the first.
check_choice <- function(x, arg, choices, call) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || !x %in% choices) {
    abort(sprintf("`%s` must be one of %s.", arg,
                  paste0("\"", choices, "\"", collapse = ", ")), call)
  }
  x
}

# A single number from `min` to `max`; a bound is left out with
# `min_open`/`max_open`, and `finite` refuses Inf and -Inf.
check_number <- function(x, arg, call, min = -Inf, max = Inf, min_open = FALSE,
                         max_open = FALSE, finite = FALSE, null_ok = FALSE, note = NULL) {
  if (null_ok && is.null(x)) return(x)
  is_number <- is_single_number(x) && (!finite || is.finite(x)) &&
    (if (min_open) x > min else x >= min) && (if (max_open) x < max else x <= max)
  if (!is_number) {
    what <- paste0("a single ", if (finite) "finite ", "number",
                   range_text(min, max, min_open, max_open))
    refuse_scalar(x, arg, what, null_ok, note, call)
  }
  x
}

# A single whole number, `min` or more and at most `max`. A count is one that
# fits an integer: the bound that says so is not shown.
check_count <- function(x, arg, call, min = 0, max = .Machine$integer.max, null_ok = FALSE,
                        note = NULL) {
  if (null_ok && is.null(x)) return(x)
  if (!is_single_number(x) || !is.finite(x) || x != round(x) || x < min || x > max) {
    shown_max <- if (max < .Machine$integer.max) max else Inf
    refuse_scalar(x, arg, paste0("a single whole number", range_text(min, shown_max)), null_ok,
                  note, call)
  }
  x
}

# A single string, not NA; not empty unless `empty_ok`.
check_string <- function(x, arg, call, empty_ok = FALSE, null_ok = FALSE, note = NULL) {
  if (null_ok && is.null(x)) return(x)
  if (!is.character(x) || is.object(x) || length(x) != 1 || is.na(x) ||
      (!empty_ok && !nzchar(x))) {
    refuse_scalar(x, arg, if (empty_ok) "a single string" else "a single non-empty string",
                  null_ok, note, call)
  }
  x
}

is_single_number <- function(x) {
  is.numeric(x) && !is.object(x) && is.null(dim(x)) && length(x) == 1 && !is.na(x)
}

# ", 0 or more", " above 0", " from 0 to 1", " above 0 and at most 1", ...
range_text <- function(min, max, min_open = FALSE, max_open = FALSE) {
  low <- if (min > -Inf) {
    if (min_open) sprintf("above %s", show_bound(min)) else sprintf("%s or more", show_bound(min))
  }
  high <- if (max < Inf) {
    sprintf("%s %s", if (max_open) "below" else "at most", show_bound(max))
  }
  if (is.null(low) && is.null(high)) return("")
  if (is.null(high)) return(if (min_open) paste0(" ", low) else paste0(", ", low))
  if (is.null(low)) return(paste0(", ", high))
  if (!min_open && !max_open) {
    return(sprintf(" from %s to %s", show_bound(min), show_bound(max)))
  }
  if (min_open) sprintf(" %s and %s", low, high) else sprintf(", %s and %s", low, high)
}

show_bound <- function(x) if (x == round(x)) format_count(x) else format(x)

refuse_scalar <- function(x, arg, what, null_ok, note, call) {
  abort(sprintf("`%s` must be %s%s%s, not %s.", arg, if (null_ok) "NULL or " else "", what,
                if (is.null(note)) "" else sprintf(" (%s)", note), describe_scalar(x)), call)
}

# What was given in place of a scalar: the value itself when it is one
# (1.5, NA, "abc"), else its type and length.
describe_scalar <- function(x) {
  if (is.object(x) || !is.atomic(x) || is.null(x)) return(describe_type(x))
  if (!is.null(dim(x))) {
    return(sprintf("a %s %s", paste(dim(x), collapse = " x "),
                   if (length(dim(x)) == 2) "matrix" else "array"))
  }
  if (length(x) != 1) {
    return(sprintf("%s %s vector of length %d", if (is.integer(x)) "an" else "a", typeof(x),
                   length(x)))
  }
  if (is.character(x) && !is.na(x)) return(sprintf("\"%s\"", show_text(x)))
  format(x)
}

# --- values given once or once per matrix ------------------------------------

# A value given once for every matrix, or once per matrix: in order, or by
# name when named. Returns one value per matrix, in list order.
per_matrix <- function(x, arg, names, call) {
  m <- length(names)
  if (length(x) == 1 && is.null(names(x))) return(rep(x, m))
  if (length(x) != m) {
    abort(sprintf("`%s` must hold one value, or one per matrix (%d), not %d.", arg, m,
                  length(x)), call)
  }
  if (is.null(names(x))) return(unname(x))
  missing <- setdiff(names, names(x))
  extra <- setdiff(names(x), names)
  if (length(missing) || length(extra) || anyDuplicated(names(x))) {
    detail <- c(if (length(missing)) sprintf("no value for \"%s\"", show_text(missing[1])),
                if (length(extra)) sprintf("\"%s\" is not a matrix name", show_text(extra[1])),
                if (anyDuplicated(names(x))) {
                  sprintf("\"%s\" is named twice", show_text(names(x)[anyDuplicated(names(x))]))
                })
    abort(sprintf("The names of `%s` must be the names of `matrices`: %s.", arg,
                  paste(detail, collapse = "; ")), call)
  }
  unname(x[names])
}

check_baseline <- function(baseline, names, call) {
  if (!is.numeric(baseline) || anyNA(baseline)) {
    abort("`baseline` must be numeric, without NA.", call)
  }
  as.double(per_matrix(baseline, "baseline", names, call))
}
