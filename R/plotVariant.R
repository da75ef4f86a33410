# Figures of variants: the two alleles around a variant, each with the logo
# of the matrix over its best frame.

#' Draw what a variant does to a site
#'
#' Draws one row of a [variantEffects()] result for DNA: the REF and the ALT
#' allele's sequences around the variant, one above the other, each with the
#' logo of the matrix (its weights, as [plotLogo()] draws a matrix) over that
#' allele's best frame, read along the plus strand (a minus-strand frame shows
#' the matrix reverse-complemented), and the changed bases shaded.
#'
#' @param effects A [variantEffects()] result for DNA variants (a `GRanges`
#'   or a data frame).
#' @param matrices The matrices `effects` was made with (a named list, or one
#'   matrix).
#' @param genome The genome `effects` was made with.
#' @param which Single whole number, default `1`: the row of `effects` to
#'   draw.
#' @param flank Single whole number, default `10`: the bases shown on either
#'   side of the variant's frames.
#' @return A ggplot object; print it to draw it.
#' @seealso [variantEffects()], [plotLogo()].
#' @importFrom rlang .data
#' @export
#' @examples
#' if (requireNamespace("ggseqlogo", quietly = TRUE)) {
#'   acgt <- c("A", "C", "G", "T")
#'   ebox <- matrix(c(-2, 2, -2, -2,   2, -2, -2, -2,  -2, 2, -2, -2,
#'                    -2, -2, 2, -2,  -2, -2, -2, 2,   -2, -2, 2, -2), 6, 4,
#'                  byrow = TRUE, dimnames = list(NULL, acgt))
#'   genome <- c(chr1 = "TTGACCACGTGGTTAACCGGTTAA")
#'   variants <- data.frame(seqId = "chr1", position = 8, ref = "C", alt = "T")
#'   effects <- variantEffects(list(ebox = ebox), variants, genome, minScore = 10)
#'   print(plotVariant(effects, list(ebox = ebox), genome))
#' }
plotVariant <- function(effects, matrices, genome, which = 1L, flank = 10L) {
  single_name <- if (is.symbol(substitute(matrices))) deparse(substitute(matrices)) else "matrix"
  plot_variant(effects, matrices, genome, which, flank, single_name, call = sys.call())
}

plot_variant <- function(effects, matrices, genome, which, flank, single_name, call) {
  if (!requireNamespace("ggseqlogo", quietly = TRUE) ||
      !requireNamespace("ggplot2", quietly = TRUE)) {
    abort("plotVariant() needs the ggseqlogo package (and ggplot2): install.packages(\"ggseqlogo\"), or on Debian apt-get install r-cran-ggseqlogo.",
          call)
  }
  row <- effect_row(effects, which, call)
  flank <- check_count(flank, "flank", call, max = 1e4, note = "the bases shown around the frames")
  lib <- prepare_library(matrices, single_name, FALSE, TRUE, call)
  name <- as.character(row$matrix)
  if (!name %in% names(lib)) {
    abort(sprintf("`effects` row %d is of the matrix \"%s\", which is not in `matrices`.",
                  which, name), call)
  }
  m <- upper_form(lib[[name]])
  n <- nrow(m)
  source <- hit_source(genome, NULL, call, "fold")
  if (source$kind == "fasta") on.exit(close_fastas(), add = TRUE)
  seq <- match(row$seqId, source$seqnames)
  if (is.na(seq)) {
    abort(sprintf("`effects` row %d is on \"%s\", which `genome` does not have.", which,
                  row$seqId), call)
  }
  tr <- trim_alleles(row$position, row$ref, row$alt)
  len <- source$seqlengths[seq]
  from <- max(1, tr$start - n - flank)
  to <- min(len, tr$start + tr$ref_length + n + flank - 1)
  ref_text <- fold_lowercase(read_windows(source, seq, from, to - from + 1))
  left <- tr$start - from
  alt_text <- paste0(substr(ref_text, 1, left), upper_case(tr$alt),
                     substring(ref_text, left + tr$ref_length + 1))
  alleles <- list(
    REF = list(text = ref_text, changed = left + seq_len(tr$ref_length), start = row$refStart,
               strand = row$refStrand, score = row$refScore),
    ALT = list(text = alt_text, changed = left + seq_len(tr$alt_length), start = row$altStart,
               strand = row$altStrand, score = row$altScore))
  variant_figure(alleles, m, from, row, call)
}

# Row `which` of a variantEffects() result, as a one-row list.
effect_row <- function(effects, which, call) {
  if (methods::is(effects, "GRanges")) {
    table <- as.data.frame(S4Vectors::mcols(effects))
    table$seqId <- as.character(GenomicRanges::seqnames(effects))
    table$position <- GenomicRanges::start(effects)
  } else if (is.data.frame(effects)) {
    table <- effects
  } else {
    abort(sprintf("`effects` must be a variantEffects() result, not %s.", describe_type(effects)),
          call)
  }
  needed <- c("seqId", "position", "ref", "alt", "matrix", "refStart", "altStart", "refStrand",
              "altStrand")
  if (!all(needed %in% names(table))) {
    abort("`effects` must be a variantEffects() result for DNA variants (with strands and starts): protein rows are not drawn.",
          call)
  }
  which <- check_count(which, "which", call, min = 1, note = "a row of `effects`")
  if (which > nrow(table)) {
    abort(sprintf("`which` is %d, but `effects` has %s rows.", which, format_count(nrow(table))),
          call)
  }
  as.list(table[which, , drop = FALSE])
}

# A matrix with uppercase labels, each letter once.
upper_form <- function(m) {
  colnames(m) <- upper_case(label_letters(colnames(m)))
  m[, !duplicated(colnames(m)), drop = FALSE]
}

# The figure: one panel per allele, the logo over its best frame, the
# letters beneath, the changed bases shaded.
variant_figure <- function(alleles, m, from, row, call) {
  n <- nrow(m)
  logos <- lapply(alleles, function(a) {
    width <- nchar(a$text)
    weights <- matrix(0, ncol(m), width, dimnames = list(colnames(m), NULL))
    if (!is.na(a$start)) {
      shown <- if (identical(a$strand, "-")) reverse_complement_matrix(m) else m
      at <- a$start - from + seq_len(n)
      inside <- at >= 1 & at <= width
      weights[, at[inside]] <- t(shown)[colnames(m), inside, drop = FALSE]
    }
    weights[!is.finite(weights)] <- 0
    weights
  })
  panels <- sprintf("%s  %s%s", names(alleles),
                    vapply(alleles, function(a) {
                      if (is.na(a$score)) "no frame" else sprintf("score %.3g", a$score)
                    }, character(1)),
                    vapply(alleles, function(a) {
                      if (is.na(a$strand)) "" else sprintf(", %s strand", a$strand)
                    }, character(1)))
  names(logos) <- panels
  letters_df <- do.call(rbind, lapply(seq_along(alleles), function(i) {
    chars <- strsplit(alleles[[i]]$text, "")[[1]]
    data.frame(seq_group = panels[i], x = seq_along(chars), label = chars,
               changed = seq_along(chars) %in% alleles[[i]]$changed)
  }))
  letters_df$seq_group <- factor(letters_df$seq_group, levels = panels)
  low <- min(0, unlist(lapply(logos, function(w) colSums(pmin(w, 0)))))
  high <- max(0, unlist(lapply(logos, function(w) colSums(pmax(w, 0)))))
  # The letters sit below the logo, a tenth of its height beneath it.
  step <- max(high - low, 1e-6) / 8
  y_text <- low - step
  plot <- withCallingHandlers(
    ggplot2::ggplot() + ggseqlogo::geom_logo(logos, method = "custom", seq_type = "dna"),
    lifecycle_warning_deprecated = function(w) invokeRestart("muffleWarning"))
  changed <- letters_df[letters_df$changed, , drop = FALSE]
  plot <- plot +
    ggplot2::geom_tile(data = changed, ggplot2::aes(x = .data$x, y = y_text),
                       width = 1, height = step * 1.2, fill = "#f4c542", alpha = 0.6,
                       inherit.aes = FALSE) +
    ggplot2::geom_text(data = letters_df, ggplot2::aes(x = .data$x, y = y_text,
                                                       label = .data$label),
                       family = "mono", inherit.aes = FALSE) +
    ggplot2::facet_wrap(~seq_group, ncol = 1, scales = "free_x") +
    ggseqlogo::theme_logo() +
    ggplot2::labs(x = sprintf("%s (REF coordinates; ALT bases after an indel shifted)", row$seqId),
                  y = "weight",
                  title = sprintf("%s %s>%s, %s: %s", row$seqId, row$ref, row$alt,
                                  as.character(row$matrix), row$effect %||% ""))
  suppressMessages(plot + ggplot2::scale_x_continuous(
    labels = function(x) format_count(x + from - 1), expand = ggplot2::expansion(add = 0.5)))
}
