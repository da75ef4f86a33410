# Score matrices as every door reads them: a list of checked positions x
# letters matrices, the usual mistakes refused by name. The case rule is
# case.R's, the minus strand's strands.R's.

# The list of matrices with checked names; a single matrix becomes a list of
# one, named `single_name`.
as_matrix_list <- function(matrices, single_name, call) {
  if (is.matrix(matrices) || is.data.frame(matrices)) {
    matrices <- stats::setNames(list(matrices), single_name)
  }
  if (!is.list(matrices)) {
    abort(sprintf("`matrices` must be a named list of score matrices, or one matrix, not %s.",
                  describe_type(matrices)), call)
  }
  nm <- names(matrices)
  if (length(matrices) && is.null(nm)) {
    abort("`matrices` must be a named list: its names label the results.", call)
  }
  bad <- which(is.na(nm) | nm == "")
  if (length(bad)) {
    abort(sprintf("`matrices[[%d]]` has no name: every matrix needs one.", bad[1]), call)
  }
  dup <- anyDuplicated(nm)
  if (dup) {
    abort(sprintf("`matrices[[%d]]` and `matrices[[%d]]` are both named \"%s\": names must be unique.",
                  match(nm[dup], nm), dup, show_text(nm[dup])), call)
  }
  matrices
}

# Whole, non-negative numbers throughout: counts rather than scores.
looks_like_counts <- function(x) {
  v <- as.double(x)
  length(v) && !anyNA(v) && all(is.finite(v)) && all(v >= 0) && all(v == round(v))
}

is_single_letter <- function(x) !is.na(x) & nchar(x, type = "bytes") == 1

# A checked positions x letters matrix, scoring both cases alike when
# `ignore_case` is set (case_matrix()). Refuses the usual mistakes by name.
# With `first_byte`, labels follow scoreSequence()'s own rules instead (a
# column scores its label's first byte, an NA label "N", shared letters add
# up), for scoreDistribution(). `what` names the matrix in messages. The
# counts or probabilities a matrix was made of are dropped: the weights are
# what is scored.
prepare_matrix <- function(x, k, name, ignore_case, allow_shared, call,
                           what = matrix_label(k, name), first_byte = FALSE) {
  if (is.data.frame(x)) {
    numeric_col <- vapply(x, function(col) is.numeric(col) || is.logical(col), logical(1))
    if (!all(numeric_col)) {
      abort(sprintf("%s is a data frame whose column \"%s\" is not numeric: pass the weights only.",
                    what, show_text(names(x)[!numeric_col][1])), call)
    }
    x <- as.matrix(x)
  }
  if (!is.matrix(x)) {
    abort(sprintf("%s must be a numeric matrix (positions x letters), not %s.", what,
                  describe_type(x)), call)
  }
  if (!is.numeric(x) && !is.logical(x)) {
    abort(sprintf("%s has %s weights: they must be numeric.", what, typeof(x)), call)
  }
  if (nrow(x) == 0 || ncol(x) == 0) {
    abort(sprintf("%s has %d rows and %d columns: it needs at least one of each.", what,
                  nrow(x), ncol(x)), call)
  }
  labels <- colnames(x)
  row_letters <- !is.null(rownames(x)) && all(is_single_letter(rownames(x)))
  if (is.null(labels)) {
    if (row_letters && looks_like_counts(x)) {
      abort(sprintf("%s has letters as row names and whole numbers as weights: a count matrix (letters x positions)? asScoreMatrix() turns counts into scores.",
                    what), call)
    }
    if (row_letters) {
      abort(sprintf("%s has letters as row names and no column names: letters x positions? use t().",
                    what), call)
    }
    abort(sprintf("%s has no column names: name each column by the letter it scores, as in colnames(m) <- c(\"A\", \"C\", \"G\", \"T\").",
                  what), call)
  }
  if (row_letters && !all(is_single_letter(labels) & !grepl("^[0-9]$", labels))) {
    if (looks_like_counts(x)) {
      abort(sprintf("%s has letters as row names and whole numbers as weights: a count matrix (letters x positions)? asScoreMatrix() turns counts into scores.",
                    what), call)
    }
    abort(sprintf("%s has letters as row names and positions as column names: letters x positions? use t().",
                  what), call)
  }
  if (first_byte) {
    labels[is.na(labels)] <- "NA"
    allow_shared <- TRUE
  } else if (anyNA(labels) || any(labels == "")) {
    abort(sprintf("%s has a column without a label (column %d): each column must be named by the letter it scores.",
                  what, which(is.na(labels) | labels == "")[1]), call)
  }
  # A letter beyond ASCII that takes several bytes (UTF-8 "é") scores only
  # its first byte, under any rule: no door takes it.
  wide <- labels[!is.na(labels) & has_wide_bytes(labels) & nchar(labels, type = "bytes") > 1 &
                   nchar(labels, type = "chars", allowNA = TRUE) %in% 1]
  if (length(wide)) {
    abort(sprintf("%s has column labels of letters beyond ASCII (%s): a column scores one byte, and each of these letters takes several bytes in its encoding. Use single-byte letters.",
                  what, paste0("\"", show_text(utils::head(wide, 3)), "\"", collapse = ", ")),
          call)
  }
  long <- if (first_byte) character(0) else labels[!is_single_letter(labels)]
  if (length(long)) {
    abort(sprintf("%s has column labels longer than one letter (%s): a column scores only its label's first letter, so \"Ala\", \"Arg\" and \"Asp\" would all score A.",
                  what, paste0("\"", show_text(utils::head(long, 3)), "\"", collapse = ", ")), call)
  }
  missing <- which(is.na(x) & !is.nan(x))
  if (length(missing)) {
    at <- arrayInd(missing[1], dim(x))
    abort(sprintf("%s has a missing (NA) weight at row %d, column %d (\"%s\"): give every weight a value (NaN marks a letter that can never be part of a best frame).",
                  what, at[1], at[2], show_text(labels[at[2]])), call)
  }
  shared <- unique(labels[duplicated(labels)])
  if (length(shared) && !allow_shared) {
    abort(sprintf("%s has several columns for the letter %s: their weights add up. Pass allowSharedLetters = TRUE if that is meant.",
                  what, paste0("\"", show_text(shared), "\"", collapse = ", ")), call)
  }
  if (ignore_case) x <- case_matrix(x, "fold", what, allow_shared, call)
  drop_motif_source(x)
}

# First byte of each label of a prepared matrix.
label_bytes <- function(m) {
  vapply(colnames(m), function(l) as.integer(charToRaw(l)), integer(1), USE.NAMES = FALSE)
}

# The checked library: the prepared matrices as one named list.
prepare_library <- function(matrices, single_name, ignore_case, allow_shared, call) {
  mats <- as_matrix_list(matrices, single_name, call)
  stats::setNames(lapply(seq_along(mats), function(k) {
    prepare_matrix(mats[[k]], k, names(mats)[k], ignore_case, allow_shared, call)
  }), names(mats) %||% character(0))
}
