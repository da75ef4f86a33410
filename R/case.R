#' Upper and lower case
#'
#' How every function of the package treats the case of letters, in the
#' sequences, in the column labels of the matrices and in the names of a
#' background. Case is that of the ASCII letters `A` to `Z` and `a` to `z`
#' only: any other byte is a letter of its own, whatever the locale.
#'
#' @section `ignoreCase`:
#' `ignoreCase` means the same in every function that takes it:
#' * `ignoreCase = FALSE`: case is kept. `a` and `A` are two letters: a
#'   lowercase letter of a sequence scores by the columns labelled with it
#'   and adds 0 where there is none (the unscored-letter warning then names
#'   it), and a background gives each case its own chance.
#' * `ignoreCase = TRUE`: case does not matter. A letter scores the same in
#'   either case, by the columns labelled with it in either case; columns
#'   labelled `A` and `a` both score both (their weights add up, which
#'   `allowSharedLetters = TRUE` must allow, unless one is an exact copy of
#'   the other, as [asScoreMatrix()] makes them); a background's chances of
#'   `a` and `A` are added up under `A`, so a background in either case, or
#'   in both, serves.
#'
#' The defaults differ by what the function is for: [scoreMatrices()],
#' [scoreReference()], [scoreDistribution()], [letterBackground()],
#' [asScoreMatrix()] and [readMotifs()] keep case by default, as
#' [scoreSequence()] does; [findHits()], [motifMatrix()] and
#' [motifEnrichment()] ignore it by default, as a genome's lowercase letters
#' mark repeats (soft-masking), not other letters. The same arguments give
#' the same scores, p-values and hits through every function.
#'
#' @section Leaving out lowercase letters:
#' `findHits(maskLowercase = TRUE)` leaves out every frame that touches a
#' lowercase letter, and scores the others with case ignored (it then needs
#' `ignoreCase` left at its default).
#'
#' @section What is shown:
#' [scoreMatrices()] returns each best frame (`seq`) as the sequence holds
#' it; [findHits()] returns `frame` as it was scored, in uppercase where case
#' is ignored. [asScoreMatrix()] and [readMotifs()] with `ignoreCase = TRUE`
#' return each matrix with a copy of every column under its label's other
#' case.
#' @name case
#' @aliases ignoreCase
NULL

# The case rule in one place. A door turns its arguments into a case mode
# once (case_mode()); the matrices, the backgrounds and the text are then
# read through the functions below, whatever the door:
# * "keep": case is kept, in the text, the labels and the backgrounds;
# * "fold": a letter scores the same in either case;
# * "mask": as "fold" for the frames scored, and every frame touching a
#   lowercase letter is left out (findHits() only).
# A folded library comes in one of two forms that score alike, bit for bit:
# "both" has a column under each case of each label and reads the text as it
# is; "upper" has uppercase labels only and reads the text folded to
# uppercase (fold_lowercase()).

# The case mode of a door's `ignoreCase` and `maskLowercase` (FALSE where the
# door has none). `ignore_given`: whether `ignoreCase` was passed, so that a
# door whose ignoreCase defaults to TRUE can still mask.
case_mode <- function(ignore_case, call, mask_lowercase = FALSE, ignore_given = TRUE) {
  ignore_case <- check_flag(ignore_case, "ignoreCase", call)
  mask_lowercase <- check_flag(mask_lowercase, "maskLowercase", call)
  if (mask_lowercase) {
    if (ignore_case && ignore_given) {
      abort("Pass `ignoreCase = TRUE` or `maskLowercase = TRUE`, not both: the first scores a lowercase letter as its uppercase one, the second leaves out every frame that touches one.",
            call)
    }
    return("mask")
  }
  if (ignore_case) "fold" else "keep"
}

# The hint of a message about a letter given in the other case.
case_hint <- "ignoreCase = TRUE adds up the chances of a letter's two cases (see ?case)"

# The ASCII letters of `x` in lowercase.
lower_case <- function(x) change_ascii(x, ascii_upper, ascii_lower)

# Whether the mode scores a letter the same in either case.
folds_case <- function(mode) mode %in% c("fold", "mask")

# --- matrices -------------------------------------------------------------------

# A checked matrix (prepare_matrix()) as the case mode scores it, in the
# given form ("both" or "upper"); under "keep", as it is. `what` names the
# matrix in messages.
case_matrix <- function(m, mode, what, allow_shared, call, form = "both") {
  if (!folds_case(mode)) return(m)
  labels <- colnames(m)
  first <- label_letters(labels)
  copies <- case_copies(m, first)
  if (form == "both" && both_cases_present(first, copies)) return(m)
  if (length(copies)) {
    keep <- !first %in% copies
    m <- m[, keep, drop = FALSE]
    labels <- labels[keep]
    first <- first[keep]
  }
  upper <- upper_case(first)
  # Two cases of one letter left: their columns now score the same letter.
  met <- unique(upper[upper != first & upper %in% first])
  if (length(met)) {
    if (!allow_shared) {
      both <- labels[upper == met[1]]
      abort(sprintf("%s has columns %s: %s scores a lowercase letter as its uppercase one, so their weights would add up. Pass allowSharedLetters = TRUE if that is meant.",
                    what, paste0("\"", show_text(both), "\"", collapse = " and "),
                    if (mode == "mask") "maskLowercase = TRUE" else "ignoreCase = TRUE"), call)
    }
    colnames(m) <- upper_case(labels)
    return(if (form == "both") add_other_case(m, what, call) else m)
  }
  if (form == "upper") {
    colnames(m) <- upper_case(labels)
    return(m)
  }
  add_other_case(m, what, call)
}

# Whether every cased letter of a matrix has its other case as an exact copy
# (and there is at least one): the matrix already scores both cases alike.
both_cases_present <- function(first, copies) {
  cased <- unique(first[swap_case(first) != first])
  length(copies) > 0 && all(cased %in% copies | swap_case(cased) %in% copies)
}

# Each matrix of a checked library, as case_matrix() makes it.
case_library <- function(lib, mode, allow_shared, call, form = "both") {
  if (!folds_case(mode)) return(lib)
  stats::setNames(lapply(seq_along(lib), function(k) {
    case_matrix(lib[[k]], mode, matrix_label(k, names(lib)[k]), allow_shared, call, form)
  }), names(lib))
}

# Copies every column whose label has another case under that case, so that
# lowercase letters score as uppercase ones (and the reverse). Only ASCII
# letters have a case: a byte of another alphabet keeps its single byte.
add_other_case <- function(x, what, call) {
  labels <- colnames(x)
  swapped <- swap_case(labels)
  has_case <- swapped != labels
  clash <- intersect(swapped[has_case], labels)
  if (length(clash)) {
    abort(sprintf("%s already has columns for both %s and \"%s\": ignoreCase = TRUE would score them twice.",
                  what, sprintf("\"%s\"", show_text(labels[match(clash[1], swapped)])),
                  show_text(clash[1])), call)
  }
  copies <- x[, has_case, drop = FALSE]
  colnames(copies) <- swapped[has_case]
  cbind(x, copies)
}

# The letters of matrix `m` that are case copies: a label whose other case
# labels earlier columns with the very same weights, as ignoreCase = TRUE
# adds them. They score as their other case does, so a background may leave
# them out.
case_copies <- function(m, first) {
  ascii <- c(LETTERS, letters)
  other_case <- c(letters, LETTERS)
  copies <- character(0)
  for (l in intersect(unique(first), ascii)) {
    other <- other_case[match(l, ascii)]
    if (!other %in% first || other %in% copies) next
    own_cols <- which(first == l)
    other_cols <- which(first == other)
    if (length(own_cols) != length(other_cols) || own_cols[1] < other_cols[1]) next
    if (identical(unname(m[, own_cols, drop = FALSE]) * 1,
                  unname(m[, other_cols, drop = FALSE]) * 1)) {
      copies <- c(copies, l)
    }
  }
  copies
}

# The matrix that leaves out every frame touching a lowercase letter: a
# column of -Inf for each lowercase ASCII letter, so that such a frame scores
# -Inf, which no cut keeps.
mask_lowercase_columns <- function(m) {
  mask <- base::matrix(-Inf, nrow(m), 26, dimnames = list(NULL, letters))
  cbind(m[, !colnames(m) %in% letters, drop = FALSE], mask)
}

# --- backgrounds ------------------------------------------------------------------

# A background as the case mode reads it: under a folding mode, the chances
# of a letter background's lowercase letters added to their uppercase ones.
# Anything else is returned as it is, for the background checks to judge.
case_background <- function(background, mode) {
  if (!folds_case(mode)) return(background)
  if (inherits(background, "qorvan_background")) {
    if (identical(background$kind, "letters")) {
      background$chances <- fold_chances(background$chances)
    }
    return(background)
  }
  if (is.null(background) || !is.numeric(background) || is.object(background) ||
      is.null(names(background)) || anyNA(names(background))) {
    return(background)
  }
  fold_chances(background)
}

# Letter chances with those of each lowercase ASCII letter added to its
# uppercase one's, in the order of first appearance.
fold_chances <- function(chances) {
  upper <- upper_case(names(chances))
  if (identical(upper, names(chances))) return(chances)
  first <- unique(upper)
  stats::setNames(vapply(first, function(l) sum(chances[upper == l]), numeric(1)), first)
}

# --- text --------------------------------------------------------------------

# Case is that of the ASCII letters only: a byte of another alphabet is a
# letter of its own and keeps its case, whatever the locale, so that these
# never fail on text that is not valid in the session's encoding.
ascii_upper <- paste(LETTERS, collapse = "")
ascii_lower <- paste(letters, collapse = "")

# Each ASCII letter of `x` in the other case (A becomes a, a becomes A).
swap_case <- function(x) {
  change_ascii(x, paste0(ascii_upper, ascii_lower), paste0(ascii_lower, ascii_upper))
}

# The ASCII letters of `x` in uppercase.
upper_case <- function(x) change_ascii(x, ascii_lower, ascii_upper)

# chartr() on the strings that are ASCII throughout; the others keep their
# bytes, apart from their ASCII letters, which are changed byte by byte.
change_ascii <- function(x, old, new) {
  if (!is.character(x)) x <- as.character(x)
  out <- x
  # Only the strings that hold a letter to change are changed.
  at <- which(grepl(sprintf("[%s]", old), x, perl = TRUE, useBytes = TRUE))
  if (!length(at)) return(out)
  x <- x[at]
  wide <- has_wide_bytes(x)
  out[at[!wide]] <- chartr(old, new, x[!wide])
  if (any(wide)) {
    table <- as.raw(0:255)
    table[as.integer(charToRaw(old)) + 1L] <- charToRaw(new)
    out[at[wide]] <- vapply(x[wide], function(s) {
      changed <- rawToChar(table[as.integer(charToRaw(s)) + 1L])
      Encoding(changed) <- Encoding(s)
      changed
    }, character(1), USE.NAMES = FALSE)
  }
  out
}

# The texts with every lowercase ASCII letter made uppercase, byte by byte,
# each keeping its encoding mark: Biostrings' chartr() for ASCII texts of
# 2^16 bytes or more, base chartr() below, a byte table for the others.
fold_lowercase <- function(text) {
  has_lower <- which(grepl("[a-z]", text, perl = TRUE, useBytes = TRUE))
  if (!length(has_lower)) return(text)
  ascii <- !has_wide_bytes(text[has_lower])
  fast <- has_lower[ascii]
  if (length(fast)) {
    text[fast] <- if (has_biostrings() && sum(nchar(text[fast], type = "bytes")) >= 2^16) {
      as.character(Biostrings::chartr(ascii_lower, ascii_upper,
                                      Biostrings::BStringSet(text[fast])), use.names = FALSE)
    } else {
      chartr(ascii_lower, ascii_upper, text[fast])
    }
  }
  wide <- has_lower[!ascii]
  if (length(wide)) text[wide] <- change_ascii(text[wide], ascii_lower, ascii_upper)
  text
}

# Whether an input keeps the case of its letters: the DNA and RNA string sets
# of Biostrings and a BSgenome hold uppercase letters only.
keeps_case <- function(seqs) {
  !methods::is(seqs, "BSgenome") &&
    !inherits(seqs, c("DNAStringSet", "RNAStringSet", "DNAString", "RNAString"))
}

# Where a frame touches a lowercase letter: TRUE for each frame text given.
touches_lowercase <- function(frame) grepl("[a-z]", frame, perl = TRUE, useBytes = TRUE)

# The frames of a task's pieces that `n`-row frames starting in the owned
# part (`own` starts) would have touching a lowercase letter, per piece: the
# frames left out under maskLowercase.
lowercase_frames <- function(text, own, n) {
  runs <- gregexpr("[a-z]+", text, perl = TRUE, useBytes = TRUE)
  starts <- pmin(own, nchar(text, type = "bytes") - n + 1)
  vapply(seq_along(text), function(i) {
    a <- as.numeric(runs[[i]]) - 1
    if (starts[i] <= 0 || a[1] < 0) return(0)
    b <- a + attr(runs[[i]], "match.length") - 1
    # Starts s with s <= b and s + n - 1 >= a, inside 0 .. starts - 1; the
    # runs are sorted, so are both ends.
    from <- pmax(0, a - n + 1)
    to <- pmin(b, starts[i] - 1)
    reach <- c(-1, cummax(to)[-length(to)])
    sum(pmax(0, to - pmax(from, reach + 1) + 1))
  }, numeric(1))
}
