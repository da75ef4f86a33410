# Both strands of DNA: the minus strand scores as the reverse complement of
# the text read with the matrix itself, so that the same letters score the
# same on either strand, bit for bit. scoreMatrices() reads it as the text
# reversed with the columns relabelled (below), made chunk by chunk, once for
# all the matrices of a chunk; findHits() reads the reverse complement.

# --- the strand vocabulary ---------------------------------------------------------
#
# Every door that takes a strand takes one of these: "+" the text as given,
# "-" its reverse complement, "both" the two. Results name a frame's strand
# "+" or "-"; per-strand data is `list(plus = , minus = )`, keyed through
# `strand_keys`.
strand_choices <- c("+", "-", "both")
strand_keys <- c("+" = "plus", "-" = "minus")

# A door's checked `strand`: the first of `default` when it is left at a
# default that lists several, else one of `strand_choices`.
check_strand <- function(strand, call, default = NULL) {
  if (!is.null(default) && identical(strand, default)) return(default[1])
  check_choice(strand, "strand", strand_choices, call)
}

# The strands a checked strand reads: "both" is c("+", "-").
strand_set <- function(strand) if (identical(strand, "both")) c("+", "-") else strand

# IUPAC complements, uppercase; lowercase letters map the same way.
iupac_complement <- c(A = "T", C = "G", G = "C", T = "A", U = "A", R = "Y", Y = "R",
                      K = "M", M = "K", B = "V", V = "B", D = "H", H = "D", S = "S",
                      W = "W", N = "N")

# The complement of each nucleotide code for a matrix labelled `labels`: A
# pairs with U when the matrix scores U but not T, in each case.
complement_map <- function(labels) {
  upper <- iupac_complement
  if ("U" %in% labels && !"T" %in% labels) upper["A"] <- "U"
  lower <- stats::setNames(tolower(upper), tolower(names(upper)))
  if ("u" %in% labels && !"t" %in% labels) lower["a"] <- "u"
  c(upper, lower)
}

# Refuses a matrix whose labels are not nucleotide codes: it has no minus
# strand.
check_strand_labels <- function(m, k, name, call) {
  labels <- colnames(m)
  outside <- labels[!labels %in% names(iupac_complement) &
                      !labels %in% tolower(names(iupac_complement))]
  if (length(outside)) {
    abort(sprintf("%s has labels outside the nucleotide codes (%s): it cannot be scored on both strands.",
                  matrix_label(k, name),
                  paste0("\"", show_text(utils::head(unique(outside), 5)), "\"",
                         collapse = ", ")), call)
  }
  invisible()
}

# The complement map as a byte table: entry b + 1 is the byte that byte b
# becomes. Bytes outside the map stay as they are.
complement_bytes <- function(map) {
  table <- as.raw(0:255)
  from <- vapply(names(map), function(l) as.integer(charToRaw(l)), integer(1))
  to <- vapply(unname(map), function(l) as.integer(charToRaw(l)), integer(1))
  table[from + 1L] <- as.raw(to)
  table
}

# The reverse complement of each sequence, byte by byte, each keeping its
# string's encoding mark; NA stays NA. With Biostrings installed, XVector's
# xvcopy() of a BStringSet reverses and complements in one pass (the copy
# that Biostrings' reverseComplement() makes of a DNAStringSet); without it,
# the sequences are joined into pieces of at most `piece` bytes, reversed and
# complemented whole, and cut apart again (the reversed piece holds the
# sequences in reverse order). Both give the same bytes.
reverse_complement_text <- function(text, table, piece = 2^24,
                                    engine = if (has_biostrings()) "biostrings" else "base") {
  recode_text(text, table, reverse = TRUE, piece, engine)
}

# The complement of each sequence, byte by byte, in the same order; as
# reverse_complement_text() without the reversal.
complement_text <- function(text, table, piece = 2^24) {
  recode_text(text, table, reverse = FALSE, piece, engine = "base")
}

# Each sequence's bytes through the byte table `table`, reversed when
# `reverse`, each string keeping its encoding mark; NA stays NA.
recode_text <- function(text, table, reverse, piece, engine) {
  out <- text
  len <- nchar(text, type = "bytes")
  has_text <- which(!is.na(text) & len > 0)
  if (!length(has_text)) return(out)
  bytes <- text[has_text]
  n <- unname(len[has_text])
  marks <- Encoding(bytes)
  marked <- any(marks != "unknown")
  if (marked) Encoding(bytes) <- "bytes"
  recoded <- NULL
  if (engine == "biostrings") {
    ascii <- bytes
    # BStringSet() reads a string marked UTF-8 letter by letter: the strings
    # go in unmarked, and a set that does not hold every byte is not used.
    if (marked) Encoding(ascii) <- "unknown"
    set <- Biostrings::BStringSet(ascii, use.names = FALSE)
    if (identical(Biostrings::width(set), n)) {
      set <- XVector::xvcopy(set, lkup = as.integer(table), reverse = reverse)
      recoded <- as.character(set, use.names = FALSE)
    }
  }
  if (is.null(recoded)) {
    recoded <- bytes
    group <- (cumsum(as.numeric(n)) - 1) %/% piece
    for (g in split(seq_along(bytes), group)) {
      joined <- charToRaw(if (length(g) == 1) bytes[g] else paste(bytes[g], collapse = ""))
      if (reverse) joined <- rev(joined)
      whole <- rawToChar(table[as.integer(joined) + 1L])
      Encoding(whole) <- "bytes"
      # A reversed piece holds its sequences in reverse order.
      sizes <- if (reverse) rev(n[g]) else n[g]
      ends <- cumsum(sizes)
      parts <- substring(whole, ends - sizes + 1, ends)
      recoded[g] <- if (reverse) rev(parts) else parts
    }
    if (!marked) Encoding(recoded) <- "unknown"
  }
  if (marked) Encoding(recoded) <- marks
  out[has_text] <- recoded
  out
}

# --- the minus strand as the reversed text -------------------------------------
#
# The minus strand is scored on the text reversed, not complemented, with the
# matrix's columns relabelled through the complement table: a column for
# letter L becomes one column for each byte b that the table turns into L
# (complement_columns()). A byte b of the reversed text then adds exactly the
# columns, in the same order, that its complement adds in the reverse
# complement, whatever the table (it need not be its own inverse: T and U
# both become A), so every frame adds the same weights in the same order, and
# the scores, the best frame and its ties are those of the reverse complement,
# bit for bit. Only the best frame's text needs complementing afterwards, one
# per sequence (complement_text()). The reversed text is the same for every
# complement table, so a chunk makes it once for all its matrices.

# The bytes of each sequence in reverse order, NA kept. With stringi, when no
# string is marked, stri_reverse() reverses them letter by letter; it gives
# back UTF-8, so an unmarked result is ASCII, reversed byte by byte. A string
# it refuses or gives back marked (a byte beyond ASCII) sends the whole text
# the way of reverse_complement_text() with a table that keeps every byte.
reversed_text <- function(text) {
  if (has_stringi() && all(Encoding(text) == "unknown")) {
    flipped <- tryCatch(stringi::stri_reverse(text), error = function(e) NULL,
                        warning = function(w) NULL)
    if (!is.null(flipped) && all(Encoding(flipped) == "unknown")) {
      names(flipped) <- names(text)
      return(flipped)
    }
  }
  reverse_complement_text(text, as.raw(0:255))
}

has_stringi <- function() requireNamespace("stringi", quietly = TRUE)

# `m` with its columns relabelled for the reversed text (see above): each
# column once for every byte that `table` turns into its label's first
# letter, in column order, labelled by that byte. A column whose label starts
# no letter (an empty one) is left out, as it scores nothing.
complement_columns <- function(m, table) {
  first <- vapply(label_letters(colnames(m)), function(l) {
    if (nzchar(l)) as.integer(charToRaw(l)) else NA_integer_
  }, integer(1))
  into <- as.integer(table)
  from <- lapply(first, function(x) setdiff(which(into == x) - 1L, 0L))
  turned <- m[, rep(seq_along(from), lengths(from)), drop = FALSE]
  colnames(turned) <- vapply(unlist(from), function(b) rawToChar(as.raw(b)), character(1))
  turned
}

has_biostrings <- function() requireNamespace("Biostrings", quietly = TRUE)

# The complement tables of a library read on both strands: each distinct
# table once (`tables`), and which one each matrix uses (`table_of`).
complement_tables <- function(lib) {
  maps <- lapply(lib, function(m) complement_bytes(complement_map(colnames(m))))
  keys <- vapply(maps, function(tb) paste(as.integer(tb), collapse = ","), character(1))
  list(tables = unname(maps[!duplicated(keys)]), table_of = match(keys, keys[!duplicated(keys)]))
}

# Whether a complement table maps the DNA letters as Biostrings'
# reverseComplement() does.
complements_as_biostrings <- function(table) {
  dna <- paste(Biostrings::DNA_ALPHABET, collapse = "")
  want <- as.character(Biostrings::complement(Biostrings::DNAString(dna)))
  identical(table[as.integer(charToRaw(dna)) + 1L], charToRaw(want))
}

# The minus strand of a DNAStringSet, for tables of which
# complements_as_biostrings() holds: Biostrings' reverse complement.
reverse_complement_set <- function(set) Biostrings::reverseComplement(set)

# A matrix as the minus strand reads it along the plus strand: rows reversed,
# each letter's weights under its complement.
reverse_complement_matrix <- function(m) {
  labels <- colnames(m)
  map <- complement_map(labels)
  out <- matrix(0, nrow(m), ncol(m), dimnames = list(NULL, labels))
  for (j in seq_along(labels)) {
    to <- unname(map[labels[j]])
    if (is.na(to)) to <- labels[j]
    if (to %in% labels) out[, to] <- m[rev(seq_len(nrow(m))), j]
  }
  out
}
