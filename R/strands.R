# Both strands of DNA: the minus strand is read from the reverse complement of
# the text and scored with the matrix itself, so that the same letters score
# the same on either strand, bit for bit. The reverse complement is made chunk
# by chunk, once for all the matrices of a chunk.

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
                  matrix_label(k, name), paste0("\"", utils::head(unique(outside), 5), "\"",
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
  out <- text
  len <- nchar(text, type = "bytes")
  has_text <- which(!is.na(text) & len > 0)
  if (!length(has_text)) return(out)
  bytes <- text[has_text]
  n <- unname(len[has_text])
  marks <- Encoding(bytes)
  marked <- any(marks != "unknown")
  if (marked) Encoding(bytes) <- "bytes"
  flipped <- NULL
  if (engine == "biostrings") {
    ascii <- bytes
    # BStringSet() reads a string marked UTF-8 letter by letter: the strings
    # go in unmarked, and a set that does not hold every byte is not used.
    if (marked) Encoding(ascii) <- "unknown"
    set <- Biostrings::BStringSet(ascii, use.names = FALSE)
    if (identical(Biostrings::width(set), n)) {
      set <- XVector::xvcopy(set, lkup = as.integer(table), reverse = TRUE)
      flipped <- as.character(set, use.names = FALSE)
    }
  }
  if (is.null(flipped)) {
    flipped <- bytes
    group <- (cumsum(as.numeric(n)) - 1) %/% piece
    for (g in split(seq_along(bytes), group)) {
      joined <- charToRaw(if (length(g) == 1) bytes[g] else paste(bytes[g], collapse = ""))
      whole <- rawToChar(table[as.integer(rev(joined)) + 1L])
      Encoding(whole) <- "bytes"
      ends <- cumsum(rev(n[g]))
      parts <- substring(whole, ends - rev(n[g]) + 1, ends)
      flipped[g] <- rev(parts)
    }
    if (!marked) Encoding(flipped) <- "unknown"
  }
  if (marked) Encoding(flipped) <- marks
  out[has_text] <- flipped
  out
}

has_biostrings <- function() requireNamespace("Biostrings", quietly = TRUE)

# The complement tables of a library read on both strands: each distinct
# table once (`tables`), and which one each matrix uses (`table_of`).
complement_tables <- function(lib) {
  maps <- lapply(lib, function(m) complement_bytes(complement_map(colnames(m))))
  keys <- vapply(maps, function(tb) paste(as.integer(tb), collapse = ","), character(1))
  list(tables = unname(maps[!duplicated(keys)]), table_of = match(keys, keys[!duplicated(keys)]))
}
