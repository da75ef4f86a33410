# The window rule of scoreSequence() mirrored in R: which frames a sequence
# offers a matrix, so that sequences too short for it are found before any
# scoring, and so that p-values know how many frames were searched.

wrap32 <- function(x) ((x + 2^31) %% 2^32) - 2^31

# TRUE where a sequence of `len` bytes has a frame to score for a matrix of
# `nrow` rows: its window is not empty, or with a pinned row, the one frame
# lies inside it. The window is the one scoreSequence() derives, in the same
# 32-bit arithmetic. Missing sequences (NA length) have none.
frame_fits <- function(len, nrow, anchor, row) {
  frames <- frames_searched(len, nrow, anchor, row)
  !is.na(frames) & frames > 0
}

# How many frames the window holds (0 when it is empty, NA for a missing
# sequence).
frames_searched <- function(len, nrow, anchor, row) {
  if (!is.na(row)) {
    start <- anchor - (row - 1)
    return(as.numeric(start >= 0 & start + nrow <= len))
  }
  lower <- max(0, wrap32(anchor + 1 - nrow))
  last <- len - nrow
  upper <- if (anchor == 0) last else pmin(wrap32(len - 1 - anchor), last)
  pmax(0, upper - lower + 1)
}

# first to last, empty when last < first.
span <- function(first, last) if (last < first) integer(0) else seq.int(first, last)

# The frame of `nrow` bytes from 0-based offset `start` (one for all, or one
# per sequence) of each sequence, counted in bytes whatever the encoding, each
# keeping its string's mark. `len` holds the byte lengths of `text`, where known.
cut_frames <- function(text, start, nrow, len = nchar(text, type = "bytes")) {
  if (!length(text) || (all(start == 0) && isTRUE(all(len == nrow)))) {
    return(text)
  }
  marks <- Encoding(text)
  Encoding(text) <- "bytes"
  frames <- substring(text, start + 1, start + nrow)
  Encoding(frames) <- marks
  frames
}

# --- the window arguments of a library run --------------------------------------

check_anchor <- function(anchor, call) {
  as.integer(check_count(anchor, "anchor", call, note = "0 searches every frame"))
}

# Row of each matrix that the anchor is pinned to, or NA where it is not.
check_anchor_row <- function(anchorRow, mats, names, call) {
  if (is.null(anchorRow)) return(rep(NA_integer_, length(mats)))
  if (!is.numeric(anchorRow) || anyNA(anchorRow) || any(!is.finite(anchorRow)) ||
      any(anchorRow != round(anchorRow))) {
    abort("`anchorRow` must be whole numbers: the matrix row the anchor is pinned to.", call)
  }
  rows <- as.double(per_matrix(anchorRow, "anchorRow", names, call))
  for (k in seq_along(mats)) {
    if (rows[k] < 1 || rows[k] > nrow(mats[[k]])) {
      abort(sprintf("`anchorRow` is %s for %s, which has %d rows.", format(rows[k]),
                    matrix_label(k, names[k]), nrow(mats[[k]])), call)
    }
  }
  as.integer(rows)
}

# Fails on the first missing sequence, then on the first sequence too short for
# a matrix, taking the matrices in list order.
check_lengths <- function(sq, lib, anchor, rows, call) {
  # A set read lazily holds no missing sequence.
  if (!is.null(sq$text)) {
    check_no_missing(sq$text, "seqs", "drop it, or pass tooShort = \"NA\" for a row of NAs.",
                     call, ids = sq$ids, class = "qorvan_too_short")
  }
  if (!length(sq$len)) return(invisible())
  nrows <- vapply(lib, nrow, integer(1))
  key <- paste(nrows, rows)
  for (u in unique(key)) {
    k <- match(u, key)
    fits <- frame_fits(sq$len, nrows[k], anchor, rows[k])
    if (all(fits)) next
    i <- which(!fits)[1]
    why <- if (!is.na(rows[k])) {
      sprintf("it cannot hold the frame that puts offset %d at row %d", anchor, rows[k])
    } else if (sq$len[i] < nrows[k]) {
      "it is shorter than the matrix"
    } else {
      sprintf("no frame lies in its window for anchor %d", anchor)
    }
    abort(sprintf("%s is too short for %s: %s. Pass tooShort = \"NA\" for a row of NAs instead.",
                  seq_label(i, sq$ids[i], sq$len[i]), matrix_label(k, names(lib)[k], nrows[k]),
                  why), call, class = "qorvan_too_short")
  }
}
