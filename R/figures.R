# Figures: sequence logos of score matrices and of the frames that fit them.

#' Sequence logo of a matrix, or of the frames that fit it
#'
#' Draws, through ggseqlogo, either the weights of a score matrix or the
#' letters of the best frames of a [scoreMatrices()] result, for peptides and
#' DNA alike.
#'
#' * A score matrix (positions x letters, as [scoreMatrices()] takes it): each
#'   position stacks its letters by weight, positive weights above the axis
#'   and negative ones below (ggseqlogo's `method = "custom"`).
#' * A [scoreMatrices()] result for one matrix (a long table whose rows all
#'   belong to one matrix; subset a larger one first, as in
#'   `scores[scores$matrix == "CK2", ]`): the logo of the rows' best frames
#'   (`seq`), in bits by default. Rows without a frame (`NA`) are left out.
#'   A character vector or `XStringSet` of equal-width sequences, such as the
#'   windows of [phosphoSites()], is drawn the same way.
#'
#' Letters are drawn in uppercase, so that a site written in lowercase counts
#' as its residue. The padding letter `_` of [phosphoSites()] is a gap: it is
#' left out of a position's counts, and a position of padding only stays
#' empty; so does every position of a logo of padding only, or of a matrix
#' whose weights are all 0. A weight that is not finite (`NaN`, `Inf`) is
#' drawn as 0, and a matrix without any finite weight is refused. In bits,
#' frames too few for the correction of small samples (one peptide, say)
#' carry no information: ggseqlogo then draws each position 2 bits high, and
#' a warning says so. Frames must be text (UTF-8 or ASCII):
#' one holding other bytes is refused, naming it. Letters of none of the
#' alphabets ggseqlogo knows (a matrix of lowercase columns, digits) are
#' drawn as an alphabet of their own, unless `seq_type` or `namespace` say
#' otherwise; one such letter alone is refused, as ggseqlogo cannot draw it.
#'
#' @param x A score matrix (numeric, positions x letters), a data frame from
#'   [scoreMatrices()] for one matrix, or equal-width sequences (a character
#'   vector, a factor, read by its labels, or a Biostrings `XStringSet`).
#'   Frames are drawn with their ASCII letters in uppercase; other bytes stay
#'   as they are.
#' @param method `NULL` (default) for `"custom"` with a matrix and `"bits"`
#'   with frames; with frames, `"bits"` or `"probability"`.
#' @param labels `NULL` (default), or one label per position for the x axis.
#'   By default a matrix's row names, if it has any, else `1`, `2`, ...
#' @param ... Passed to [ggseqlogo::ggseqlogo()], such as `seq_type = "aa"`
#'   or `col_scheme`.
#' @return A ggplot object; print it to draw it.
#' @seealso [phosphoSites()], [scoreMatrices()].
#' @export
#' @examples
#' if (requireNamespace("ggseqlogo", quietly = TRUE)) {
#'   acgt <- c("A", "C", "G", "T")
#'   tata <- matrix(c(-1, -1, -1, 2,  2, -1, -1, -1,  -1, -1, -1, 2,  2, -1, -1, 0.5),
#'                  4, 4, byrow = TRUE, dimnames = list(NULL, acgt))
#'   print(plotLogo(tata))
#'   seqs <- c("GCGCTATAAAGGC", "GGTATAGCC", "TATTTAC", "CCTAAAATT")
#'   best <- scoreMatrices(list(tata = tata), seqs)
#'   print(plotLogo(best))
#' }
plotLogo <- function(x, method = NULL, labels = NULL, ...) {
  plot_logo(x, method, labels, ..., call = sys.call())
}

plot_logo <- function(x, method, labels, ..., call) {
  if (!requireNamespace("ggseqlogo", quietly = TRUE) ||
      !requireNamespace("ggplot2", quietly = TRUE)) {
    abort("plotLogo() needs the ggseqlogo package (and ggplot2): install.packages(\"ggseqlogo\"), or on Debian apt-get install r-cran-ggseqlogo.",
          call)
  }
  if (is.data.frame(x) && !"seq" %in% names(x)) {
    x <- prepare_matrix(x, 1L, "x", FALSE, FALSE, call, what = "`x`")
  }
  if (is.matrix(x)) {
    m <- prepare_matrix(x, 1L, "x", FALSE, FALSE, call, what = "`x`")
    method <- check_choice(method %||% "custom", "method", "custom", call)
    weights <- t(m)
    if (!any(is.finite(weights))) {
      abort(sprintf("`x` (%d position%s x %d letter%s) has no finite weight to draw: every weight is NaN, Inf or -Inf.",
                    nrow(m), if (nrow(m) == 1) "" else "s", ncol(m),
                    if (ncol(m) == 1) "" else "s"), call)
    }
    weights[!is.finite(weights)] <- 0
    labels <- logo_labels(labels, rownames(m), nrow(m), call)
    # ggseqlogo draws no logo without a weight: an all-zero matrix is an
    # empty one.
    if (all(weights == 0)) return(empty_logo(labels, "weight"))
    return(logo_plot(weights, method, labels, rownames(weights), ..., call = call) + ggplot2::ylab("weight"))
  }
  frames <- logo_frames(x, call)
  method <- check_choice(method %||% "bits", "method", c("bits", "probability"), call)
  labels <- logo_labels(labels, NULL, nchar(frames[1]), call)
  # ggseqlogo counts only the letters of its alphabet: `_` is a gap, and
  # a position of padding only stays empty; so does a logo of padding only,
  # which ggseqlogo cannot draw.
  if (!any(grepl("[^_]", frames))) {
    return(empty_logo(labels, if (method == "bits") "Bits" else "Probability"))
  }
  drawn <- setdiff(unique(unlist(strsplit(frames, ""), use.names = FALSE)), "_")
  logo_plot(frames, method, labels, drawn, ..., call = call)
}

# The frames to draw, checked: one width, letters in uppercase.
logo_frames <- function(x, call) {
  if (is.data.frame(x)) {
    if ("matrix" %in% names(x)) {
      shown <- show_text(unique(as.character(x$matrix)))
      if (length(shown) > 1) {
        abort(sprintf("`x` holds the rows of %d matrices (\"%s\", \"%s\", ...): a logo shows one; subset first, as in x[x$matrix == \"%s\", ].",
                      length(shown), shown[1], shown[2], shown[1]), call)
      }
    }
    frames <- as_text(x$seq, "x$seq", "the frames as text", call)
  } else if (!is.na(text_kind(x))) {
    frames <- as_text(x, "x", "sequences", call)
  } else {
    abort(sprintf("`x` must be a score matrix, a scoreMatrices() result for one matrix, or sequences, not %s.",
                  describe_type(x)), call)
  }
  frames <- frames[!is.na(frames)]
  if (!length(frames)) abort("`x` has no frame to draw: every `seq` is NA.", call)
  not_text <- which(!validUTF8(frames))
  if (length(not_text)) {
    abort(sprintf("Frame %d of `x` (\"%s\") is not valid text: a logo draws letters, ASCII or UTF-8.",
                  not_text[1], show_text(frames[not_text[1]])), call)
  }
  frames <- upper_case(frames)
  widths <- nchar(frames, type = "bytes")
  if (any(widths != widths[1])) {
    i <- which(widths != widths[1])[1]
    abort(sprintf("The frames of `x` must have one width: the first has %d letters, frame %d has %d.",
                  widths[1], i, widths[i]), call)
  }
  if (widths[1] == 0) abort("The frames of `x` are empty.", call)
  frames
}

logo_labels <- function(labels, default, n, call) {
  labels <- labels %||% default %||% as.character(seq_len(n))
  if (length(labels) != n) {
    abort(sprintf("`labels` must hold one label per position (%d), not %d.", n, length(labels)),
          call)
  }
  as.character(labels)
}

# A logo with nothing to draw: the axes of `labels`, empty.
empty_logo <- function(labels, y_label) {
  ggplot2::ggplot() + ggplot2::expand_limits(x = seq_along(labels), y = c(0, 1)) +
    ggseqlogo::theme_logo() + logo_x_scale(labels) +
    ggplot2::xlab(NULL) + ggplot2::ylab(y_label)
}

logo_x_scale <- function(labels) {
  ggplot2::scale_x_continuous(breaks = seq_along(labels), labels = labels,
                              expand = ggplot2::expansion(add = 0.5))
}

# The letters ggseqlogo tells an alphabet from (amino acids, DNA and RNA):
# when `drawn` holds none of them (lowercase letters only, say, or digits)
# and the caller names no alphabet, the letters themselves are its alphabet.
guessable_letters <- LETTERS[!LETTERS %in% c("B", "J", "O", "X", "Z")]

# The ggseqlogo figure of a letters x positions matrix of weights, or of
# frames, with the positions labelled. `drawn` holds the letters drawn.
logo_plot <- function(data, method, labels, drawn, ..., call) {
  given <- names(list(...))
  if (!any(drawn %in% guessable_letters) && !any(c("seq_type", "namespace") %in% given)) {
    # ggseqlogo fails on an alphabet of one letter.
    if (length(drawn) == 1) {
      abort(sprintf("`x` draws the letter \"%s\" only, of no alphabet ggseqlogo knows: name one, as in seq_type = \"other\", namespace = c(\"%s\", ...).",
                    show_text(drawn), show_text(drawn)), call)
    }
    return(logo_plot(data, method, labels, drawn, seq_type = "other", namespace = drawn, ...,
                     call = call))
  }
  # ggseqlogo 0.1 still calls guides(fill = FALSE), which ggplot2 >= 3.3.4
  # deprecates: that notice is about ggseqlogo, not about the caller's code.
  # In bits, frames too few for their alphabet's small-sample correction have
  # no information at any position, and ggseqlogo then draws every position
  # 2 bits high: that is said in the package's words instead of ggseqlogo's.
  plot <- withCallingHandlers(
    ggseqlogo::ggseqlogo(data, method = method, ...),
    lifecycle_warning_deprecated = function(w) invokeRestart("muffleWarning"),
    warning = function(w) {
      if (method == "bits" && grepl("zero information content", conditionMessage(w),
                                    fixed = TRUE)) {
        warn(sprintf("%s of `x` %s no information at any position (in bits, after the correction for few frames): the logo draws each position 2 bits high. Use method = \"probability\" for the letters' shares.",
                     if (length(data) == 1) "The one frame" else
                       sprintf("The %s frames", format_count(length(data))),
                     if (length(data) == 1) "carries" else "carry"), call)
        invokeRestart("muffleWarning")
      }
    }
  )
  # ggseqlogo sets an x scale of its own; this one replaces it.
  suppressMessages(
    plot + logo_x_scale(labels) + ggplot2::xlab(NULL)
  )
}
