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
# string's encoding mark; NA stays NA. With Biostrings installed its reverse()
# and chartr() of a BStringSet do the work; without it, the sequences are
# joined into pieces of at most `piece` bytes, reversed and complemented
# whole, and cut apart again (the reversed piece holds the sequences in
# reverse order). Both give the same bytes.
reverse_complement_text <- function(text, table, piece = 2^24,
                                    engine = if (has_biostrings()) "biostrings" else "base") {
  out <- text
  len <- nchar(text, type = "bytes")
  has_text <- which(!is.na(text) & len > 0)
  if (!length(has_text)) return(out)
  marks <- Encoding(text[has_text])
  bytes <- text[has_text]
  Encoding(bytes) <- "bytes"
  # A BStringSet is made from text, which bytes beyond ASCII are not.
  if (engine == "biostrings" && any(grepl("[^\\x01-\\x7f]", bytes, perl = TRUE, useBytes = TRUE))) {
    engine <- "base"
  }
  if (engine == "biostrings") {
    changed <- which(table != as.raw(0:255))
    ascii <- bytes
    Encoding(ascii) <- "unknown"
    flipped <- Biostrings::reverse(Biostrings::BStringSet(ascii))
    if (length(changed)) {
      flipped <- Biostrings::chartr(rawToChar(as.raw(changed - 1L)), rawToChar(table[changed]),
                                    flipped)
    }
    bytes <- as.character(flipped, use.names = FALSE)
  } else {
    n <- len[has_text]
    group <- (cumsum(as.numeric(n)) - 1) %/% piece
    for (g in split(seq_along(bytes), group)) {
      joined <- charToRaw(if (length(g) == 1) bytes[g] else paste(bytes[g], collapse = ""))
      flipped <- rawToChar(table[as.integer(rev(joined)) + 1L])
      Encoding(flipped) <- "bytes"
      ends <- cumsum(rev(n[g]))
      parts <- substring(flipped, ends - rev(n[g]) + 1, ends)
      bytes[g] <- rev(parts)
    }
  }
  Encoding(bytes) <- marks
  out[has_text] <- bytes
  out
}

has_biostrings <- function() requireNamespace("Biostrings", quietly = TRUE)
