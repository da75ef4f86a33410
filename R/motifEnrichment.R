# Motif enrichment: which matrices have hits in more regions of a foreground
# (peaks, promoters of a gene set) than of a background set, by one-sided
# Fisher exact tests, with a background drawn to match the foreground's GC
# content.

#' Motifs enriched in a set of regions
#'
#' Tests, matrix by matrix, whether the regions of a foreground hold a hit
#' more often (or less often) than the regions of a background, as HOMER's
#' known-motif enrichment, AME, SEA and monaLisa do; the DNA counterpart of
#' [kinaseEnrichment()], with the same table, print and plot.
#'
#' @section Hits:
#' A region holds a hit of a matrix when a hit of [findHits()] (a frame whose
#' `pFrame` is at most `maxP`, or whose score is at least `minScore`) lies
#' wholly inside it, as in [motifMatrix()]. Both sets are scanned in one
#' call, with one cut per matrix.
#'
#' @section The test:
#' For each matrix, with `a` of the `n1` foreground regions and `b` of the
#' `n0` background regions holding a hit:
#' * `log2FF` is `log2((a / n1) / (b / n0))`, with `0.5` in place of `a` or
#'   `b` when it is 0;
#' * `pEnriched` is the one-sided Fisher exact p-value for more foreground
#'   regions with a hit than chance, `fisher.test(matrix(c(a, b, n1 - a,
#'   n0 - b), 2), alternative = "greater")$p.value`; `pDepleted` the same for
#'   fewer (`alternative = "less"`);
#' * `padjEnriched` and `padjDepleted` are Benjamini-Hochberg adjusted over
#'   the matrices (`p.adjust(method = "BH")`).
#'
#' The background should be other regions than the foreground: a region in
#' both counts in both.
#'
#' @section GC-matched background:
#' Motifs rich in CpG or AT are found more often in regions of that content,
#' so that a background of another GC content makes them look enriched or
#' depleted. With `matchGC = TRUE`, `background` is a larger set to draw
#' from, as HOMER and chromVAR do it. The GC content of a region is the share
#' of G and C among its A, C, G and T letters (of either case; other letters
#' left out); regions are put into `gcBins` bins of equal width over `[0, 1]`
#' (20 by default: bins of 5% GC), and regions without any
#' of these letters into a bin of their own. From each bin are drawn, without
#' replacement, `floor(r * f)` background regions, `f` the foreground regions
#' of the bin and `r` the largest ratio that every bin can give: the drawn
#' background has the GC distribution of the foreground (up to the rounding),
#' and is as large as the scarcest bin allows. Foreground regions in a bin
#' without background regions are left out of the matching, with a warning.
#' The draws are made with `seed` (the session's random numbers are left as
#' they were). The result keeps what was drawn, so that it can be checked,
#' plotted, reported and used again (see Value):
#' * the attribute `gcMatch`, per bin that holds a region of either set: its
#'   GC range (`bin`) and the number of `foreground` regions, `available`
#'   background regions and `drawn` background regions;
#' * the attribute `gcRegions`, per region of both sets: the GC share and the
#'   bin of each, and whether each background region was drawn;
#' * the attribute `drawnBackground`, the drawn regions, as the same kind of
#'   object as `background`, in its order: a `GRanges` for a `GRanges`, and
#'   for sequences the `XStringSet` or character vector subset, named by their
#'   place in `background` where it has no names. Given back as `background`
#'   with `matchGC = FALSE`, it gives the same counts and p-values.
#'
#' The print says how many regions were drawn, of how many, in each bin of
#' the foreground.
#'
#' @param matrices A named list of score matrices, or one matrix, as
#'   [findHits()] takes them.
#' @param foreground,background The two sets of regions, both of one kind: a
#'   `GenomicRanges::GRanges` on the sequences of `genome`, or the regions' own
#'   sequences as a Biostrings `XStringSet` (or a character vector). With
#'   `matchGC = TRUE`, `background` is the set the background is drawn from.
#' @param genome `NULL` (default) when the regions are sequences, or the
#'   genome the `GRanges` lie on: an indexed `Rsamtools::FaFile` or a
#'   `BSgenome`.
#' @param maxP Number in `[0, 1]`, default `1e-4` (as findHits()): the largest
#'   `pFrame` of a hit, one for all matrices or one per matrix. `maxP = NULL`
#'   beside `minScore` is the same as leaving maxP out, as in findHits().
#' @param matchGC Logical, default `FALSE`: draw a GC-matched background from
#'   `background` (see GC-matched background).
#' @param gcBins Single whole number, default `20`: the GC bins of the
#'   matching.
#' @param seed `NULL` for the session's random numbers, or a single whole
#'   number, default `1`: the seed of the draws of `matchGC`.
#' @param ... Further arguments of [findHits()], passed on by name, as in
#'   [motifMatrix()]: `minScore` (instead of `maxP`), `strand`, `overlaps`,
#'   `ignoreCase` (default `TRUE`, see [case]), `allowSharedLetters`,
#'   `epsilon`, `warnUnscored`,
#'   `chunkBases`, `BPPARAM`, `progress`, and `background` there named
#'   `letterBackground` (the letter background of `pFrame`).
#' @return A data frame of class `qorvan_enrichment`, one row per matrix (in
#'   list order), with the columns of [kinaseEnrichment()]'s result, `motif`
#'   in place of `kinase`: `motif`, `contrast` (`"foreground"`), `fgHits`,
#'   `fgTotal`, `bgHits`, `bgTotal` (regions with a hit, and all regions, of
#'   each set), `log2FF`, `pEnriched`, `padjEnriched`, `pDepleted`,
#'   `padjDepleted`. The attribute `thresholds` holds findHits' thresholds
#'   of the scan. With `matchGC = TRUE`:
#'   * `gcMatch`: a data frame of the GC bins, one row per bin that holds a
#'     region of either set: `bin` (its label, such as `"GC 40-45%"`, or
#'     `"no ACGT"`), `foreground`, `available` (the regions of `background`
#'     in it) and `drawn` (the drawn background regions in it);
#'   * `gcRegions`: a data frame of one row per region, the foreground's first
#'     and then every region of `background`: `set` (`"foreground"` or
#'     `"background"`), `region` (its place in its set), `gc` (its share of G
#'     and C, `NA` without any A, C, G or T), `bin` (as in `gcMatch`) and
#'     `drawn` (`TRUE` for a background region drawn, `FALSE` for one not
#'     drawn, `NA` for the foreground). The drawn regions of a bin number
#'     `gcMatch$drawn` of that bin;
#'   * `drawnBackground`: the drawn background regions (see GC-matched
#'     background).
#'
#'   It prints the most enriched matrices (and with `matchGC` the regions
#'   drawn per bin), and `plot()` draws the volcano plot of
#'   [kinaseEnrichment()].
#' @seealso [motifMatrix()] for the regions x matrices matches, [findHits()]
#'   for the hits.
#' @export
#' @examples
#' acgt <- c("A", "C", "G", "T")
#' tata <- matrix(c(-2, -2, -2, 2,   2, -2, -2, -1,  -2, -2, -2, 2,
#'                  2, -2, -2, -1,   2, -1, -1, 0,    2, -2, -2, 1), 6, 4,
#'                byrow = TRUE, dimnames = list(NULL, acgt))
#' gc <- matrix(c(-1, 1, 1, -1), 10, 4, byrow = TRUE, dimnames = list(NULL, acgt))
#' set.seed(1)
#' random <- function(n, len) {
#'   vapply(seq_len(n), function(i) paste(sample(acgt, len, TRUE), collapse = ""), "")
#' }
#' promoters <- paste0(random(40, 30), "TATAAA", random(40, 30))
#' others <- random(200, 66)
#' result <- motifEnrichment(list(tata = tata, gc = gc), promoters, others, maxP = 1e-3)
#' result
#' plot(result)
#'
#' # A background of the foreground's GC content, drawn from the others.
#' if (requireNamespace("Biostrings", quietly = TRUE)) {
#'   matched <- motifEnrichment(list(tata = tata, gc = gc), promoters, others,
#'                              maxP = 1e-3, matchGC = TRUE, gcBins = 5)
#'   print(matched)
#'   # The GC shares of the foreground and of the drawn background.
#'   shares <- attr(matched, "gcRegions")
#'   kept <- shares$set == "foreground" | shares$drawn %in% TRUE
#'   print(tapply(shares$gc[kept], shares$set[kept], summary))
#'   # The drawn regions, used again as they are.
#'   drawn <- attr(matched, "drawnBackground")
#'   motifEnrichment(list(tata = tata, gc = gc), promoters, drawn, maxP = 1e-3)
#' }
motifEnrichment <- function(matrices, foreground, background, genome = NULL, maxP = 1e-4,
                            matchGC = FALSE, gcBins = 20L, seed = 1L, ...) {
  single_name <- if (is.symbol(substitute(matrices))) deparse(substitute(matrices)) else "matrix"
  motif_enrichment(matrices, foreground, background, genome, maxP,
                   max_p_given = !missing(maxP) && !is.null(maxP), matchGC = matchGC,
                   gcBins = gcBins, seed = seed, options = list(...), single_name = single_name,
                   call = sys.call())
}

motif_enrichment <- function(matrices, foreground, background, genome, maxP, max_p_given,
                             matchGC, gcBins, seed, options, single_name, call) {
  # Checks. findHits' own `background`, the letters of pFrame, is here
  # `letterBackground`: `background` is the background set.
  given <- names(options) %||% rep("", length(options))
  given[given == "letterBackground"] <- "background"
  names(options) <- given
  options <- check_hit_options(options, "motifEnrichment()", call)
  # Checked here, so that the background's messages name it as it was given.
  options["background"] <- list(as_background(options$background, call, "`letterBackground`"))
  matchGC <- check_flag(matchGC, "matchGC", call)
  check_count(gcBins, "gcBins", call, min = 1)
  check_count(seed, "seed", call, min = -Inf, null_ok = TRUE)
  if (matchGC) need_package("Biostrings", "`matchGC = TRUE`", call)
  fg <- check_region_set(foreground, genome, "foreground", call, named = FALSE)
  bg <- check_region_set(background, genome, "background", call, named = FALSE)
  if (fg$kind != bg$kind) {
    abort("`foreground` and `background` must be regions of one kind: both GRanges of `genome`, or both sequences.",
          call)
  }
  if (!fg$n) abort("`foreground` holds no region.", call)
  if (!bg$n) abort("`background` holds no region.", call)

  # Prepare: the background drawn to the foreground's GC content.
  gc_match <- gc_regions <- drawn_regions <- NULL
  if (matchGC) {
    fg_gc <- region_gc(fg, call)
    bg_gc <- region_gc(bg, call)
    drawn <- draw_gc_matched(fg_gc, bg_gc, gcBins, seed, call)
    gc_match <- drawn$bins
    gc_regions <- data.frame(
      set = rep(c("foreground", "background"), c(fg$n, bg$n)),
      region = c(seq_len(fg$n), seq_len(bg$n)), gc = c(fg_gc, bg_gc),
      bin = c(drawn$fg_bin, drawn$bg_bin),
      drawn = c(rep(NA, fg$n), seq_len(bg$n) %in% drawn$rows))
    drawn_regions <- drawn_region_subset(bg, drawn$rows)
    bg <- subset_region_set(bg, drawn$rows)
  }

  # Run: both sets in one scan.
  both <- join_region_sets(fg, bg)
  found <- region_hits(matrices, both, maxP, max_p_given, options, single_name, call)

  # Shape.
  has_hit <- found$count > 0
  k <- length(found$names)
  in_fg <- found$region <= fg$n
  fg_hits <- tabulate(found$matrix[has_hit & in_fg], k)
  bg_hits <- tabulate(found$matrix[has_hit & !in_fg], k)
  out <- enrichment_table(found$names, "motif", "foreground", fg_hits, fg$n, bg_hits, bg$n)
  structure(out, class = c("qorvan_enrichment", "data.frame"),
            rule = hit_rule_text(found$thresholds, options), members = "regions",
            thresholds = found$thresholds, gcMatch = gc_match, gcRegions = gc_regions,
            drawnBackground = drawn_regions)
}

# The regions `rows` of a background set, as the user gave them: a GRanges,
# a character vector or an XStringSet subset. Sequences without names are
# named by their place in the set, so that each drawn region says which it is.
drawn_region_subset <- function(set, rows) {
  out <- set$regions[rows]
  if (set$kind == "text" && is.null(names(set$regions))) names(out) <- as.character(rows)
  out
}

# The rule of a hit, as the print shows it.
hit_rule_text <- function(thresholds, options) {
  if (is.null(options$minScore)) {
    p <- unique(thresholds$maxP)
    if (length(p) == 1) sprintf("pFrame <= %s", format(p)) else "pFrame <= maxP"
  } else {
    s <- unique(thresholds$minScore)
    if (length(s) == 1) sprintf("score >= %s", format(s)) else "score >= minScore"
  }
}

# The two sets as one, the foreground's regions first.
join_region_sets <- function(fg, bg) {
  if (fg$kind == "ranges") {
    regions <- GenomicRanges::GRanges(
      c(as.character(GenomicRanges::seqnames(fg$regions)),
        as.character(GenomicRanges::seqnames(bg$regions))),
      c(IRanges::ranges(fg$regions), IRanges::ranges(bg$regions)))
    return(list(kind = "ranges", n = length(regions), ids = NULL, regions = regions,
                genome = fg$genome))
  }
  texts <- c(unname(as.character(fg$regions)), unname(as.character(bg$regions)))
  ids <- c(sprintf("foreground[%d]", seq_len(fg$n)), sprintf("background[%d]", seq_len(bg$n)))
  names(texts) <- ids
  list(kind = "text", n = length(texts), ids = ids, regions = texts, genome = NULL)
}

subset_region_set <- function(set, rows) {
  set$regions <- set$regions[rows]
  set$ranges <- set$ranges[rows]
  if (!is.null(set$ids)) set$ids <- set$ids[rows]
  set$n <- length(rows)
  set
}

# The GC content of each region of a set: the share of G and C among its A,
# C, G and T letters, NA for a region without any.
region_gc <- function(set, call) {
  if (set$kind == "text") {
    texts <- as.character(set$regions)
  } else {
    texts <- unlist(lapply(split(seq_len(set$n), ceiling(seq_len(set$n) / 2^14)),
                           function(rows) region_texts(set, rows, call)), use.names = FALSE)
  }
  counts <- Biostrings::letterFrequency(Biostrings::BStringSet(unname(texts)),
                                        c("A", "C", "G", "T", "a", "c", "g", "t"))
  bases <- rowSums(counts)
  gc <- rowSums(counts[, c("C", "G", "c", "g"), drop = FALSE]) / bases
  gc[bases == 0] <- NA
  gc
}

# The rows of the background drawn to the foreground's GC distribution, the
# table of bins, and the bin of each region of either set.
draw_gc_matched <- function(fg_gc, bg_gc, bins, seed, call) {
  breaks <- seq(0, 1, length.out = bins + 1)
  bin_of <- function(gc) {
    b <- findInterval(gc, breaks, rightmost.closed = TRUE)
    b[is.na(gc)] <- bins + 1L
    b
  }
  fg_bin <- bin_of(fg_gc)
  bg_bin <- bin_of(bg_gc)
  fg_count <- tabulate(fg_bin, bins + 1L)
  bg_count <- tabulate(bg_bin, bins + 1L)
  unmatched <- fg_count > 0 & bg_count == 0
  if (all(unmatched[fg_count > 0])) {
    abort("`background` has no region in the GC bins of the foreground: there is nothing to draw a matched background from.",
          call)
  }
  if (any(unmatched)) {
    n_unmatched <- sum(fg_count[unmatched])
    warn(sprintf("%s foreground region%s in GC bins without a background region (%s): the background matches the other foreground regions.",
                 format_count(n_unmatched), if (n_unmatched == 1) " lies" else "s lie",
                 paste(bin_label(which(unmatched), breaks, bins), collapse = ", ")), call)
  }
  used <- fg_count > 0 & !unmatched
  ratio <- min(bg_count[used] / fg_count[used])
  take <- ifelse(used, floor(ratio * fg_count + 1e-9), 0)
  if (!sum(take)) {
    abort("The GC-matched background would be empty: `background` is too small for the foreground's GC bins (try fewer `gcBins`).",
          call)
  }
  draw <- function() {
    rows <- lapply(which(take > 0), function(b) {
      pool <- which(bg_bin == b)
      pool[sample.int(length(pool), take[b])]
    })
    sort(unlist(rows, use.names = FALSE))
  }
  rows <- if (is.null(seed)) draw() else withr::with_seed(seed, draw())
  shown <- fg_count > 0 | bg_count > 0
  bins_table <- data.frame(bin = bin_label(seq_len(bins + 1L), breaks, bins),
                           foreground = fg_count, available = bg_count,
                           drawn = as.integer(take))[shown, , drop = FALSE]
  rownames(bins_table) <- NULL
  list(rows = rows, bins = bins_table, fg_bin = bin_label(fg_bin, breaks, bins),
       bg_bin = bin_label(bg_bin, breaks, bins))
}

# The print of the GC-matched draw: how many background regions were drawn
# of how many, and per bin of the foreground.
print_gc_match <- function(bins) {
  cat(sprintf("GC-matched background: %s of %s regions drawn, per GC bin of the foreground:\n",
              format_count(sum(bins$drawn)), format_count(sum(bins$available))))
  print(bins[bins$foreground > 0, , drop = FALSE], row.names = FALSE)
}

bin_label <- function(b, breaks, bins) {
  ifelse(b > bins, "no ACGT",
         sprintf("GC %s-%s%%", signif(100 * breaks[pmin(b, bins)], 3),
                 signif(100 * breaks[pmin(b, bins) + 1], 3)))
}
