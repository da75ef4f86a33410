#' Score sequences by their best frame against a weight matrix
#'
#' For every sequence, slides a frame as long as `scoreMatrix` has rows over
#' the allowed start offsets, scores each frame by adding up the weight of the
#' letter found at each frame position, and keeps the best-scoring frame.
#'
#' @section The matrix:
#' Rows are frame positions and columns are letters: the weight for position
#' `i` and letter `x` is `scoreMatrix[i, j]` where the name of column `j`
#' starts with `x`. Only the first byte of a column name counts, matching is
#' case-sensitive, a letter that starts no column name adds nothing, and
#' columns sharing a first letter all add their weight. A Biostrings PWM, like
#' any letters x positions motif, is the transpose of this layout: use
#' `t(pwm)`.
#'
#' @section Scoring rules:
#' A frame's score starts at 0 and adds the weights one at a time, row by row
#' and, within a row, column by column: each weight is added, in double
#' precision, to the single-precision running sum, which is then rounded to
#' the nearest single-precision value. The weights themselves are not rounded
#' first, so a re-implementation that adds single-precision weights in
#' single precision differs in the last place in many frames. The
#' best frame is the first one with the highest score: ties keep the earlier
#' frame, and frames scoring `NaN` or `-Inf` never win; when every frame does,
#' the row has `score = -Inf`, `index = 1` and `seq = ""`.
#'
#' @section The window of frames:
#' With `L` the sequence length in bytes and `N = nrow(scoreMatrix)`, frames
#' start at the 0-based offsets `lower` to `upper`:
#'
#' | `anchor` | `lower` | `upper` |
#' |---|---|---|
#' | `0` | `0` | `L - N` |
#' | `k > 0` | `max(0, k + 1 - N)` | `min(L - 1 - k, L - N)` |
#'
#' With `k >= L` the window is empty: an error. Every frame in the window
#' ends at or after offset `k`, and none starts after offset `L - 1 - k`, the
#' anchor's mirror image counted from the end. For a site-centred peptide of
#' length `2k + 1`, `anchor = k` therefore searches exactly the frames that
#' contain the centre. A longer sequence also brings frames that start after
#' the anchor and do not cover it: for `L = 21`, `N = 6` and `k = 3`, `lower`
#' is 0 and `upper` is `min(17, 15) = 15`, so all 16 frames are searched, not
#' only the 4 that cover offset 3. [scoreMatrices()] can pin the anchor to
#' one matrix row instead (`anchorRow`). A negative anchor behaves as `0`.
#'
#' @section Failures:
#' A sequence whose window is empty, such as one shorter than the matrix,
#' fails the whole batch with "upper value must be greater than lower value";
#' check `nchar(seqs, "bytes") >= nrow(scoreMatrix)` first. Arguments that
#' cannot be converted fail with Rcpp's messages, reporting the right-most bad
#' argument. Identifiers missing for some sequences raise a warning per row and
#' give `NA`. A matrix without dimnames scores nothing and warns at every
#' position and column of every frame.
#'
#' @param scoreMatrix Numeric matrix (integer and logical are accepted), one
#'   row per frame position and one named column per letter.
#' @param seqs Sequences: a character vector (a factor is scored by its
#'   labels; `NA` is read as the text `"NA"`), or a Biostrings `XStringSet`
#'   (`DNAStringSet`, `RNAStringSet`, `AAStringSet`, `BStringSet`) or single
#'   `XString`.
#' @param anchor Single integer, default `0L`. `0` searches every frame; a
#'   positive value keeps only the frames that cover 0-based offset `anchor`.
#' @param baseline Single number, default `0`: the reference score of
#'   `scoreNorm`, taken in single precision.
#' @param seqIds Character vector of identifiers, default `names(seqs)`, or
#'   `"1"`, `"2"`, ... when `seqs` has no names.
#'
#' @return A data frame with one row per sequence, in input order:
#'   * `score` (double): the best frame's score.
#'   * `scoreNorm` (double): `(2^score - 2^baseline) / 2^baseline`, how many
#'     times more than the baseline the score is worth on a base-2 scale, less
#'     one (0 when `score` equals the baseline).
#'   * `index` (integer): 1-based start of the best frame in the sequence.
#'   * `seq` (character): the best frame.
#'   * `seqId` (character): the sequence's identifier.
#' @export
#' @examples
#' m <- rbind(c(A = 1, C = 2, G = 3, T = 4), c(10, 20, 30, 40))
#' scoreSequence(m, c(s1 = "GATTACA"), baseline = 40)
#'
#' # Only the frames covering offset 3 (the middle T):
#' scoreSequence(m, c(s1 = "GATTACA"), anchor = 3L)
#'
#' # Check lengths before scoring a batch:
#' seqs <- c("GATTACA", "T")
#' scoreSequence(m, seqs[nchar(seqs, "bytes") >= nrow(m)])
#'
#' # A Biostrings PWM is letters x positions: transpose it.
#' if (requireNamespace("Biostrings", quietly = TRUE)) {
#'   sites <- Biostrings::DNAStringSet(c("TATAAA", "TATAAT", "TATATA", "CATAAA"))
#'   pwm <- Biostrings::PWM(sites)
#'   promoters <- Biostrings::DNAStringSet(c(p1 = "GCGCTATAAAGGC", p2 = "GGGCCCAAATTT"))
#'   scoreSequence(t(pwm), promoters)
#' }
scoreSequence <- function(scoreMatrix, seqs, anchor = 0L, baseline = 0,
                          seqIds = names(seqs)) {
  if (identical(text_kind(seqs), "xstring")) {
    # Keeps the set's names, which the default identifiers then pick up. Any
    # other input goes to the native routine as it is.
    seqs <- as_text(seqs, "seqs", "sequences", sys.call())
  }
  if (missing(seqIds) && is.null(seqIds)) {
    seqIds <- as.character(seq_along(seqs))
  }
  # The routine is called from this frame, so that its errors name the call
  # the user typed.
  .Call(`_QORVAN_scoreSequence`, scoreMatrix, seqs, anchor, baseline, seqIds)
}

# The routine as the rest of the package calls it, with the arguments as the
# routine takes them: with scoreSequence() above, the only calls of it.
score_sequence <- function(m, text, anchor, baseline, ids) {
  .Call(`_QORVAN_scoreSequence`, m, text, anchor, baseline, ids)
}
