# Argument checks shared by the functions over scoreSequence(): each refuses
# a bad argument through abort() (conditions.R) before any work starts. The
# checks of single values (flags, choices, numbers) are in args.R.

# The sequences as text with their identifiers and lengths in bytes. A missing
# sequence keeps NA as its length. `set` is the Biostrings set the text was
# read from, if any.
as_sequences <- function(seqs, seqIds, call) {
  # A Biostrings set is kept beside its text, to count its letters in place.
  set <- if (identical(text_kind(seqs), "xstring")) seqs
  seqs <- as_text(seqs, "seqs", "a character vector or a Biostrings XStringSet", call)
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
  list(text = seqs, ids = seqIds, len = len, marked = marked, set = set)
}

check_anchor <- function(anchor, call) {
  as.integer(check_count(anchor, "anchor", call, note = "0 searches every frame"))
}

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

# Row of each matrix that the anchor is pinned to, or NA where it is not.
check_anchor_row <- function(anchorRow, mats, names, call) {
  if (is.null(anchorRow)) return(rep(NA_integer_, length(mats)))
  if (!is.numeric(anchorRow) || anyNA(anchorRow) || any(!is.finite(anchorRow)) ||
      any(anchorRow != round(anchorRow))) {
    abort("`anchorRow` must be whole numbers: the matrix row the anchor is pinned to.", call)
  }
  rows <- as.double(per_matrix(anchorRow, "anchorRow", names, call))
  for (k in seq_along(mats)) {
    if (rows[k] < 1 || rows[k] > nrow(mats[[k]])) {
      abort(sprintf("`anchorRow` is %s for %s, which has %d rows.", format(rows[k]),
                    matrix_label(k, names[k]), nrow(mats[[k]])), call)
    }
  }
  as.integer(rows)
}

# --- matrices -------------------------------------------------------------------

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

# --- letters no column scores -----------------------------------------------------

# One warning naming the letters of `seqs` that some matrix has no column for,
# with their counts. The sequences that hold such a letter are found first
# (holds_other_letters()); only their other letters are counted.
warn_unscored <- function(sq, mats, call) {
  scored <- unique(lapply(mats, function(m) sort(unique(label_bytes(m)))))
  common <- Reduce(intersect, scored)
  if (!is.null(sq$set)) {
    # Sequences that Biostrings holds are read where they are: counted only
    # when some letter is not one that every matrix scores.
    if (set_holds_only(sq$set, common)) return(invisible())
    counts <- count_set_bytes(sq$set)
    unscored <- setdiff(which(counts > 0), common)
    if (!length(unscored)) return(invisible())
    return(warn_letters(counts, unscored, mats, call))
  }
  text <- sq$text[!is.na(sq$len) & sq$len > 0]
  if (length(common)) {
    text <- text[holds_other_letters(text, common)]
    text <- gsub(sprintf("[%s]+", byte_class(common)), "", text, perl = TRUE, useBytes = TRUE)
  }
  if (!length(text)) return(invisible())
  counts <- count_bytes(text)
  unscored <- setdiff(which(counts > 0), common)
  if (!length(unscored)) return(invisible())
  warn_letters(counts, unscored, mats, call)
}

# Whether each of `text` (no NA, none empty) holds a byte outside `common`.
# The scorer finds them in one pass: against a one-row matrix that scores -1
# for each byte of `common`, a sequence's best frame scores 0 exactly where
# one of its letters is none of them, and -1 elsewhere. That is faster than
# a byte-wise regular expression, which stays for bytes beyond ASCII, as no
# column label is made of one such byte alone.
holds_other_letters <- function(text, common) {
  if (any(common >= 128)) {
    return(grepl(sprintf("[^%s]", byte_class(common)), text, perl = TRUE, useBytes = TRUE))
  }
  probe <- matrix(-1, 1L, length(common),
                  dimnames = list(NULL, rawToChar(as.raw(common), multiple = TRUE)))
  score_sequence(probe, unname(text), 0L, 0, character(length(text)))$score == 0
}

# The bytes `codes` as the inside of a byte-wise regular expression's class.
byte_class <- function(codes) paste(sprintf("\\x%02x", codes), collapse = "")

# The warning itself, from the count of each byte value.
warn_letters <- function(counts, unscored, mats, call) {
  lacking <- vapply(unscored, function(b) {
    sum(vapply(mats, function(m) !b %in% label_bytes(m), logical(1)))
  }, numeric(1))
  shown <- utils::head(order(-counts[unscored]), 10)
  items <- sprintf("%s (%s%s)", show_letter(unscored), format_count(counts[unscored]),
                   ifelse(lacking < length(mats),
                          sprintf(", not scored by %d of %d matrices", lacking, length(mats)),
                          ""))[shown]
  more <- length(unscored) - length(shown)
  lower_case <- any(unscored %in% utf8ToInt(paste(letters, collapse = "")))
  warn(paste0("`seqs` holds letters that no column scores, which add 0 to a frame: ",
              paste(items, collapse = ", "),
              if (more) sprintf(" and %d more", more), ".",
              if (lower_case) " ignoreCase = TRUE scores lowercase letters as uppercase ones.",
              " warnUnscored = FALSE turns this warning off."), call)
}

# How often each byte value (1 to 255) occurs in `text`. Biostrings'
# alphabetFrequency() counts when it is installed; without it the text is read
# in pieces of at most `piece` bytes, so that a long sequence is never copied
# whole. Both give the same counts.
count_bytes <- function(text, piece = 2^24,
                        engine = if (has_biostrings()) "biostrings" else "base") {
  if (engine == "biostrings") {
    # BStringSet() reads a string marked UTF-8 letter by letter, not byte by
    # byte: the strings go in without their marks.
    bytes <- text
    if (any(Encoding(bytes) != "unknown")) {
      Encoding(bytes) <- "bytes"
      Encoding(bytes) <- "unknown"
    }
    set <- Biostrings::BStringSet(bytes)
    if (identical(Biostrings::width(set), unname(nchar(text, type = "bytes")))) {
      return(count_set_bytes(set))
    }
  }
  counts <- numeric(255)
  len <- nchar(text, type = "bytes")
  # Marked "bytes", paste() joins the strings as they are held: it would
  # translate a latin1 one to UTF-8.
  Encoding(text) <- "bytes"
  group <- (cumsum(as.numeric(len)) - 1) %/% piece
  for (g in split(seq_along(text), group)) {
    joined <- if (length(g) == 1) text[g] else paste(text[g], collapse = "")
    n <- nchar(joined, type = "bytes")
    if (n == 0) next
    for (from in seq(1, n, by = piece)) {
      part <- if (n <= piece) joined else substr(joined, from, from + piece - 1)
      counts <- counts + tabulate(as.integer(charToRaw(part)), 255)
    }
  }
  counts
}

# TRUE when every letter of a Biostrings XStringSet or XString is one of the
# bytes `scored`; FALSE when one may not be. Only ASCII letters of the set's
# alphabet are looked for, counted by letterFrequency() against the widths: a
# set that holds any other byte answers FALSE.
set_holds_only <- function(set, scored) {
  set <- as_xstring_set(set)
  letters <- rawToChar(as.raw(scored[scored < 128]), multiple = TRUE)
  alphabet <- Biostrings::alphabet(set)
  if (!is.null(alphabet)) letters <- intersect(letters, alphabet)
  if (!length(letters)) return(!any(Biostrings::width(set) > 0))
  for (g in set_groups(set)) {
    part <- if (is.null(g)) set else set[g]
    found <- Biostrings::letterFrequency(part, letters, collapse = TRUE)
    if (sum(as.numeric(found)) != sum(as.numeric(Biostrings::width(part)))) return(FALSE)
  }
  TRUE
}

# A single Biostrings string as a set of one.
as_xstring_set <- function(x) {
  if (inherits(x, "XString")) methods::as(x, paste0(class(x), "Set")) else x
}

# The sequences of a set in groups that hold fewer letters than Biostrings'
# integer counts can reach; NULL stands for the whole set, the common case,
# which is then counted without a copy.
set_groups <- function(set) {
  group <- (cumsum(as.numeric(Biostrings::width(set))) - 1) %/% 2^30
  if (all(group == 0)) list(NULL) else split(seq_along(set), group)
}

# How often each byte value (1 to 255) occurs in a Biostrings XStringSet or
# XString, counted by alphabetFrequency() in groups of sequences that hold
# fewer letters than its integer counts can reach. An AAStringSet keeps its
# bytes as they are, but counts those outside its alphabet (lowercase ones
# too) as "other": it is counted as the BStringSet of the same bytes.
count_set_bytes <- function(set) {
  set <- as_xstring_set(set)
  if (methods::is(set, "AAStringSet")) set <- methods::as(set, "BStringSet")
  counts <- numeric(255)
  for (g in set_groups(set)) {
    freq <- Biostrings::alphabetFrequency(if (is.null(g)) set else set[g], collapse = TRUE)
    byte <- if (is.null(names(freq))) seq_along(freq) - 1L else {
      vapply(names(freq), function(l) as.integer(charToRaw(l)), integer(1))
    }
    has_byte <- byte > 0 & freq > 0
    counts[byte[has_byte]] <- counts[byte[has_byte]] + freq[has_byte]
  }
  counts
}

# --- the library -------------------------------------------------------------------

# The checked library: the prepared matrices as one named list.
prepare_library <- function(matrices, single_name, ignore_case, allow_shared, call) {
  mats <- as_matrix_list(matrices, single_name, call)
  stats::setNames(lapply(seq_along(mats), function(k) {
    prepare_matrix(mats[[k]], k, names(mats)[k], ignore_case, allow_shared, call)
  }), names(mats) %||% character(0))
}

# Fails on the first missing sequence, then on the first sequence too short for
# a matrix, taking the matrices in list order.
check_lengths <- function(sq, lib, anchor, rows, call) {
  check_no_missing(sq$text, "seqs", "drop it, or pass tooShort = \"NA\" for a row of NAs.",
                   call, ids = sq$ids, class = "qorvan_too_short")
  if (!length(sq$len)) return(invisible())
  nrows <- vapply(lib, nrow, integer(1))
  key <- paste(nrows, rows)
  for (u in unique(key)) {
    k <- match(u, key)
    fits <- frame_fits(sq$len, nrows[k], anchor, rows[k])
    if (all(fits)) next
    i <- which(!fits)[1]
    why <- if (!is.na(rows[k])) {
      sprintf("it cannot hold the frame that puts offset %d at row %d", anchor, rows[k])
    } else if (sq$len[i] < nrows[k]) {
      "it is shorter than the matrix"
    } else {
      sprintf("no frame lies in its window for anchor %d", anchor)
    }
    abort(sprintf("%s is too short for %s: %s. Pass tooShort = \"NA\" for a row of NAs instead.",
                  seq_label(i, sq$ids[i], sq$len[i]), matrix_label(k, names(lib)[k], nrows[k]),
                  why), call, class = "qorvan_too_short")
  }
}
