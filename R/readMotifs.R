#' Read motifs from JASPAR, MEME, HOMER or table files
#'
#' Reads the motifs of a file in one of the field's text formats, as their
#' suites document them, and turns each into a score matrix as
#' [asScoreMatrix()] does. A file that does something these readers do not
#' know is refused with an error naming the file, the line, what was expected
#' and the format it was read as; nothing is returned then, never a part of the
#' file.
#'
#' @section Formats:
#' * **jaspar**: a `>` header (matrix ID, then the name) and one line per
#'   letter, `A [ 4 19 0 ... ]` (the brackets may be left out), in any order,
#'   holding counts; or the raw "pfm" form, four lines of counts in A, C, G, T
#'   order, named after the file. The list is named by matrix ID.
#' * **meme**: the MEME minimal motif format, versions 4 and 5: an optional
#'   `ALPHABET=` line, background letter frequencies (used as the background
#'   unless `background` is given; they must sum to 1 within 0.01 and are
#'   rescaled to 1) and `MOTIF` sections, each with one
#'   `letter-probability matrix:` of `w` rows of `alength` probabilities
#'   (each row summing to 1 within 0.01). The probabilities stand for `nsites`
#'   sites, or `sites` where `nsites` is missing. `log-odds matrix:` sections
#'   and `URL` lines are skipped; custom alphabet blocks are refused.
#' * **homer**: a tab-separated `>` header (consensus, name, log-odds
#'   threshold, ...) and one line of A, C, G, T probabilities per letter of the
#'   consensus, standing for `sites` sites. The list is named by motif name
#'   (repeated names get a suffix, as by [make.unique()]); each matrix keeps
#'   HOMER's threshold as the attribute `"threshold"`.
#' * **table**: a delimited text file (tab-separated when its header line has
#'   a tab, else comma-separated; a header line is required; fields may be
#'   quoted with `"`), in one of two shapes:
#'   - a long table with the columns `matrix`, `position`, `letter` and
#'     `value` (in any order): one row per matrix, position and letter.
#'     Positions are whole numbers (they may start below 1, as kinase
#'     positions -5 to 4 do) with no gaps; every position of a matrix has a
#'     value for each of its letters. Matrices come in the order they first
#'     appear.
#'   - one matrix per file, positions as rows and letters as columns: a
#'     header of single letters, after an optional first column of positions
#'     (whole numbers increasing by 1). The matrix is named after the file.
#'     `file` may then be a vector of paths or a directory (its files, in
#'     alphabetical order).
#'
#'   What the values are is `type`'s to say: counts, probabilities, scores
#'   (`"weights"`), odds or densitometry values; `"auto"` decides by the rules
#'   of [asScoreMatrix()], and says which matrices it read as counts because
#'   their values are whole numbers.
#'
#' Files are text, UTF-8 or ASCII: a line that is not (a binary file, or one
#' in another encoding) is refused, naming it, with its bytes shown escaped
#' (`\xe9`); convert other encodings first, with `iconv()`, say. Positions
#' are below 2^53 in size, so that each is read exactly.
#'
#' Numbers are plain decimals (`12`, `0.25`, `-1.5e-3`): hexadecimal (`0x1F`),
#' `Inf`, `NaN` and `NA` are refused, naming the line. Counts and
#' probabilities are 0 or more.
#'
#' @section Detecting the format:
#' With `format = "auto"` the format is told from the content: a first line
#' `MEME version` is MEME; a `>` header followed by a letter line is JASPAR,
#' followed by four numbers HOMER; four lines of numbers are a raw pfm; a first
#' line with tabs or commas is a table. Anything else is refused: give
#' `format`.
#'
#' @section Letters the matrices have no column for:
#' The matrices of these files have columns A, C, G and T (or the letters of a
#' MEME alphabet or a table). In a sequence, a lowercase letter scores 0 at
#' every position unless `ignoreCase = TRUE` copies the columns to lowercase;
#' `N`, or any other letter without a column, adds 0 to a frame, which can be
#' more than the worst real letter at that position scores.
#' [scoreMatrices()] warns of such letters.
#'
#' @param file Path of the file, or for `format = "table"` (or `"auto"`) a
#'   vector of paths; for `format = "table"` also a directory. Compressed
#'   files (gzip, bzip2, xz) are read as they are.
#' @param format `"auto"` (default), `"jaspar"`, `"meme"`, `"homer"` or
#'   `"table"`.
#' @param pseudocount Number, default `0.8`: the pseudocount `p` of the
#'   log2-odds scores `log2((n + p * b) / (N + p) / b)` made of counts and
#'   probabilities (see [asScoreMatrix()]).
#' @param background `NULL` (default) for the MEME file's background, else a
#'   uniform one over the matrix's letters; or a named vector of letter
#'   probabilities, checked as [asScoreMatrix()] checks it.
#' @param sites Number above 0, default `20`: how many sites the probabilities
#'   of a HOMER motif, or of a MEME motif without `nsites`, stand for.
#' @param ignoreCase Logical, default `FALSE`: `TRUE` adds a copy of each
#'   column under its label's other case, so that the matrix scores a letter
#'   the same in either case; see [case].
#' @param type For tables, what their values are: `"auto"` (default),
#'   `"counts"`, `"probabilities"`, `"weights"`, `"odds"` or
#'   `"densitometry"`, as in [asScoreMatrix()]. JASPAR files hold counts and
#'   MEME and HOMER files probabilities: for them `type` is `"auto"` or that.
#' @return A named list of positions x letters score matrices. A matrix built
#'   with a background (`background`, or the MEME file's) carries it as its
#'   attribute `background`, for the p-values of [scoreMatrices()] and
#'   [findHits()]. Each matrix also keeps what the file gave, as
#'   [asScoreMatrix()] keeps it: the attribute `counts` (JASPAR files, tables
#'   read as counts) or `probabilities` and `sites` (MEME and HOMER files,
#'   tables read as probabilities), a positions x letters matrix of the
#'   values as read, from which [plotLogo()] draws bits and probabilities.
#'   These attributes do not change a score: every function that takes a
#'   score matrix scores it the same with them or without them.
#' @export
#' @examples
#' path <- system.file("extdata", "motifs.jaspar", package = "QORVAN")
#' motifs <- readMotifs(path)
#' names(motifs)
#' round(motifs[[1]], 2)
#' # A long table of odds ratios, as kinase atlases publish them.
#' table <- tempfile(fileext = ".tsv")
#' writeLines(c("matrix\tposition\tletter\tvalue",
#'              "K1\t-1\tR\t2.5", "K1\t-1\tP\t0.5", "K1\t0\tR\t1", "K1\t0\tP\t1",
#'              "K1\t1\tR\t0.8", "K1\t1\tP\t3"), table)
#' readMotifs(table, type = "odds")
readMotifs <- function(file, format = c("auto", "jaspar", "meme", "homer", "table"),
                       pseudocount = 0.8, background = NULL, sites = 20, ignoreCase = FALSE,
                       type = c("auto", "counts", "probabilities", "weights", "odds",
                                "densitometry")) {
  call <- sys.call()
  read_motifs(file, format, pseudocount, background, sites, ignoreCase, type, call)
}

# --- the reader table ---------------------------------------------------------------
#
# One reader per format, all with one signature:
#
#   reader(lines, file, fail)
#
# * `lines`: every line of one file, read once (character vector);
# * `file`: its path, for names taken from it;
# * `fail(line, expected, detail = NULL)`: raises the file error naming the
#   file, the line number, what was expected there (and `detail`, what is
#   wrong with what was found) and the format the file was read as; it does
#   not return. Line `length(lines) + 1` stands for the end of the file.
#
# A reader returns list(motifs = , names = , background = ):
# * `motifs`: one entry per motif, list(values = , type = , sites = ,
#   threshold = ): `values` a positions x letters numeric matrix with letters
#   as column names (row names, if any, label positions); `type` what they are
#   ("counts", "probabilities", or NULL for what the `type` argument says);
#   `sites` the number of sites probabilities stand for, or NULL for the
#   `sites` argument; `threshold` NULL or a number kept as an attribute;
# * `names`: one distinct name per motif;
# * `background`: NULL, or letter probabilities from the file summing to 1.
#
# A reader either returns every motif of the file or calls `fail()`: never a
# part of the file, never a value it did not check. It reads the whole file
# with vectorised steps (classify the lines, parse all numbers at once, group
# with split()), so that its time grows with the file's size. It converts no
# values into scores: readMotifs() does that, for every format alike.
#
# The table is made when it is asked for, so that it does not depend on the
# order in which R loads the files that define the readers.
motif_readers <- function() {
  list(
    jaspar = read_jaspar,
    meme = read_meme,
    homer = read_homer,
    table = read_motif_table
  )
}

format_titles <- c(jaspar = "JASPAR", meme = "MEME", homer = "HOMER", table = "a table")

# The kind of values each format holds (NULL: as `type` says).
format_types <- list(jaspar = "counts", meme = "probabilities", homer = "probabilities",
                     table = NULL)

read_motifs <- function(file, format, pseudocount, background, sites, ignore_case, type,
                        call) {
  format <- check_choice(format, "format", c("auto", names(motif_readers())), call)
  opts <- check_motif_options(pseudocount, sites, type, ignore_case, call)
  background <- as_background(background, call)
  paths <- motif_paths(file, format, call)
  labels <- if (length(file) == 1) {
    sprintf("`file` (\"%s\")", show_text(paths))
  } else {
    sprintf("`file[%d]` (\"%s\")", seq_along(paths), show_text(paths))
  }
  parsed <- lapply(seq_along(paths), function(k) {
    read_motif_file(paths[k], labels[k], format, opts$type, call)
  })
  names <- unlist(lapply(parsed, `[[`, "names"), use.names = FALSE)
  file_of <- rep(seq_along(parsed), vapply(parsed, function(p) length(p$names), integer(1)))
  dup <- anyDuplicated(names)
  if (dup) {
    first <- match(names[dup], names)
    abort(sprintf("%s and %s both hold a matrix named \"%s\": names must be unique.",
                  labels[file_of[first]], labels[file_of[dup]], show_text(names[dup])), call)
  }
  motif_labels <- function(p) sprintf("%s, matrix \"%s\"", p$label, show_text(p$names))
  motif_types <- function(p) vapply(p$motifs, function(m) m$type %||% opts$type, character(1))
  out <- unlist(lapply(parsed, function(p) {
    motifs <- p$motifs
    scores <- motifs_to_scores(
      lapply(motifs, `[[`, "values"), motif_labels(p), motif_types(p),
      vapply(motifs, function(m) as.double(m$sites %||% opts$sites), numeric(1)),
      background %||% as_background(p$background, call, sprintf("the background of %s", p$label)),
      opts, call
    )
    thresholds <- lapply(motifs, `[[`, "threshold")
    has_threshold <- which(lengths(thresholds) > 0)
    scores[has_threshold] <- Map(function(s, t) `attr<-`(s, "threshold", t),
                                 scores[has_threshold], thresholds[has_threshold])
    scores
  }), recursive = FALSE)
  # Tables whose type = "auto" took whole numbers for counts.
  by_auto <- unlist(lapply(parsed, function(p) {
    by_auto <- motif_types(p) == "auto" &
      vapply(p$motifs, function(m) read_as_counts_by_auto(m$values), logical(1))
    if (any(by_auto)) {
      sprintf("%s, matri%s %s", p$label, if (sum(by_auto) == 1) "x" else "ces",
              list_some(sprintf("\"%s\"", show_text(p$names[by_auto]))))
    }
  }), use.names = FALSE)
  if (length(by_auto)) note_auto_counts(paste(by_auto, collapse = "; "))
  stats::setNames(out, names)
}

# The files to read: `file` checked, a directory expanded for tables.
motif_paths <- function(file, format, call) {
  if (!is.character(file) || !length(file) || anyNA(file) || any(!nzchar(file))) {
    abort(sprintf("`file` must be the path of a file (or, for tables, paths or a directory), not %s.",
                  if (is.character(file)) "an empty or missing path" else describe_type(file)),
          call)
  }
  gone <- which(!file.exists(file))
  if (length(gone)) {
    abort(sprintf("`file%s` (\"%s\") does not exist.",
                  if (length(file) > 1) sprintf("[%d]", gone[1]) else "", show_text(file[gone[1]])),
          call)
  }
  dirs <- which(dir.exists(file))
  if (length(dirs)) {
    if (format != "table" || length(file) > 1) {
      abort(sprintf("`file%s` (\"%s\") is a directory: %s",
                    if (length(file) > 1) sprintf("[%d]", dirs[1]) else "", show_text(file[dirs[1]]),
                    if (format == "table") "give either one directory or paths of files." else
                      "give the path of a file, or format = \"table\" to read one matrix per file of a directory."),
            call)
    }
    inside <- sort(list.files(file, full.names = TRUE))
    inside <- inside[!dir.exists(inside)]
    if (!length(inside)) {
      abort(sprintf("`file` (\"%s\") is a directory with no files.", show_text(file)), call)
    }
    return(inside)
  }
  if (length(file) > 1 && !format %in% c("auto", "table")) {
    abort(sprintf("`file` must be one path for format = \"%s\", not %d.", format, length(file)),
          call)
  }
  file
}

# Reads and parses one file; returns the reader's list with `label`.
read_motif_file <- function(path, label, format, type, call) {
  # A warning here (damaged compressed data) means the lines are not whole.
  cannot_read <- function(e) {
    abort(sprintf("%s cannot be read: %s", label, conditionMessage(e)), call)
  }
  lines <- tryCatch(readLines(path, warn = FALSE), error = cannot_read, warning = cannot_read)
  # Motif files are text: a line that is not valid UTF-8 (or ASCII) is refused
  # before any pattern meets it, naming the line and showing its bytes escaped.
  not_text <- which(!validUTF8(lines))
  if (length(not_text)) {
    abort(sprintf("%s, line %d: expected text (UTF-8 or ASCII), found \"%s\": is it a binary file? A file in another encoding can be converted first, e.g. with iconv().",
                  label, not_text[1], shorten_line(show_text(lines[not_text[1]]))),
          call, class = "qorvan_motif_file_error")
  }
  if (length(lines)) lines[1] <- sub("^\ufeff", "", lines[1], useBytes = FALSE)
  asked <- format
  if (format == "auto") {
    format <- detect_motif_format(lines)
    if (is.null(format)) {
      first <- which(nzchar(trimws(lines)))[1]
      abort(sprintf("%s: cannot tell its format from its content (%s). Give `format` (\"jaspar\", \"meme\", \"homer\" or \"table\").",
                    label, if (is.na(first)) "it is empty" else
                      sprintf("line %d is \"%s\"", first, shorten_line(lines[first]))),
            call, class = "qorvan_motif_file_error")
    }
  }
  how <- if (asked == "auto") {
    sprintf("read as %s, detected from the content with format = \"auto\"", format_titles[[format]])
  } else {
    sprintf("read as %s, as format = \"%s\" asks", format_titles[[format]], format)
  }
  own <- format_types[[format]]
  if (!is.null(own) && !type %in% c("auto", own)) {
    abort(sprintf("`type` is \"%s\", but %s (%s) holds %s: `type` says what the values of a table are.",
                  type, label, format_titles[[format]], own), call)
  }
  fail <- function(line, expected, detail = NULL) {
    found <- if (line <= length(lines)) shorten_line(lines[line]) else "the end of the file"
    abort(sprintf("%s, line %d: expected %s, found \"%s\"%s (%s).", label, line, expected, found,
                  if (is.null(detail)) "" else paste0("; ", detail), how),
          call, class = "qorvan_motif_file_error")
  }
  parsed <- motif_readers()[[format]](lines, path, fail)
  if (!length(parsed$motifs)) fail(length(lines) + 1, "at least one motif")
  parsed$label <- label
  parsed
}

shorten_line <- function(text) {
  text <- trimws(text)
  if (nchar(text, type = "chars", allowNA = TRUE) > 60) text <- paste0(substr(text, 1, 57), "...")
  text
}

# The format a file's first lines show, or NULL.
detect_motif_format <- function(lines) {
  head_lines <- trimws(lines[seq_len(min(length(lines), 1000))])
  content <- head_lines[nzchar(head_lines)]
  if (!length(content)) return(NULL)
  first <- content[1]
  second <- if (length(content) > 1) content[2] else ""
  if (grepl("^MEME version", first)) return("meme")
  if (startsWith(first, ">")) {
    if (grepl("^[ACGT][[:space:]]*(\\[|[-+.0-9])", second)) return("jaspar")
    fields <- strsplit(second, "[[:space:]]+")[[1]]
    if (length(fields) == 4 && all(is_plain_number(fields))) return("homer")
    return(NULL)
  }
  if (all(is_plain_number(strsplit(first, "[[:space:]]+")[[1]]))) return("jaspar")
  if (grepl("[\t,]", first)) return("table")
  NULL
}

# --- numbers --------------------------------------------------------------------------

plain_number_pattern <- "^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?$"

is_plain_number <- function(x) grepl(plain_number_pattern, x, perl = TRUE, useBytes = TRUE)

# split(x, group) for groups numbered 1 to n in order, without the sorting
# that turning the numbers into a factor costs.
split_groups <- function(x, group, n) {
  split(x, structure(group, levels = as.character(seq_len(n)), class = "factor"))
}

# Lines without their leading blanks; whether a line holds anything but blanks.
# (Trailing blanks are left: the readers' patterns allow them.)
trim_start <- function(x) sub("^[[:space:]]+", "", x, perl = TRUE, useBytes = TRUE)
has_content <- function(x) grepl("[^[:space:]]", x, perl = TRUE, useBytes = TRUE)

# The numbers of `text` (one element per line, fields split at blanks, or at
# `tab` only) as one vector, with the count per line. `at` holds the line
# numbers of `text` in the file. A field that is not a plain, finite decimal
# fails on its line, naming it and `what` was expected; so does a line
# without numbers. One strsplit() and one as.numeric() over all lines.
parse_number_lines <- function(text, at, fail, what, tab = FALSE) {
  fast <- scan_number_lines(text, tab)
  if (!is.null(fast)) return(fast)
  if (tab) {
    fields <- strsplit(paste0(text, "\t"), "\t", fixed = TRUE)
  } else {
    if (any(grepl("\t", text, fixed = TRUE))) text <- gsub("\t", " ", text, fixed = TRUE)
    fields <- strsplit(text, " ", fixed = TRUE)
  }
  tokens <- unlist(fields, use.names = FALSE)
  line_of <- rep.int(seq_along(text), lengths(fields))
  if (!tab) {
    given <- nzchar(tokens)
    if (!all(given)) {
      tokens <- tokens[given]
      line_of <- line_of[given]
    }
  }
  count <- tabulate(line_of, length(text))
  values <- suppressWarnings(as.numeric(tokens))
  # as.numeric() also reads "0x1F", "Inf", "NaN" and padded text: the tokens
  # of lines holding characters a plain decimal cannot have are checked in
  # full, as are those it did not read as finite numbers.
  odd_line <- grepl("[^-+.eE0-9 \t]", text, perl = TRUE, useBytes = TRUE)
  odd_token <- !is.finite(values) | odd_line[line_of]
  if (any(odd_token)) {
    odd_token[odd_token] <- !is_plain_number(tokens[odd_token]) | !is.finite(values[odd_token])
  }
  bad_line <- count == 0
  bad_line[line_of[odd_token]] <- TRUE
  if (any(bad_line)) {
    i <- which(bad_line)[1]
    shown <- tokens[line_of == i & odd_token]
    fail(at[i], what, if (length(shown)) {
      sprintf("\"%s\" is not a plain finite decimal number (such as 12 or 0.25)", shown[1])
    })
  }
  list(values = values, count = count)
}

# The fast way for parse_number_lines(): lines holding only digits, signs,
# points, exponents and blanks, read by scan() and count.fields() without
# making a string of each number. NULL when anything is not as expected:
# parse_number_lines() then finds the line and says what is wrong.
scan_number_lines <- function(text, tab) {
  if (!length(text) || any(grepl("[^-+.eE0-9 \t]", text, perl = TRUE, useBytes = TRUE))) {
    return(NULL)
  }
  sep <- if (tab) "\t" else ""
  tryCatch({
    con <- textConnection(text)
    on.exit(close(con))
    count <- utils::count.fields(con, sep = sep, quote = "", comment.char = "",
                                 blank.lines.skip = FALSE)
    values <- scan(text = text, what = double(), sep = sep, quote = "", comment.char = "",
                   na.strings = character(0), quiet = TRUE, blank.lines.skip = FALSE)
    if (length(count) != length(text) || anyNA(count) || any(count == 0) ||
        sum(count) != length(values) || !all(is.finite(values))) {
      return(NULL)
    }
    list(values = values, count = as.integer(count))
  }, error = function(e) NULL, warning = function(w) NULL)
}
