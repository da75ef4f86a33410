# Matrix tables: a delimited text file (tab, else comma; header required) that
# is either a long table (matrix, position, letter, value) or one matrix with
# positions as rows and letters as columns. A reader of the table in
# readMotifs.R (see the contract there).

long_table_columns <- c("matrix", "position", "letter", "value")

read_motif_table <- function(lines, file, fail) {
  content <- which(has_content(lines))
  if (!length(content)) return(list(motifs = list(), names = character(0)))
  header_line <- lines[content[1]]
  delimiter <- if (grepl("\t", header_line, fixed = TRUE)) {
    "\t"
  } else if (grepl(",", header_line, fixed = TRUE)) {
    ","
  } else {
    fail(content[1], "a header line with fields separated by tabs or commas")
  }
  delimiter_name <- if (delimiter == "\t") "tabs" else "commas"
  header <- split_fields(header_line, delimiter)[[1]]
  body <- content[-1]
  if (!length(body)) fail(length(lines) + 1, "rows of values after the header")
  cells <- scan_fields(lines[body], length(header), delimiter)
  if (is.null(cells)) {
    fields <- split_fields(lines[body], delimiter)
    wrong <- which(lengths(fields) != length(header))
    if (length(wrong)) {
      fail(body[wrong[1]], sprintf("%d fields separated by %s, as in the header",
                                   length(header), delimiter_name))
    }
    cells <- matrix(unlist(fields, use.names = FALSE), ncol = length(header), byrow = TRUE)
  }
  if (length(header) == 4 && setequal(tolower(header), long_table_columns)) {
    read_long_table(cells, match(long_table_columns, tolower(header)), body, fail)
  } else {
    read_wide_table(header, cells, content[1], body, file, fail)
  }
}

# The fields of each line, split at `delimiter` (empty fields kept), without
# surrounding blanks and double quotes.
split_fields <- function(text, delimiter) {
  fields <- strsplit(paste0(text, delimiter), delimiter, fixed = TRUE)
  padded <- grepl("[\" ]|^[[:space:]]|[[:space:]]$", text, perl = TRUE, useBytes = TRUE)
  if (any(padded)) {
    fields[padded] <- lapply(fields[padded], function(f) {
      f <- trimws(f)
      quoted <- grepl("^\".*\"$", f)
      f[quoted] <- gsub("\"\"", "\"", substr(f[quoted], 2, nchar(f[quoted]) - 1), fixed = TRUE)
      f
    })
  }
  fields
}

# The fields of the lines as a character matrix, read by scan() (quotes and
# surrounding blanks removed); NULL when a line does not have `n` fields, for
# split_fields() to find it.
scan_fields <- function(text, n, delimiter) {
  columns <- tryCatch(
    scan(text = text, what = rep(list(""), n), sep = delimiter, quote = "\"",
         strip.white = TRUE, multi.line = FALSE, fill = FALSE, quiet = TRUE,
         na.strings = character(0), comment.char = "", blank.lines.skip = TRUE),
    error = function(e) NULL, warning = function(w) NULL
  )
  if (is.null(columns) || length(columns[[1]]) != length(text)) return(NULL)
  matrix(unlist(columns, use.names = FALSE), ncol = n)
}

# Whole numbers below 2^53 in size, which a double holds exactly, so that two
# positions that differ are never read as one.
whole_number_fields <- function(x) {
  whole <- is_plain_number(x) & grepl("^[+-]?[0-9]+$", x)
  whole[whole] <- abs(as.numeric(x[whole])) < 2^53
  whole
}

# What is wrong with the first field of `x` that is not such a number, for fail().
position_detail <- function(x) {
  if (grepl("^[+-]?[0-9]+$", x)) "positions are below 2^53 = 9007199254740992 in size"
}

read_long_table <- function(cells, column, at, fail) {
  name <- cells[, column[1]]
  position_text <- cells[, column[2]]
  letter <- cells[, column[3]]
  value_text <- cells[, column[4]]
  no_name <- which(!nzchar(name))
  if (length(no_name)) fail(at[no_name[1]], "a matrix name in the column \"matrix\"")
  bad <- which(!whole_number_fields(position_text))
  if (length(bad)) {
    fail(at[bad[1]], "a whole number in the column \"position\"",
         position_detail(position_text[bad[1]]))
  }
  bad <- which(!is_motif_letter(letter))
  if (length(bad)) fail(at[bad[1]], "a single letter (not a digit) in the column \"letter\"")
  value <- suppressWarnings(as.numeric(value_text))
  bad <- which(!is_plain_number(value_text) | !is.finite(value))
  if (length(bad)) {
    fail(at[bad[1]], "a plain finite decimal number (such as 12 or 0.25) in the column \"value\"")
  }
  position <- as.numeric(position_text)
  names <- unique(name)
  name_id <- match(name, names)
  letter_id <- match(letter, unique(letter))
  # One number per matrix, position and letter: exact while the product of
  # their counts stays within 2^53, else the three as text.
  position_id <- match(position, unique(position))
  n_positions <- max(position_id)
  n_letters <- max(letter_id)
  key <- if (length(names) * n_positions * n_letters <= 2^53) {
    ((name_id - 1) * n_positions + (position_id - 1)) * n_letters + letter_id
  } else {
    paste(name_id, position_id, letter_id)
  }
  dup <- anyDuplicated(key)
  if (dup) {
    fail(at[dup], sprintf("one row per matrix, position and letter (line %d has matrix \"%s\", position %s, letter \"%s\" too)",
                          at[match(key[dup], key)], name[dup], position_text[dup], letter[dup]))
  }
  groups <- split_groups(seq_along(name), name_id, length(names))
  motifs <- lapply(seq_along(names), function(k) {
    rows <- groups[[k]]
    positions <- sort(unique(position[rows]))
    letters_k <- unique(letter[rows])
    gap <- which(diff(positions) != 1)
    if (length(gap)) {
      fail(at[rows[1]], sprintf("every position of matrix \"%s\" from %s to %s (position %s has no values)",
                                names[k], positions[1], positions[length(positions)],
                                positions[gap[1]] + 1))
    }
    values <- matrix(NA_real_, length(positions), length(letters_k),
                     dimnames = list(as.character(positions), letters_k))
    values[cbind(match(position[rows], positions), match(letter[rows], letters_k))] <- value[rows]
    if (anyNA(values)) {
      hole <- which(is.na(values), arr.ind = TRUE)[1, ]
      fail(at[rows[1]], sprintf("a value for every position and letter of matrix \"%s\" (none for position %s, letter \"%s\")",
                                names[k], positions[hole[1]], letters_k[hole[2]]))
    }
    list(values = values)
  })
  list(motifs = motifs, names = names)
}

read_wide_table <- function(header, cells, header_at, at, file, fail) {
  has_positions <- !all(is_motif_letter(header))
  letters_k <- if (has_positions) header[-1] else header
  if (!length(letters_k) || !all(is_motif_letter(letters_k)) || anyDuplicated(letters_k)) {
    fail(header_at, "a header of distinct single letters, one per column, after an optional column of positions (or the columns matrix, position, letter, value)")
  }
  positions <- NULL
  if (has_positions) {
    position_text <- cells[, 1]
    bad <- which(!whole_number_fields(position_text))
    if (length(bad)) {
      fail(at[bad[1]], "a whole number (the position) in the first field",
           position_detail(position_text[bad[1]]))
    }
    positions <- as.numeric(position_text)
    step <- which(diff(positions) != 1)
    if (length(step)) {
      fail(at[step[1] + 1], sprintf("position %s, after %s", positions[step[1]] + 1,
                                    positions[step[1]]))
    }
    cells <- cells[, -1, drop = FALSE]
  }
  expected <- sprintf("%d values, one per letter of the header", length(letters_k))
  numbers <- parse_number_lines(apply(cells, 1, paste, collapse = "\t"), at, fail, expected,
                                tab = TRUE)
  wrong <- which(numbers$count != length(letters_k))
  if (length(wrong)) fail(at[wrong[1]], expected)
  values <- matrix(numbers$values, ncol = length(letters_k), byrow = TRUE,
                   dimnames = list(if (has_positions) as.character(positions), letters_k))
  name <- sub("\\.[^.]*$", "", sub("\\.(gz|bz2|xz)$", "", basename(file)))
  list(motifs = list(list(values = values)), names = name)
}
