# Sequence text: the one way every function reads the letters it is given
# (the case rule is case.R's).
#
# A text is a character vector with the input's names. It comes from one of
# the kinds of `text_kinds`, each a test and a conversion: a new input kind is
# a new entry. The conversions keep every byte and encoding mark as the input
# holds them. What a missing (NA) sequence means is the door's to say (kept as
# a row of NAs, dropped, or refused), as is what it calls the argument.

# Biostrings sets (DNA, RNA, AA, B) and single strings, by their letters: the
# set's names are kept.
xstring_text <- function(x) as.character(x)

# A factor is read by its labels, keeping the names of the factor.
factor_text <- function(x) stats::setNames(as.character(x), names(x))

text_kinds <- list(
  xstring = list(is = function(x) inherits(x, c("XStringSet", "XString")), as = xstring_text),
  factor = list(is = is.factor, as = factor_text),
  character = list(is = is.character, as = identity)
)

# The kind of text `x` is, or NA when it is none.
text_kind <- function(x) {
  for (kind in names(text_kinds)) if (text_kinds[[kind]]$is(x)) return(kind)
  NA_character_
}

# `x` as a text, or a qorvan_error saying that `arg` must be `expected`.
as_text <- function(x, arg, expected, call) {
  kind <- text_kind(x)
  if (is.na(kind)) {
    abort(sprintf("`%s` must be %s, not %s.", arg, expected, describe_type(x)), call)
  }
  text_kinds[[kind]]$as(x)
}

# TRUE for each string that holds a byte beyond ASCII; NA stays FALSE.
has_wide_bytes <- function(text) grepl("[^\\x01-\\x7f]", text, perl = TRUE, useBytes = TRUE)

# One check for a missing (NA) sequence, for every door that cannot keep
# one: the first is refused, as `arg[[i]]` ("id", NA) where it has an
# identifier, followed by the door's `hint` of what to do.
check_no_missing <- function(text, arg, hint, call, ids = NULL, class = NULL) {
  i <- which(is.na(text))[1]
  if (is.na(i)) return(invisible(text))
  label <- if (is.null(ids)) sprintf("`%s[[%d]]`", arg, i) else {
    sprintf("`%s[[%d]]` (\"%s\", NA)", arg, i, show_text(ids[i]))
  }
  abort(sprintf("%s is missing: %s", label, hint), call, class = class)
}

# The sequences as text with their identifiers and lengths in bytes. A missing
# sequence keeps NA as its length. `set` is the Biostrings set the text was
# read from, if any. With `lazy`, a DNA, RNA or AA set is not made into text:
# `text` is NULL, and the caller reads the rows it needs with set_text().
as_sequences <- function(seqs, seqIds, call, lazy = FALSE) {
  # A Biostrings set is kept beside its text, to count its letters in place.
  set <- if (identical(text_kind(seqs), "xstring")) seqs
  lazy <- lazy && inherits(set, c("DNAStringSet", "RNAStringSet", "AAStringSet"))
  seqs <- if (lazy) set else as_text(seqs, "seqs", "a character vector or a Biostrings XStringSet", call)
  if (is.null(seqIds)) seqIds <- as.character(seq_along(seqs))
  if (is.factor(seqIds) || is.numeric(seqIds)) seqIds <- as.character(seqIds)
  if (!is.character(seqIds)) {
    abort(sprintf("`seqIds` must be a character vector, not %s.", describe_type(seqIds)), call)
  }
  if (length(seqIds) != length(seqs)) {
    abort(sprintf("`seqIds` must hold one identifier per sequence: %s sequences, %s identifiers.",
                  format_count(length(seqs)), format_count(length(seqIds))), call)
  }
  if (inherits(set, c("DNAStringSet", "RNAStringSet", "AAStringSet"))) {
    # Their letters are ASCII, one byte each, never missing: the set knows the
    # lengths, and no string is marked.
    len <- Biostrings::width(set)
    names(len) <- names(seqs)
    marked <- FALSE
  } else {
    len <- nchar(seqs, type = "bytes")
    len[is.na(seqs)] <- NA_integer_
    # Whether any sequence carries an encoding mark, which its frames then get.
    marked <- any(Encoding(seqs) != "unknown")
  }
  list(text = if (!lazy) seqs, ids = seqIds, len = len, marked = marked, set = set)
}

# Rows `i` of a lazy sequence set (as_sequences()) as the text as_text()
# makes of them.
set_text <- function(set, i) xstring_text(set[i])
