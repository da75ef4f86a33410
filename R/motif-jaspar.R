# JASPAR files: a `>` header (ID, then the name) and four letter lines of counts
# per motif; or the raw pfm form, four lines of counts in A, C, G, T order.
# A reader of the table in readMotifs.R (see the contract there).

jaspar_letters <- c("A", "C", "G", "T")

# A letter, then the counts in brackets, or without brackets.
jaspar_letter_line <- "^([ACGT])[[:space:]]*(\\[([^][]*)\\][[:space:]]*|([^][]*))$"

read_jaspar <- function(lines, file, fail) {
  text <- trim_start(lines)
  content <- which(has_content(text))
  if (!length(content)) return(list(motifs = list(), names = character(0)))
  if (!startsWith(text[content[1]], ">")) {
    # Neither a header nor counts: the first line is what is wrong (a
    # comment line, say, which JASPAR files do not have).
    first <- text[content[1]]
    if (grepl("[^-+.eE0-9[:space:]]", first, perl = TRUE, useBytes = TRUE)) {
      fail(content[1], "a line of counts (the raw pfm form) or a header line starting with \">\"",
           if (startsWith(first, "#")) "JASPAR files have no comment lines")
    }
    return(read_raw_pfm(text, content, file, fail))
  }

  # Every fifth line with content is a header, the four after it letter lines.
  is_header <- startsWith(text[content], ">")
  header_expected <- (seq_along(content) - 1) %% 5 == 0
  off <- which(is_header != header_expected)[1]
  # A line that is neither (a comment line, say) is the fault where it
  # stands, not the lines after it that it puts out of step.
  is_letter_line <- grepl(jaspar_letter_line, text[content], perl = TRUE, useBytes = TRUE)
  stray <- which(!is_header & !is_letter_line)[1]
  if (!is.na(stray) && (is.na(off) || stray <= off)) {
    fail(content[stray], if (header_expected[stray]) {
      "a header line starting with \">\" (a motif has four letter lines: A, C, G, T)"
    } else {
      "a letter line such as \"A [ 4 19 0 ]\""
    }, if (startsWith(text[content[stray]], "#")) "JASPAR files have no comment lines")
  }
  if (!is.na(off)) {
    if (header_expected[off]) {
      fail(content[off], "a header line starting with \">\" (a motif has four letter lines: A, C, G, T)")
    }
    fail(content[off], "four letter lines (A, C, G, T)")
  }
  if (length(content) %% 5) fail(length(lines) + 1, "four letter lines (A, C, G, T)")
  headers <- content[header_expected]
  rows <- content[!header_expected]

  ids <- sub("^>[[:space:]]*([^[:space:]]*).*$", "\\1", text[headers], perl = TRUE)
  no_id <- which(!nzchar(ids))
  if (length(no_id)) fail(headers[no_id[1]], "a matrix ID after \">\"")
  dup <- anyDuplicated(ids)
  if (dup) fail(headers[dup], sprintf("a new matrix ID (\"%s\" came before)", ids[dup]))

  row_text <- text[rows]
  body <- sub(jaspar_letter_line, "\\3\\4", row_text, perl = TRUE, useBytes = TRUE)
  numbers <- parse_number_lines(body, rows, fail, "a letter line such as \"A [ 4 19 0 ]\"")

  letter <- match(substr(row_text, 1, 1), jaspar_letters)
  code <- matrix(letter, 4)
  # Each motif's four lines hold A, C, G and T once: the bits 1, 2, 4, 8 add to 15.
  mixed <- which(colSums(matrix(2^(letter - 1), 4)) != 15)
  if (length(mixed)) {
    j <- mixed[1]
    again <- which(duplicated(code[, j]))[1]
    fail(rows[(j - 1) * 4 + again],
         sprintf("each of A, C, G and T once (\"%s\" again)", jaspar_letters[code[again, j]]))
  }
  widths <- matrix(numbers$count, 4)
  uneven <- which(widths != rep(widths[1, ], each = 4))
  if (length(uneven)) {
    i <- uneven[1]
    fail(rows[i], sprintf("%d counts, as on the motif's first letter line",
                          widths[1, (i - 1) %/% 4 + 1]))
  }
  below <- which(numbers$values < 0)
  if (length(below)) {
    fail(rows[rep(seq_along(rows), numbers$count)[below[1]]], "counts of 0 or more")
  }
  motif <- rep.int(rep(seq_along(headers), each = 4), numbers$count)
  pieces <- split_groups(numbers$values, motif, length(headers))
  motifs <- lapply(seq_along(headers), function(j) {
    # The values of a motif's four lines, one line after the other: a column
    # per line.
    values <- matrix(pieces[[j]], nrow = widths[1, j])
    values <- values[, order(code[, j]), drop = FALSE]
    colnames(values) <- jaspar_letters
    list(values = values, type = "counts")
  })
  list(motifs = motifs, names = ids)
}

read_raw_pfm <- function(text, content, file, fail) {
  comment <- which(startsWith(text[content], "#"))[1]
  if (!is.na(comment)) {
    fail(content[comment], "a line of counts", "JASPAR files have no comment lines")
  }
  if (length(content) != 4) {
    fail(content[min(5, length(content))], "four lines of counts (A, C, G, T)")
  }
  numbers <- parse_number_lines(text[content], content, fail, "a line of counts")
  if (length(unique(numbers$count)) != 1) {
    fail(content[which(numbers$count != numbers$count[1])[1]],
         sprintf("%d counts, as on the first line", numbers$count[1]))
  }
  below <- which(numbers$values < 0)
  if (length(below)) fail(content[rep(1:4, numbers$count)[below[1]]], "counts of 0 or more")
  values <- matrix(numbers$values, ncol = 4)
  colnames(values) <- jaspar_letters
  name <- sub("\\.[^.]*$", "", basename(file))
  list(motifs = list(list(values = values, type = "counts")), names = name)
}
