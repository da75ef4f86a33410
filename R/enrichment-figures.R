# Figures of the enrichment results: the volcano plot of plot() (ggplot2, its
# labels placed by ggrepel; base graphics without them) and the bubble map of
# items x contrasts.

#' @importFrom rlang .data
NULL

# The points of an enrichment result: per item and contrast, the effect (the
# log2 frequency factor, or with the ranked test the NES), the adjusted
# p-value in its direction, and whether it is significant at `alpha` and in
# which direction. Rows without an effect (a kinase without sites) are left
# out.
enrichment_points <- function(x, alpha) {
  ranked <- inherits(x, "qorvan_rank_enrichment")
  effect <- if (ranked) x$NES else x$log2FF
  padj <- if (ranked) x$padj else ifelse(x$log2FF > 0, x$padjEnriched, x$padjDepleted)
  significant <- !is.na(padj) & padj <= alpha & !is.na(effect) & effect != 0
  names <- if (ranked) c("up", "down") else c("enriched", "depleted")
  class <- ifelse(!significant, "not significant", ifelse(effect > 0, names[1], names[2]))
  out <- data.frame(item = x[[1]], contrast = factor(x$contrast, unique(x$contrast)),
                    effect = effect, padj = padj,
                    y = -log10(pmax(padj, .Machine$double.xmin)), significant = significant,
                    class = factor(class, c(names, "not significant")),
                    stringsAsFactors = FALSE)
  out <- out[!is.na(out$effect) & !is.na(out$padj), , drop = FALSE]
  rownames(out) <- NULL
  attr(out, "effect") <- if (ranked) "NES" else "log2 frequency factor"
  attr(out, "item") <- names(x)[1]
  out
}

# The points labelled: of each contrast, the `most` significant ones with
# the highest -log10 padj (then the larger effect).
labelled_points <- function(points, most) {
  keep <- unlist(lapply(split(seq_len(nrow(points)), points$contrast), function(rows) {
    rows <- rows[points$significant[rows]]
    utils::head(rows[order(-points$y[rows], -abs(points$effect[rows]))], most)
  }), use.names = FALSE)
  out <- points[sort(keep), , drop = FALSE]
  attr(out, "rows") <- sort(keep)
  out
}

enrichment_colours <- c(enriched = "#d7301f", depleted = "#2b8cbe", up = "#d7301f",
                        down = "#2b8cbe", `not significant` = "grey60")

# Whether the figures are drawn with ggplot2 and ggrepel.
have_repel <- function() {
  requireNamespace("ggplot2", quietly = TRUE) && requireNamespace("ggrepel", quietly = TRUE)
}

# plot() of an enrichment result: the volcano plot, drawn.
plot_enrichment <- function(x, alpha, labels, ..., call) {
  check_number(alpha, "alpha", call, min = 0, max = 1, min_open = TRUE)
  check_count(labels, "labels", call)
  points <- enrichment_points(x, alpha)
  if (!have_repel()) {
    base_volcano(points, alpha, labels, ...)
    return(invisible(x))
  }
  if (length(list(...))) {
    abort("`...` goes to graphics::plot() where base graphics draw the figure; with ggplot2 and ggrepel installed, add layers or a theme to the ggplot that plot() returns instead.",
          call)
  }
  figure <- enrichment_volcano(points, alpha, labels)
  print(figure)
  invisible(figure)
}

# The volcano plot as a ggplot: a panel per contrast, the significant items
# labelled by ggrepel, none over another label or a point.
enrichment_volcano <- function(points, alpha, labels) {
  # Every point goes to ggrepel, which keeps labels off the points it knows;
  # those not labelled have an empty label.
  shown <- labelled_points(points, labels)
  points$label <- ifelse(seq_len(nrow(points)) %in% attr(shown, "rows"), points$item, "")
  # Room around the points for the labels: ggrepel keeps them in the panel.
  span <- max(abs(points$effect), 1) * 1.35
  top <- max(points$y, -log10(alpha)) * 1.2
  ggplot2::ggplot(points, ggplot2::aes(x = .data$effect, y = .data$y, colour = .data$class)) +
    ggplot2::geom_hline(yintercept = -log10(alpha), linetype = 3, colour = "grey40") +
    ggplot2::geom_vline(xintercept = 0, linetype = 3, colour = "grey40") +
    ggplot2::geom_point(size = 1.8) +
    ggrepel::geom_text_repel(
      ggplot2::aes(label = .data$label), size = 3, seed = 1,
      max.overlaps = Inf, min.segment.length = 0, box.padding = 0.4, point.padding = 0.2,
      force = 2, max.iter = 1e5, max.time = 2, segment.size = 0.3, show.legend = FALSE) +
    ggplot2::scale_colour_manual(values = enrichment_colours, drop = TRUE, name = NULL) +
    ggplot2::scale_x_continuous(limits = c(-span, span)) +
    ggplot2::expand_limits(y = c(0, top)) +
    ggplot2::facet_wrap(ggplot2::vars(.data$contrast), nrow = 1) +
    ggplot2::labs(x = attr(points, "effect"), y = "-log10 adjusted p") +
    ggplot2::theme_bw() +
    ggplot2::theme(legend.position = "bottom", panel.grid.minor = ggplot2::element_blank())
}

# The volcano plot in base graphics, where ggplot2 or ggrepel is missing.
base_volcano <- function(points, alpha, labels, ...) {
  contrasts <- levels(points$contrast)
  if (length(contrasts) > 1) {
    old <- graphics::par(mfrow = c(1, length(contrasts)))
    on.exit(graphics::par(old))
  }
  shown <- labelled_points(points, labels)
  for (contrast in contrasts) {
    part <- points[points$contrast == contrast, , drop = FALSE]
    colour <- enrichment_colours[as.character(part$class)]
    span_x <- max(abs(part$effect), 1)
    graphics::plot(part$effect, part$y, pch = 16, col = colour,
                   xlim = c(-span_x, span_x) * 1.1,
                   ylim = c(0, max(part$y, -log10(alpha)) * 1.12),
                   xlab = attr(points, "effect"), ylab = "-log10 adjusted p", main = contrast,
                   ...)
    graphics::abline(h = -log10(alpha), v = 0, lty = 3, col = "grey40")
    labelled <- part$item %in% shown$item[shown$contrast == contrast]
    if (any(labelled)) label_points(part$effect, part$y, part$item, labelled, colour)
  }
}

# Labels the `shown` points beside them: labels of one side that would
# overlap are moved apart vertically, with a line back to the point.
label_points <- function(x, y, text, shown, colour) {
  gap <- 1.15 * graphics::strheight("M", cex = 0.7)
  for (side in c(-1, 1)) {
    at <- which(shown & sign(x) == side)
    if (!length(at)) next
    at <- at[order(y[at])]
    label_y <- y[at]
    for (i in seq_along(at)[-1]) label_y[i] <- max(label_y[i], label_y[i - 1] + gap)
    offset <- side * 0.04 * diff(graphics::par("usr")[1:2])
    graphics::segments(x[at], y[at], x[at] + offset, label_y, col = colour[at], lwd = 0.6)
    graphics::text(x[at] + offset, label_y, text[at], pos = if (side > 0) 4 else 2,
                   offset = 0.2, cex = 0.7, col = colour[at], xpd = TRUE)
  }
}

#' Bubble map of enrichment results: items x contrasts
#'
#' Draws an enrichment result of [kinaseEnrichment()] (either method) or
#' [motifEnrichment()] as a grid of kinases (or motifs) by contrasts: each
#' bubble's colour is the enrichment (the log2 frequency factor, or with
#' `method = "rank"` the normalised enrichment score `NES`; red above 0, blue
#' below), its area the significance (`-log10` of the adjusted p-value in the
#' direction of the enrichment, as `plot()` shows it), and a black ring marks
#' those at most `alpha`.
#'
#' @param x A result of [kinaseEnrichment()] or [motifEnrichment()].
#' @param alpha Single number in (0, 1], default `0.05`: the adjusted p-value
#'   at most which an item is significant.
#' @param items `NULL` (default) for the items significant in at least one
#'   contrast (or, if none is, the most significant ones), at most `top` of
#'   them; or the names of the items to show, in the order given.
#' @param top Single whole number, default `30`: with `items = NULL`, the most
#'   items shown, those of the smallest adjusted p-value in any contrast.
#' @return A ggplot object; print it to draw it. The items run down the map
#'   from the most significant.
#' @seealso [kinaseEnrichment()], [motifEnrichment()].
#' @export
#' @examples
#' if (requireNamespace("ggplot2", quietly = TRUE)) {
#'   scores <- data.frame(
#'     matrix = factor(rep(c("A", "B", "C"), each = 8)),
#'     seqId = rep(paste0("s", 1:8), 3),
#'     percentile = c(99, 98, 97, 20, 10, 30, 95, 5,
#'                    10, 20, 30, 96, 97, 98, 10, 20,
#'                    50, 50, 50, 50, 50, 50, 50, 50))
#'   changes <- data.frame(seqId = paste0("s", 1:8),
#'                         logFC = c(2, 1.5, 3, -2, -1.2, -3, 0.1, -0.2),
#'                         pvalue = c(0.01, 0.02, 0.001, 0.01, 0.03, 0.04, 0.8, 0.5))
#'   enrichment <- kinaseEnrichment(scores, changes, by = "percentile")
#'   print(plotEnrichmentBubbles(enrichment, alpha = 0.5))
#' }
plotEnrichmentBubbles <- function(x, alpha = 0.05, items = NULL, top = 30) {
  plot_enrichment_bubbles(x, alpha, items, top, call = sys.call())
}

plot_enrichment_bubbles <- function(x, alpha, items, top, call) {
  if (!inherits(x, c("qorvan_enrichment", "qorvan_rank_enrichment"))) {
    abort(sprintf("`x` must be a result of kinaseEnrichment() or motifEnrichment(), not %s.",
                  describe_type(x)), call)
  }
  check_number(alpha, "alpha", call, min = 0, max = 1, min_open = TRUE)
  check_count(top, "top", call, min = 1)
  if (!requireNamespace("ggplot2", quietly = TRUE)) {
    abort("plotEnrichmentBubbles() needs the ggplot2 package: install.packages(\"ggplot2\"), or on Debian apt-get install r-cran-ggplot2.",
          call)
  }
  points <- enrichment_points(x, alpha)
  item_name <- attr(points, "item")
  best <- tapply(points$y, factor(points$item, unique(points$item)), max)
  if (is.null(items)) {
    significant <- unique(points$item[points$significant])
    pool <- if (length(significant)) significant else names(best)
    items <- utils::head(pool[order(-best[pool])], top)
  } else {
    if (!is.character(items) || anyNA(items) || !length(items)) {
      abort(sprintf("`items` must be NULL or %s names (character), not %s.", item_name,
                    describe_type(items)), call)
    }
    unknown <- setdiff(items, x[[1]])
    if (length(unknown)) {
      abort(sprintf("`items` holds \"%s\", which is not a %s of `x`.", unknown[1], item_name),
            call)
    }
    items <- unique(items)
  }
  shown <- points[points$item %in% items, , drop = FALSE]
  shown$item <- factor(shown$item, rev(items))
  shown$ring <- factor(ifelse(shown$significant, sprintf("padj <= %s", format(alpha)), "no"),
                       c(sprintf("padj <= %s", format(alpha)), "no"))
  limit <- max(abs(shown$effect), 1e-9)
  ggplot2::ggplot(shown, ggplot2::aes(x = .data$contrast, y = .data$item)) +
    ggplot2::geom_point(ggplot2::aes(fill = .data$effect, size = .data$y, colour = .data$ring),
                        shape = 21, stroke = 0.7) +
    ggplot2::scale_fill_gradient2(low = "#2b8cbe", mid = "grey92", high = "#d7301f",
                                  midpoint = 0, limits = c(-limit, limit),
                                  name = attr(points, "effect")) +
    ggplot2::scale_size(range = c(1.2, 9), limits = c(0, NA), name = "-log10 padj") +
    ggplot2::scale_colour_manual(values = stats::setNames(c("black", "grey75"),
                                                          levels(shown$ring)),
                                 drop = FALSE, guide = "none") +
    ggplot2::scale_x_discrete(drop = FALSE) +
    ggplot2::labs(x = NULL, y = NULL) +
    ggplot2::theme_bw() +
    ggplot2::theme(panel.grid.major = ggplot2::element_line(colour = "grey93"))
}
