# Figures: sequence logos of score matrices and of the frames that fit them.

#' Sequence logo of a matrix, or of the frames that fit it
#'
#' Draws, through ggseqlogo, a motif in bits, as letter probabilities or as
#' the weights of its score matrix, or the letters of the best frames of a
#' [scoreMatrices()] result, for peptides and DNA alike.
#'
#' * A score matrix made of counts or probabilities, as [readMotifs()] and
#'   [asScoreMatrix()] make them (they keep those as the attributes
#'   `counts`, or `probabilities` and `sites`): in bits by default, or as
#'   probabilities, from the counts or probabilities it keeps; or its
#'   weights with `method = "weights"`.
#' * A score matrix of weights only (positions x letters, as
#'   [scoreMatrices()] takes it): each position stacks its letters by
#'   weight, positive weights above the axis and negative ones below
#'   (ggseqlogo's `method = "custom"`). Bits and probabilities cannot be
#'   drawn from weights, and are refused.
#' * A [scoreMatrices()] result for one matrix (a long table whose rows all
#'   belong to one matrix; subset a larger one first, as in
#'   `scores[scores$matrix == "CK2", ]`): the logo of the rows' best frames
#'   (`seq`), in bits by default. Rows without a frame (`NA`) are left out.
#'   A character vector or `XStringSet` of equal-width sequences, such as the
#'   windows of [phosphoSites()], is drawn the same way.
#'
#' @section Bits:
#' The height of a position is its information content, `log2(K) - (H + e)`
#' bits, at least 0, where `K` is the number of letters (the matrix's
#' columns: 4 for DNA), `H = -sum(p * log2(p))` the entropy of the
#' position's letter probabilities `p` and `e` the small-sample correction
#' of Schneider et al. (1986), `e = (K - 1) / (2 * log(2) * n)`, for a
#' position of `n` sites: its total count, or the `sites` that probabilities
#' stand for. Each letter's share of the height is its probability. This is
#' the correction ggseqlogo applies to frames; `smallSampleCorrection =
#' FALSE` leaves it out (`e = 0`), the plain information content.
#' A position without counts is empty. Bits are information relative to
#' equal letter chances, whatever background the matrix was scored with.
#'
#' @section Frames:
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
#' @param method `"bits"`, `"probability"` or `"weights"` (`"custom"` is the
#'   same as `"weights"`). By default (or `NULL`) `"bits"` for frames and for
#'   a matrix made of counts or probabilities, `"weights"` for a matrix of
#'   weights only; frames are drawn in `"bits"` or `"probability"`.
#' @param labels `NULL` (default), or one label per position for the x axis.
#'   By default a matrix's row names, if it has any, else `1`, `2`, ...
#' @param smallSampleCorrection Logical, default `TRUE`: whether the bits of
#'   a matrix's counts or probabilities are lowered by the small-sample
#'   correction (see Bits). Frames in bits are always corrected, as ggseqlogo
#'   draws them; `FALSE` is refused for them.
#' @param ... Passed to [ggseqlogo::ggseqlogo()], such as `seq_type = "aa"`
#'   or `col_scheme`.
#' @return A ggplot object; print it to draw it.
#' @references Schneider TD, Stormo GD, Gold L, Ehrenfeucht A (1986).
#'   Information content of binding sites on nucleotide sequences. *Journal of
#'   Molecular Biology* 188, 415-431.
#' @seealso [phosphoSites()], [scoreMatrices()], [readMotifs()].
#' @export
#' @examples
#' if (requireNamespace("ggseqlogo", quietly = TRUE)) {
#'   path <- system.file("extdata", "motifs.jaspar", package = "QORVAN")
#'   tbp <- readMotifs(path)[["MA0108.2"]]
#'   print(plotLogo(tbp))
#'   print(plotLogo(tbp, method = "probability"))
#'   print(plotLogo(tbp, method = "weights"))
#'   acgt <- c("A", "C", "G", "T")
#'   tata <- matrix(c(-1, -1, -1, 2,  2, -1, -1, -1,  -1, -1, -1, 2,  2, -1, -1, 0.5),
#'                  4, 4, byrow = TRUE, dimnames = list(NULL, acgt))
#'   print(plotLogo(tata))
#'   seqs <- c("GCGCTATAAAGGC", "GGTATAGCC", "TATTTAC", "CCTAAAATT")
#'   best <- scoreMatrices(list(tata = tata), seqs)
#'   print(plotLogo(best))
#' }
plotLogo <- function(x, method = c("bits", "probability", "weights"), labels = NULL,
                     smallSampleCorrection = TRUE, ...) {
  plot_logo(x, method, labels, smallSampleCorrection, ..., call = sys.call())
}

logo_methods <- c("bits", "probability", "weights")

plot_logo <- function(x, method, labels, correction, ..., call) {
  if (!requireNamespace("ggseqlogo", quietly = TRUE) ||
      !requireNamespace("ggplot2", quietly = TRUE)) {
    abort("plotLogo() needs the ggseqlogo package (and ggplot2): install.packages(\"ggseqlogo\"), or on Debian apt-get install r-cran-ggseqlogo.",
          call)
  }
  correction <- check_flag(correction, "smallSampleCorrection", call)
  by_default <- is.null(method) || identical(method, logo_methods)
  if (is.data.frame(x) && !"seq" %in% names(x)) {
    x <- prepare_matrix(x, 1L, "x", FALSE, FALSE, call, what = "`x`")
  }
  if (is.matrix(x)) {
    # What the weights were made of, read before prepare_matrix() drops it.
    source <- logo_source(x, call)
    m <- prepare_matrix(x, 1L, "x", FALSE, FALSE, call, what = "`x`")
    method <- if (by_default) {
      if (is.null(source)) "weights" else "bits"
    } else {
      check_choice(method, "method", c(logo_methods, "custom"), call)
    }
    labels <- logo_labels(labels, rownames(m), nrow(m), call)
    if (method %in% c("bits", "probability")) {
      if (is.null(source)) {
        abort(sprintf("`method` is \"%s\", but `x` is a matrix of weights only: %s are drawn from the counts or probabilities of a motif, and `x` carries neither (no attribute \"counts\" or \"probabilities\"). Use method = \"weights\", or make `x` with readMotifs() or asScoreMatrix() from counts or probabilities, which keep them.",
                      method, if (method == "bits") "bits" else "probabilities"), call)
      }
      if (nrow(source$values) != nrow(m)) {
        abort(sprintf("`x` has %d positions, but its attribute \"%s\" has %d: they are not what `x` was made of. Use method = \"weights\".",
                      nrow(m), source$kind, nrow(source$values)), call)
      }
      heights <- logo_heights(source, method, correction)
      y_label <- if (method == "bits") "Bits" else "Probability"
      if (all(heights == 0)) return(empty_logo(labels, y_label))
      top <- if (method == "bits") log2(nrow(heights)) else 1
      return(logo_plot(heights, "custom", labels, rownames(heights), ..., call = call) +
               ggplot2::ylab(y_label) + ggplot2::expand_limits(y = c(0, top)))
    }
    weights <- t(m)
    if (!any(is.finite(weights))) {
      abort(sprintf("`x` (%d position%s x %d letter%s) has no finite weight to draw: every weight is NaN, Inf or -Inf.",
                    nrow(m), if (nrow(m) == 1) "" else "s", ncol(m),
                    if (ncol(m) == 1) "" else "s"), call)
    }
    weights[!is.finite(weights)] <- 0
    # ggseqlogo draws no logo without a weight: an all-zero matrix is an
    # empty one.
    if (all(weights == 0)) return(empty_logo(labels, "weight"))
    return(logo_plot(weights, "custom", labels, rownames(weights), ..., call = call) + ggplot2::ylab("weight"))
  }
  frames <- logo_frames(x, call)
  method <- if (by_default) "bits" else check_choice(method, "method", c("bits", "probability"), call)
  if (!correction) {
    abort("`smallSampleCorrection = FALSE` applies to the counts or probabilities of a matrix: frames in bits are drawn by ggseqlogo, which corrects them. Count the frames into a letters x positions matrix and pass it through asScoreMatrix(type = \"counts\") to draw them without it.",
          call)
  }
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

# The counts or probabilities a score matrix keeps (asScoreMatrix.R), checked:
# list(kind, values = positions x letters, sites = one per position), or
# NULL for a matrix of weights only.
logo_source <- function(x, call) {
  kind <- c("counts", "probabilities")[!vapply(c("counts", "probabilities"), function(a) {
    is.null(attr(x, a, exact = TRUE))
  }, logical(1))]
  if (!length(kind)) return(NULL)
  kind <- kind[1]
  values <- attr(x, kind, exact = TRUE)
  if (!is.matrix(values) || !is.numeric(values) || !length(values) ||
      is.null(colnames(values)) || !all(is_single_letter(colnames(values))) ||
      anyDuplicated(colnames(values)) || any(!is.finite(values) | values < 0)) {
    abort(sprintf("The attribute \"%s\" of `x` must be a positions x letters matrix of %s, 0 or more, with its letters as column names, as asScoreMatrix() keeps it.",
                  kind, kind), call)
  }
  totals <- rowSums(values)
  sites <- if (kind == "counts") totals else {
    n <- attr(x, "sites", exact = TRUE)
    if (!is_single_number(n) || !is.finite(n) || n <= 0) {
      abort("The attribute \"sites\" of `x`, the number of sites its probabilities stand for, must be a single number above 0.",
            call)
    }
    rep(as.double(n), nrow(values))
  }
  list(kind = kind, values = values, sites = sites)
}

# The letters x positions heights of a logo of `source` (logo_source()):
# each letter's probability, times the position's information content in
# bits (see the Bits section of plotLogo()) for method = "bits". A position
# without counts is 0 throughout.
logo_heights <- function(source, method, correction) {
  values <- source$values
  totals <- rowSums(values)
  p <- values / ifelse(totals > 0, totals, 1)
  if (method == "bits") {
    k <- ncol(values)
    entropy <- -rowSums(ifelse(p > 0, p * log2(p), 0))
    e <- if (correction) (k - 1) / (2 * log(2) * source$sites) else 0
    p <- p * pmax(log2(k) - (entropy + e), 0)
  }
  p[totals == 0, ] <- 0
  t(p)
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
