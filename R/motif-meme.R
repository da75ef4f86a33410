# The MEME minimal motif format (versions 4 and 5): a version line, optional
# ALPHABET=, strands and background lines, then MOTIF sections with one
# letter-probability matrix each. A reader of the table in readMotifs.R (see
# the contract there).

read_meme <- function(lines, file, fail) {
  text <- trim_start(lines)
  content <- which(has_content(text))
  if (!length(content) || !grepl("^MEME version [0-9]", text[content[1]])) {
    fail(if (length(content)) content[1] else 1, "\"MEME version 4\" (or 5) first")
  }
  ct <- text[content]
  n <- length(ct)
  is_motif <- grepl("^MOTIF([[:space:]]|$)", ct, perl = TRUE, useBytes = TRUE)
  is_matrix <- startsWith(ct, "letter-probability matrix:")
  is_log_odds <- startsWith(ct, "log-odds matrix:")
  # Rows of numbers start with a digit, a point or a sign and a digit.
  is_row <- grepl("^([0-9.]|[-+][0-9.])", ct, perl = TRUE, useBytes = TRUE)

  # Alphabet.
  alphabet <- jaspar_letters
  at <- which(startsWith(ct, "ALPHABET"))
  if (length(at)) {
    if (!startsWith(ct[at[1]], "ALPHABET=")) {
      fail(content[at[1]], "\"ALPHABET= <letters>\" (custom alphabet blocks are not read)")
    }
    if (length(at) > 1) fail(content[at[2]], "one \"ALPHABET=\" line")
    if (any(is_motif[seq_len(at[1])])) fail(content[at[1]], "\"ALPHABET=\" before the first MOTIF")
    alphabet <- strsplit(trimws(sub("^ALPHABET=", "", ct[at[1]])), "")[[1]]
    if (!length(alphabet) || !all(grepl("^[A-Za-z]$", alphabet)) || anyDuplicated(alphabet)) {
      fail(content[at[1]], "distinct letters after \"ALPHABET=\"")
    }
  }
  alength <- length(alphabet)

  # Background: pairs of letter and probability on the lines after its title,
  # until every letter of the alphabet has one.
  background <- NULL
  background_lines <- integer(0)
  at <- which(startsWith(ct, "Background letter frequencies"))
  if (length(at) > 1) fail(content[at[2]], "one \"Background letter frequencies\" section")
  if (length(at)) {
    expected <- sprintf("letter and probability pairs for the %d letters of the alphabet, such as \"%s 0.3 %s 0.2\"",
                        alength, alphabet[1], alphabet[min(2, alength)])
    pairs <- character(0)
    j <- at
    while (length(pairs) < 2 * alength) {
      j <- j + 1
      if (j > n || !grepl("^[A-Za-z][[:space:]]+[^[:space:]]+([[:space:]]+[A-Za-z][[:space:]]+[^[:space:]]+)*$",
                          trimws(ct[j]))) {
        fail(if (j > n) length(lines) + 1 else content[j], expected)
      }
      pairs <- c(pairs, strsplit(trimws(ct[j]), "[[:space:]]+")[[1]])
    }
    background_lines <- seq.int(at + 1, j)
    letters_given <- pairs[c(TRUE, FALSE)]
    probabilities <- pairs[c(FALSE, TRUE)]
    values <- suppressWarnings(as.numeric(probabilities))
    if (length(pairs) != 2 * alength || !setequal(letters_given, alphabet) ||
        anyDuplicated(letters_given) || !all(is_plain_number(probabilities)) ||
        any(!is.finite(values) | values < 0)) {
      fail(content[at + 1], expected)
    }
    if (abs(sum(values) - 1) > 0.01) {
      fail(content[at + 1], sprintf("background probabilities summing to 1 (within 0.01), not to %s",
                                    format(sum(values))))
    }
    background <- stats::setNames(values, letters_given)[alphabet]
    background <- background / sum(background)
  }

  # Motifs: each MOTIF line owns the lines up to the next one.
  motif_of <- cumsum(is_motif)
  motif_at <- which(is_motif)
  ids <- vapply(strsplit(ct[motif_at], "[[:space:]]+"), function(f) f[2], character(1))
  no_id <- which(is.na(ids))
  if (length(no_id)) fail(content[motif_at[no_id[1]]], "a motif name after \"MOTIF\"")
  matrix_at <- which(is_matrix)
  orphan <- matrix_at[motif_of[matrix_at] == 0]
  if (length(orphan)) fail(content[orphan[1]], "a \"MOTIF <name>\" line before the letter-probability matrix")
  second <- matrix_at[duplicated(motif_of[matrix_at])]
  if (length(second)) {
    fail(content[second[1]],
         sprintf("a \"MOTIF <name>\" line before this letter-probability matrix (motif \"%s\" has one already)",
                 ids[motif_of[second[1]]]))
  }
  without <- setdiff(seq_along(motif_at), motif_of[matrix_at])
  if (length(without)) {
    k <- without[1]
    # Its first line that is neither a log-odds section, its rows, nor a URL.
    own <- which(motif_of == k & seq_len(n) > motif_at[k] &
                   !(is_log_odds | is_row | startsWith(ct, "URL")))
    after <- if (length(own)) own[1] else motif_at[k] + 1
    fail(if (after > n) length(lines) + 1 else content[after],
         sprintf("\"letter-probability matrix:\" for motif \"%s\"", ids[k]))
  }
  dup <- anyDuplicated(ids)
  if (dup) fail(content[motif_at[dup]], sprintf("a new motif name (\"%s\" came before)", ids[dup]))

  # The keys of each section line, and the run of rows after it.
  sections <- which(is_matrix | is_log_odds)
  not_row <- which(!is_row)
  next_other <- c(not_row, n + 1)[match(sections, not_row) + 1]
  run <- next_other - sections - 1
  keys <- sub("^[^:]*:", "", ct[sections])
  width <- meme_key(keys, "w", sections, content, fail, whole = TRUE)
  alengths <- meme_key(keys, "alength", sections, content, fail, whole = TRUE)
  nsites <- meme_key(keys, "nsites", sections, content, fail, whole = FALSE)
  matrix_section <- is_matrix[sections]
  wrong_alength <- which(matrix_section & !is.na(alengths) & alengths != alength)
  if (length(wrong_alength)) {
    fail(content[sections[wrong_alength[1]]],
         sprintf("alength= %d, the size of the alphabet", alength))
  }
  rows_expected <- ifelse(is.na(width), run, width)
  short <- which(run < rows_expected | (matrix_section & run == 0))
  long <- which(run > rows_expected)
  first_short <- if (length(short)) next_other[short[1]] else Inf
  first_long <- if (length(long)) sections[long[1]] + rows_expected[long[1]] + 1 else Inf
  if (first_short < first_long) {
    s <- short[1]
    fail(if (first_short > n) length(lines) + 1 else content[first_short],
         sprintf("%s rows of probabilities for motif \"%s\"",
                 if (is.na(width[s])) "the" else width[s], ids[motif_of[sections[s]]]))
  }
  if (is.finite(first_long)) {
    s <- long[1]
    fail(content[first_long],
         sprintf("\"MOTIF\" or the end of the file after the %d rows (w= %d) of motif \"%s\"",
                 width[s], width[s], ids[motif_of[sections[s]]]))
  }
  # Rows that belong to no section.
  owned <- sequence(rows_expected, from = sections + 1)
  stray <- setdiff(which(is_row), c(owned, background_lines))
  if (length(stray)) {
    fail(content[stray[1]], "a \"MOTIF\" line and a \"letter-probability matrix:\" before rows of numbers")
  }

  # The probabilities, all rows at once.
  m_sections <- which(matrix_section)
  prob_rows <- sequence(rows_expected[m_sections], from = sections[m_sections] + 1)
  numbers <- parse_number_lines(ct[prob_rows], content[prob_rows], fail,
                                sprintf("a row of %d probabilities", alength))
  wrong <- which(numbers$count != alength)
  if (length(wrong)) fail(content[prob_rows[wrong[1]]], sprintf("a row of %d probabilities", alength))
  values <- matrix(numbers$values, ncol = alength, byrow = TRUE)
  totals <- rowSums(values)
  off <- which(abs(totals - 1) > 0.01 | rowSums(values < 0) > 0)
  if (length(off)) {
    fail(content[prob_rows[off[1]]],
         sprintf("a row of %d probabilities, 0 or more, summing to 1 (within 0.01)", alength))
  }
  row_motif <- rep(seq_along(m_sections), rows_expected[m_sections])
  pieces <- split_groups(seq_len(nrow(values)), row_motif, length(m_sections))
  order_of <- motif_of[sections[m_sections]]
  motifs <- vector("list", length(motif_at))
  motifs[order_of] <- lapply(seq_along(m_sections), function(j) {
    m <- values[pieces[[j]], , drop = FALSE]
    colnames(m) <- alphabet
    sites <- nsites[m_sections[j]]
    list(values = m, type = "probabilities", sites = if (is.na(sites)) NULL else sites)
  })
  list(motifs = motifs, names = ids, background = background)
}

# The value of `key=` on each section line, NA where it is not there. A value
# that is not a plain number above 0 (a whole number where `whole`) fails on
# its line.
meme_key <- function(keys, key, sections, content, fail, whole) {
  pattern <- sprintf("(^|[[:space:]])%s=", key)
  has <- grepl(pattern, keys)
  out <- rep(NA_real_, length(keys))
  if (!any(has)) return(out)
  given <- sub(sprintf(".*%s[[:space:]]*([^[:space:]]*).*$", pattern), "\\2", keys[has])
  values <- suppressWarnings(as.numeric(given))
  bad <- !is_plain_number(given) | !is.finite(values) | values <= 0 |
    (whole & values != round(values))
  if (any(bad)) {
    i <- which(has)[which(bad)[1]]
    fail(content[sections[i]], sprintf("%s above 0 after \"%s=\"",
                                       if (whole) "a whole number" else "a number", key))
  }
  out[has] <- values
  out
}
