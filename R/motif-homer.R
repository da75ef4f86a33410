# HOMER motif files: per motif a tab-separated `>` header (consensus, name,
# log-odds threshold, statistics) and one line of A, C, G, T probabilities per
# letter of the consensus. A reader of the table in readMotifs.R (see the
# contract there).

read_homer <- function(lines, file, fail) {
  text <- trim_start(lines)
  content <- which(has_content(text))
  if (!length(content)) return(list(motifs = list(), names = character(0)))
  ct <- text[content]
  n <- length(ct)
  is_header <- startsWith(ct, ">")
  if (!is_header[1]) fail(content[1], "a header line starting with \">\"")

  # Position lines: four probabilities each, 0 or more, summing to about 1.
  rows <- which(!is_header)
  numbers <- parse_number_lines(ct[rows], content[rows], fail, "4 probabilities (A, C, G, T)")
  wrong <- which(numbers$count != 4)
  if (length(wrong)) fail(content[rows[wrong[1]]], "4 probabilities (A, C, G, T)")
  values <- matrix(numbers$values, ncol = 4, byrow = TRUE)
  totals <- rowSums(values)
  off <- which(abs(totals - 1) > 0.01 | rowSums(values < 0) > 0)
  if (length(off)) {
    fail(content[rows[off[1]]], "4 probabilities (A, C, G, T), 0 or more, summing to 1 (within 0.01)")
  }

  headers <- which(is_header)
  fields <- strsplit(sub("^>", "", trimws(ct[headers])), "\t")
  short <- which(lengths(fields) < 3)
  if (length(short)) fail(content[headers[short[1]]], "a tab-separated header: consensus, name, threshold")
  consensus <- vapply(fields, `[`, character(1), 1)
  names <- vapply(fields, `[`, character(1), 2)
  threshold_text <- trimws(vapply(fields, `[`, character(1), 3))
  threshold <- suppressWarnings(as.numeric(threshold_text))
  bad <- which(!is_plain_number(threshold_text) | !is.finite(threshold))
  if (length(bad)) {
    fail(content[headers[bad[1]]], "a number (the log-odds threshold) in the third field")
  }
  nameless <- which(!nzchar(trimws(consensus)) | !nzchar(trimws(names)))
  if (length(nameless)) {
    fail(content[headers[nameless[1]]], "a consensus and a name in the first two fields")
  }

  # The consensus has one letter per position: it tells where a motif ends.
  width <- nchar(trimws(consensus))
  run <- c(headers[-1], n + 1) - headers - 1
  first_short <- which(run < width)[1]
  first_long <- which(run > width)[1]
  short_line <- if (is.na(first_short)) Inf else headers[first_short] + run[first_short] + 1
  long_line <- if (is.na(first_long)) Inf else headers[first_long] + width[first_long] + 1
  if (short_line < long_line) {
    k <- first_short
    fail(if (short_line > n) length(lines) + 1 else content[short_line],
         sprintf("position lines for motif \"%s\": %d, one per letter of its consensus \"%s\"",
                 names[k], width[k], consensus[k]))
  }
  if (is.finite(long_line)) {
    k <- first_long
    fail(content[long_line],
         sprintf("a header line starting with \">\" after the %d positions of motif \"%s\" (one per letter of its consensus \"%s\")",
                 width[k], names[k], consensus[k]))
  }

  pieces <- split_groups(seq_len(nrow(values)), rep.int(seq_along(headers), width),
                         length(headers))
  motifs <- lapply(seq_along(headers), function(k) {
    m <- values[pieces[[k]], , drop = FALSE]
    colnames(m) <- jaspar_letters
    list(values = m, type = "probabilities", threshold = threshold[k])
  })
  list(motifs = motifs, names = make.unique(names, sep = "_"))
}
