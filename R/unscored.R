# Letters no column scores: one warning naming the letters of the sequences
# that some matrix has no column for, with their counts, found without a
# byte-wise loop in R.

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
