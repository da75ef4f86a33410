#' Score sequences by their best frame against a weight matrix
#'
#' For every sequence, slides a frame as long as `scoreMatrix` has rows over
#' the allowed start offsets, scores each frame by adding up the weight of the
#' letter found at each frame position, and keeps the best-scoring frame.
#'
#' @param scoreMatrix Numeric matrix (integer and logical are accepted) with
#'   one row per frame position and one column per letter. The first byte of
#'   each column name is the letter the column scores.
#' @param seqs Character vector of sequences (a factor is scored by its
#'   labels).
#' @param anchor Single integer, default `0L`. `0` searches every frame; a
#'   positive value keeps only the frames that cover 0-based offset `anchor`.
#' @param baseline Single number, default `0`: the reference score of
#'   `scoreNorm`.
#' @param seqIds Character vector of identifiers, default `names(seqs)`, or
#'   `"1"`, `"2"`, ... when `seqs` has no names.
#'
#' @return A data frame with one row per sequence and the columns `score`,
#'   `scoreNorm`, `index` (1-based start of the best frame), `seq` (the best
#'   frame) and `seqId`.
#' @export
#' @examples
#' m <- rbind(c(A = 1, C = 2, G = 3, T = 4), c(10, 20, 30, 40))
#' scoreSequence(m, c(s1 = "GATTACA"), baseline = 40)
scoreSequence <- function(scoreMatrix, seqs, anchor = 0L, baseline = 0,
                          seqIds = names(seqs)) {
  if (missing(seqIds) && is.null(seqIds)) {
    seqIds <- as.character(seq_along(seqs))
  }
  .Call(`_QORVAN_scoreSequence`, scoreMatrix, seqs, anchor, baseline, seqIds)
}
