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
