#' Turn a motif into a score matrix
#'
#' Turns a motif in one of the field's usual forms into the positions x letters
#' score matrix that [scoreMatrices()] takes. A list of motifs becomes a named
#' list.
#'
#' * A count or probability matrix in the letters x positions layout of
#'   JASPAR, Biostrings and TFBSTools (letters as row names) becomes log2-odds
#'   scores: `log2((n + p * b) / (N + p) / b)`, with `n` the letter's count at
#'   the position, `N` the position's total, `p` the pseudocount and `b` the
#'   letter's background probability. A matrix with letters as column names is
#'   taken as positions x letters.
#' * A probability matrix (every position sums to 1) stands for `sites` sites:
#'   its values are multiplied by `sites` first.
#' * Any other matrix (values below 0, or positions with different totals) is
#'   taken as weights, such as a Biostrings `PWM()` result: it is transposed
#'   and its values are kept.
#' * TFBSTools `PFMatrix` and `PWMatrix` objects, and `PFMatrixList` and
#'   `PWMatrixList`, are taken the same way; a `PFMatrix` brings its own
#'   background unless `background` is given.
#'
#' The defaults follow TFBSTools' `toPWM()`: pseudocount 0.8 and a uniform
#' background over the matrix's letters. Biostrings' `PWM()` differs: it
#' spreads a prior and rescales the scores. `sites = 20` for probabilities
#' without a site count is this package's choice; give the true number where
#' it is known (MEME files carry it as `nsites`).
#'
#' @param x A matrix, a TFBSTools matrix or matrix list, or a list of them.
#' @param pseudocount Number, default `0.8`: `p` above.
#' @param background `NULL` (default) for a uniform background (a `PFMatrix`'s
#'   own), or a named vector of letter probabilities such as
#'   [letterBackground()] gives.
#' @param sites Number, default `20`: how many sites a probability matrix
#'   stands for.
#' @param type `"auto"` (default) tells counts, probabilities and weights
#'   apart as above; `"counts"` or `"weights"` says which.
#' @param ignoreCase Logical, default `FALSE`: add lowercase copies of the
#'   columns, as in [scoreMatrices()].
#' @return A positions x letters numeric matrix, or a named list of them.
#' @export
#' @examples
#' counts <- rbind(A = c(4, 19, 0, 0, 0, 0), C = c(16, 0, 20, 0, 0, 0),
#'                 G = c(0, 1, 0, 20, 0, 20), T = c(0, 0, 0, 0, 20, 0))
#' round(asScoreMatrix(counts), 2)
#' if (requireNamespace("Biostrings", quietly = TRUE)) {
#'   sites <- Biostrings::DNAStringSet(c("TATAAA", "TATAAT", "TATATA", "CATAAA"))
#'   asScoreMatrix(Biostrings::PWM(sites))
#' }
asScoreMatrix <- function(x, pseudocount = 0.8, background = NULL, sites = 20,
                          type = c("auto", "counts", "weights"), ignoreCase = FALSE) {
  call <- sys.call()
  type <- check_choice(type, "type", c("auto", "counts", "weights"), call)
  ignoreCase <- check_flag(ignoreCase, "ignoreCase", call)
  if (!is.numeric(pseudocount) || length(pseudocount) != 1 || is.na(pseudocount) ||
      pseudocount < 0) {
    abort("`pseudocount` must be a single number, 0 or more.", call)
  }
  convert <- function(m, what) {
    motif_to_scores(m, what, pseudocount, background, sites, type, ignoreCase, call)
  }
  if (methods::is(x, "XMatrixList")) x <- as.list(x)
  if (is.list(x) && !is.data.frame(x)) {
    # Unnamed elements are named by their matrix ID, else their position.
    labels <- names(x) %||% rep("", length(x))
    unnamed <- which(is.na(labels) | labels == "")
    labels[unnamed] <- vapply(unnamed, function(i) motif_id(x[[i]]) %||% as.character(i),
                              character(1))
    out <- lapply(seq_along(x), function(i) convert(x[[i]], sprintf("`x[[%d]]`", i)))
    return(stats::setNames(out, labels))
  }
  convert(x, "`x`")
}

motif_id <- function(m) if (methods::is(m, "XMatrix")) methods::slot(m, "ID") else NULL

motif_to_scores <- function(m, what, pseudocount, background, sites, type, ignore_case,
                            call) {
  if (methods::is(m, "XMatrix")) {
    if (is.null(background) && methods::is(m, "PFMatrix")) background <- methods::slot(m, "bg")
    if (type == "auto") type <- if (methods::is(m, "PWMatrix")) "weights" else "counts"
    m <- methods::slot(m, "profileMatrix")
  }
  if (is.data.frame(m)) m <- as.matrix(m)
  if (!is.matrix(m) || !is.numeric(m)) {
    abort(sprintf("%s must be a numeric matrix or a TFBSTools matrix, not %s.", what,
                  describe_type(m)), call)
  }
  if (!is.null(rownames(m)) && all(is_single_letter(rownames(m)))) {
    m <- t(m)
  } else if (is.null(colnames(m)) || !all(is_single_letter(colnames(m)))) {
    abort(sprintf("%s needs its letters as row names (letters x positions) or column names.",
                  what), call)
  }
  rownames(m) <- NULL
  if (type == "auto") {
    totals <- rowSums(m)
    counts <- !anyNA(m) && all(m >= 0) &&
      all(abs(totals - totals[1]) <= 1e-6 * max(1, totals[1]))
    type <- if (counts) "counts" else "weights"
  }
  if (type == "counts") {
    if (anyNA(m) || any(m < 0)) abort(sprintf("%s has counts below 0 or missing.", what), call)
    totals <- rowSums(m)
    if (all(abs(totals - 1) < 1e-3)) m <- m * sites
    b <- motif_background(background, colnames(m), what, call)
    totals <- rowSums(m)
    m <- log2(sweep(sweep(m, 2, pseudocount * b, "+"), 1, totals + pseudocount, "/") /
                rep(b, each = nrow(m)))
  }
  if (ignore_case) m <- add_other_case(m, what, call)
  m
}

motif_background <- function(background, letters, what, call) {
  if (is.null(background)) return(stats::setNames(rep(1 / length(letters), length(letters)), letters))
  missing <- setdiff(letters, names(background))
  if (!is.numeric(background) || length(missing) || any(background[letters] <= 0)) {
    abort(sprintf("`background` must give every letter of %s a probability above 0%s.", what,
                  if (length(missing)) sprintf(" (no \"%s\")", missing[1]) else ""), call)
  }
  b <- background[letters]
  b / sum(b)
}

#' Read motifs from a JASPAR, MEME or HOMER file
#'
#' Reads the motifs of a file in one of the three text formats, as their
#' suites document them, and turns each into a score matrix with
#' [asScoreMatrix()]. A file that does something these readers do not know
#' is refused with an error naming the file, the line and what was expected;
#' nothing is returned then.
#'
#' * **jaspar**: a `>` header (matrix ID, then the name) and one line per
#'   letter, `A [ 4 19 0 ... ]` (the brackets may be left out), in any order;
#'   or the raw "pfm" form, four lines of counts in A, C, G, T order. The list
#'   is named by matrix ID.
#' * **meme**: the MEME minimal motif format, versions 4 and 5: an optional
#'   `ALPHABET=` line, background letter frequencies (used as the background
#'   unless `background` is given) and `MOTIF` sections with a
#'   `letter-probability matrix:`. Probabilities stand for `nsites` sites, or
#'   `sites` where `nsites` is missing. Custom alphabet blocks are refused.
#' * **homer**: a tab-separated `>` header (consensus, name, log-odds
#'   threshold, ...) and one line of A, C, G, T probabilities per position,
#'   standing for `sites` sites. The list is named by motif name (repeated
#'   names get a suffix, as by [make.unique()]); each matrix keeps HOMER's
#'   threshold as the attribute `"threshold"`.
#'
#' @param file Path of the file.
#' @param format `"jaspar"`, `"meme"` or `"homer"`.
#' @inheritParams asScoreMatrix
#' @return A named list of positions x letters score matrices.
#' @export
#' @examples
#' path <- system.file("extdata", "motifs.jaspar", package = "QORVAN")
#' motifs <- readMotifs(path, "jaspar")
#' names(motifs)
#' round(motifs[[1]], 2)
readMotifs <- function(file, format = c("jaspar", "meme", "homer"), pseudocount = 0.8,
                       background = NULL, sites = 20, ignoreCase = FALSE) {
  call <- sys.call()
  format <- check_choice(format, "format", c("jaspar", "meme", "homer"), call)
  if (!is.character(file) || length(file) != 1 || is.na(file) || !file.exists(file)) {
    abort("`file` must be the path of an existing file.", call)
  }
  lines <- readLines(file, warn = FALSE)
  fail <- function(line, expected) {
    abort(sprintf("`file` (\"%s\"), line %d: expected %s, found \"%s\".", file, line, expected,
                  if (line <= length(lines)) trimws(lines[line]) else "the end of the file"),
          call, class = "qorvan_motif_file_error")
  }
  parsed <- switch(format, jaspar = parse_jaspar(lines, file, fail),
                   meme = parse_meme(lines, fail), homer = parse_homer(lines, fail))
  if (!length(parsed$motifs)) fail(length(lines) + 1, "at least one motif")
  bg <- background %||% parsed$background
  out <- lapply(seq_along(parsed$motifs), function(i) {
    motif <- parsed$motifs[[i]]
    scores <- asScoreMatrix(motif$counts, pseudocount = pseudocount, background = bg,
                            sites = motif$sites %||% sites, type = "counts",
                            ignoreCase = ignoreCase)
    attr(scores, "threshold") <- motif$threshold
    scores
  })
  stats::setNames(out, parsed$names)
}

# Numbers of a line, or NULL when anything else is on it.
numbers_of <- function(text) {
  fields <- strsplit(trimws(text), "[[:space:]]+")[[1]]
  values <- suppressWarnings(as.numeric(fields))
  if (!length(fields) || anyNA(values)) NULL else values
}

parse_jaspar <- function(lines, file, fail) {
  content <- which(nzchar(trimws(lines)))
  if (!length(content)) return(list(motifs = list()))
  acgt <- c("A", "C", "G", "T")
  if (!startsWith(trimws(lines[content[1]]), ">")) {
    # The raw pfm form: four lines of counts in A, C, G, T order.
    if (length(content) != 4) fail(content[min(5, length(content))], "four lines of counts (A, C, G, T)")
    rows <- lapply(content, function(i) numbers_of(lines[i]) %||% fail(i, "a line of counts"))
    if (length(unique(lengths(rows))) != 1) fail(content[4], "as many counts as on the first line")
    counts <- do.call(rbind, rows)
    rownames(counts) <- acgt
    name <- sub("\\.[^.]*$", "", basename(file))
    return(list(motifs = list(list(counts = counts)), names = name))
  }
  motifs <- list()
  ids <- character(0)
  k <- 1
  while (k <= length(content)) {
    at <- content[k]
    header <- trimws(lines[at])
    if (!startsWith(header, ">")) fail(at, "a header line starting with \">\"")
    id <- strsplit(sub("^>[[:space:]]*", "", header), "[[:space:]]+")[[1]][1]
    if (is.na(id) || !nzchar(id)) fail(at, "a matrix ID after \">\"")
    if (id %in% ids) fail(at, sprintf("a new matrix ID (\"%s\" came before)", id))
    if (k + 4 > length(content)) fail(length(lines) + 1, "four letter lines (A, C, G, T)")
    rows <- list()
    for (i in content[k + seq_len(4)]) {
      m <- regmatches(lines[i], regexec("^[[:space:]]*([ACGT])[[:space:]]*\\[?([^]]*)\\]?[[:space:]]*$",
                                        lines[i]))[[1]]
      values <- if (length(m)) numbers_of(m[3])
      if (is.null(values)) fail(i, "a letter line such as \"A [ 4 19 0 ]\"")
      if (m[2] %in% names(rows)) fail(i, sprintf("each of A, C, G and T once (\"%s\" again)", m[2]))
      if (length(rows) && length(values) != length(rows[[1]])) {
        fail(i, sprintf("%d counts, as on the motif's first letter line", length(rows[[1]])))
      }
      rows[[m[2]]] <- values
    }
    motifs[[length(motifs) + 1]] <- list(counts = do.call(rbind, rows[acgt]))
    ids <- c(ids, id)
    k <- k + 5
  }
  list(motifs = motifs, names = ids)
}

parse_meme <- function(lines, fail) {
  content <- which(nzchar(trimws(lines)))
  if (!length(content) || !grepl("^MEME version [0-9]", trimws(lines[content[1]]))) {
    fail(if (length(content)) content[1] else 1, "\"MEME version 4\" (or 5) first")
  }
  alphabet <- c("A", "C", "G", "T")
  background <- NULL
  motifs <- list()
  names <- character(0)
  i <- content[1] + 1
  n <- length(lines)
  while (i <= n) {
    text <- trimws(lines[i])
    if (!nzchar(text)) {
      i <- i + 1
    } else if (startsWith(text, "ALPHABET=")) {
      alphabet <- strsplit(trimws(sub("^ALPHABET=", "", text)), "")[[1]]
      if (!length(alphabet) || !all(grepl("^[A-Za-z]$", alphabet))) {
        fail(i, "letters after \"ALPHABET=\"")
      }
      i <- i + 1
    } else if (startsWith(text, "ALPHABET")) {
      fail(i, "\"ALPHABET= <letters>\" (custom alphabet blocks are not read)")
    } else if (startsWith(text, "Background letter frequencies")) {
      pairs <- character(0)
      i <- i + 1
      while (i <= n && grepl("^[[:space:]]*([A-Za-z][[:space:]]+[0-9.eE+-]+[[:space:]]*)+$", lines[i])) {
        pairs <- c(pairs, strsplit(trimws(lines[i]), "[[:space:]]+")[[1]])
        i <- i + 1
      }
      if (!length(pairs)) fail(i, "letter and probability pairs, such as \"A 0.3 C 0.2\"")
      background <- stats::setNames(as.numeric(pairs[c(FALSE, TRUE)]), pairs[c(TRUE, FALSE)])
    } else if (startsWith(text, "MOTIF")) {
      id <- strsplit(text, "[[:space:]]+")[[1]][2]
      if (is.na(id)) fail(i, "a motif name after \"MOTIF\"")
      at <- i
      i <- i + 1
      while (i <= n && !nzchar(trimws(lines[i]))) i <- i + 1
      if (i > n || !startsWith(trimws(lines[i]), "letter-probability matrix:")) {
        fail(i, sprintf("\"letter-probability matrix:\" for motif \"%s\"", id))
      }
      keys <- parse_meme_keys(sub("^letter-probability matrix:", "", trimws(lines[i])))
      alength <- keys[["alength"]] %||% length(alphabet)
      if (alength != length(alphabet)) {
        fail(i, sprintf("alength= %d, the size of the alphabet", length(alphabet)))
      }
      width <- keys[["w"]]
      rows <- list()
      i <- i + 1
      while (i <= n && (is.null(width) || length(rows) < width)) {
        if (!nzchar(trimws(lines[i]))) {
          if (is.null(width)) break
          i <- i + 1
          next
        }
        values <- numbers_of(lines[i])
        if (is.null(values)) {
          if (is.null(width) && length(rows)) break
          fail(i, sprintf("a row of %d probabilities", alength))
        }
        if (length(values) != alength) fail(i, sprintf("a row of %d probabilities", alength))
        rows[[length(rows) + 1]] <- values
        i <- i + 1
      }
      if (!length(rows) || (!is.null(width) && length(rows) < width)) {
        fail(i, sprintf("%s rows of probabilities for motif \"%s\"",
                        if (is.null(width)) "the" else width, id))
      }
      if (id %in% names) fail(at, sprintf("a new motif name (\"%s\" came before)", id))
      probs <- do.call(rbind, rows)
      colnames(probs) <- alphabet
      motifs[[length(motifs) + 1]] <- list(counts = probs / rowSums(probs),
                                           sites = keys[["nsites"]])
      names <- c(names, id)
    } else if (startsWith(text, "log-odds matrix:")) {
      # Skipped with its rows.
      i <- i + 1
      while (i <= n && !is.null(numbers_of(lines[i]))) i <- i + 1
    } else {
      # strands:, URL and other lines carry nothing the matrices need.
      i <- i + 1
    }
  }
  if (!is.null(background)) background <- background[alphabet]
  if (anyNA(background)) background <- NULL
  list(motifs = motifs, names = names, background = background)
}

# `alength= 4 w= 10 nsites= 20 E= 0` as a named list of numbers.
parse_meme_keys <- function(text) {
  pairs <- regmatches(text, gregexpr("[A-Za-z]+=[[:space:]]*[^[:space:]]+", text))[[1]]
  keys <- sub("=.*", "", pairs)
  values <- suppressWarnings(as.numeric(sub("^[^=]*=[[:space:]]*", "", pairs)))
  stats::setNames(as.list(values), keys)
}

parse_homer <- function(lines, fail) {
  motifs <- list()
  names <- character(0)
  current <- NULL
  close_motif <- function(i) {
    if (is.null(current)) return()
    if (!length(current$rows)) fail(i, sprintf("position lines for motif \"%s\"", current$name))
    counts <- do.call(rbind, current$rows)
    colnames(counts) <- c("A", "C", "G", "T")
    motifs[[length(motifs) + 1]] <<- list(counts = counts / rowSums(counts),
                                          threshold = current$threshold)
    names <<- c(names, current$name)
  }
  for (i in seq_along(lines)) {
    text <- lines[i]
    if (!nzchar(trimws(text))) next
    if (startsWith(text, ">")) {
      close_motif(i)
      fields <- strsplit(sub("^>", "", text), "\t")[[1]]
      if (length(fields) < 3) fail(i, "a tab-separated header: consensus, name, threshold")
      threshold <- suppressWarnings(as.numeric(fields[3]))
      if (is.na(threshold)) fail(i, "a number (the log-odds threshold) in the third field")
      current <- list(name = fields[2], threshold = threshold, rows = list())
    } else {
      if (is.null(current)) fail(i, "a header line starting with \">\"")
      values <- numbers_of(text)
      if (length(values) != 4 || any(values < 0)) fail(i, "4 probabilities (A, C, G, T)")
      current$rows[[length(current$rows) + 1]] <- values
    }
  }
  close_motif(length(lines) + 1)
  list(motifs = motifs, names = make.unique(names, sep = "_"))
}
