# The hit table: the columns of findHits()' result, in order, and where each
# goes. The shaping builds the rows in this order, a GRanges takes each column
# where `ranges` says, the overlap rules read them through hit_column(), and
# each file format writes the columns `hit_file_columns` names.
# * `name`: the column of the data frame;
# * `ranges`: in a GRanges, "seqnames", "start", "end", "strand" or "mcols"
#   (a metadata column).
hit_columns <- data.frame(
  name = c("matrix", "seqId", "start", "end", "strand", "score", "pFrame", "qValue", "frame"),
  ranges = c("mcols", "seqnames", "start", "end", "strand", "mcols", "mcols", "mcols", "mcols"),
  stringsAsFactors = FALSE
)

# The columns each file format writes beside the hit's footprint and strand,
# named as the file names them (file column = hit column), in the file's
# order. BED is BED6+3: `name` the matrix, `score` the whole number 0-1000
# that `hit_file_mappings` makes of pFrame (genome browsers and bedToBigBed
# take no other), then the exact score, pFrame and frame. GFF3 writes every
# column but qValue (unknown until the scan ends) as an attribute.
hit_file_columns <- list(
  bed = c(name = "matrix", score = "pFrame", exactScore = "score", pFrame = "pFrame",
          frame = "frame"),
  gff3 = c(score = "score", matrix = "matrix", pFrame = "pFrame", frame = "frame")
)

# File columns that hold a mapping of their hit column rather than its value,
# by format and file column.
hit_file_mappings <- list(
  bed = list(score = function(p) bed_score(p))
)

# The BED score of a pFrame: 100 * -log10(pFrame), rounded to a whole number
# and kept within 0-1000 (pFrame 1e-4 gives 400; 1e-10 and below, 1000).
bed_score <- function(p) {
  score <- round(-100 * log10(p))
  score[is.na(score)] <- 0
  as.integer(pmin(pmax(score, 0), 1000))
}

# The columns after the BED6 ones, as rtracklayer::import() reads them back:
# rtracklayer::import(file, format = "bed", extraCols = bed_extra_columns).
bed_extra_columns <- c(exactScore = "numeric", pFrame = "numeric", frame = "character")

# Column `name` of hits given as the data frame or the GRanges of findHits().
hit_column <- function(hits, name) {
  if (!methods::is(hits, "GRanges")) return(hits[[name]])
  switch(hit_columns$ranges[match(name, hit_columns$name)],
         seqnames = as.character(GenomicRanges::seqnames(hits)),
         start = GenomicRanges::start(hits),
         end = GenomicRanges::end(hits),
         strand = as.character(GenomicRanges::strand(hits)),
         mcols = S4Vectors::mcols(hits)[[name]])
}

# A column as a text file holds it: the matrix by name, a pFrame with 17
# significant digits so that it reads back exactly, others as they are.
hit_file_value <- function(x, name) {
  switch(name, matrix = as.character(x), pFrame = sprintf("%.17g", x), x)
}

# The file columns of `format` (hit_file_columns) of a chunk's hits, named as
# the file names them.
hit_file_fields <- function(hits, format) {
  written <- hit_file_columns[[format]]
  mappings <- hit_file_mappings[[format]]
  stats::setNames(lapply(names(written), function(field) {
    x <- hit_column(hits, written[[field]])
    if (!is.null(mappings[[field]])) mappings[[field]](x) else hit_file_value(x, written[[field]])
  }), names(written))
}

# The hit table (a data frame in `hit_columns` order) as a GRanges with the
# input's seqinfo, the thresholds and backgrounds in its metadata.
hits_as_ranges <- function(out, source, thresholds, backgrounds) {
  info <- source$seqinfo %||%
    GenomeInfoDb::Seqinfo(source$seqnames, as.integer(source$seqlengths))
  gr <- GenomicRanges::GRanges(
    seqnames = factor(out$seqId, levels = GenomeInfoDb::seqnames(info)),
    ranges = IRanges::IRanges(out$start, out$end),
    strand = out$strand, seqinfo = info)
  S4Vectors::mcols(gr) <- S4Vectors::DataFrame(
    out[hit_columns$name[hit_columns$ranges == "mcols"]], check.names = FALSE)
  S4Vectors::metadata(gr) <- list(thresholds = thresholds, background = backgrounds)
  gr
}

# --- shaping the hits of a scan ---------------------------------------------------

# The hits of every task put together, sorted, with their p- and q-values;
# a data frame or a GRanges, with the thresholds as attributes. The task
# results in `store` are consumed piece by piece, and the columns are put
# together one at a time, so that the hits are held about once at any time.
shape_hits <- function(store, lib, source, dists, cut_rule, cuts, tested, exact, as_ranges,
                       strands) {
  n_mats <- length(lib)
  # Task results hold their matrices in block order: each matrix's pieces.
  by_matrix <- vector("list", n_mats)
  for (t in seq_along(store$results)) {
    for (piece in store$results[[t]]) {
      by_matrix[[piece$k]] <- c(by_matrix[[piece$k]], list(piece))
    }
    store$results[t] <- list(NULL)
  }
  # Frames left out for touching a lowercase letter are not tested.
  tested <- tested - vapply(by_matrix, function(parts) {
    sum(vapply(parts, function(piece) piece$masked %||% 0, numeric(1)))
  }, numeric(1))
  rows <- vector("list", n_mats)
  for (k in seq_len(n_mats)) {
    rows[[k]] <- shape_matrix_hits(by_matrix[[k]], k, source, dists[[k]], cut_rule, cuts[k],
                                   tested[k], exact[k], strands)
    by_matrix[k] <- list(NULL)
  }
  counts <- vapply(rows, function(r) length(r$score), integer(1))
  q_exact <- vapply(rows, `[[`, logical(1), "q_exact")
  take_all <- function(col, empty) {
    v <- unlist(lapply(rows, `[[`, col), use.names = FALSE)
    for (k in seq_along(rows)) rows[[k]][col] <- list(NULL)
    if (is.null(v)) empty else v
  }
  n_rows <- sum(counts)
  nrows <- vapply(lib, nrow, integer(1))
  # In the order of the hit table (hit-table.R).
  cols <- list(matrix = structure(rep(seq_len(n_mats), counts), levels = names(lib),
                                  class = "factor"))
  cols$seqId <- as.character(source$seqnames[take_all("seq", integer(0))])
  cols$start <- as.integer(take_all("start", numeric(0)))
  cols$end <- cols$start + rep(unname(nrows), counts) - 1L
  cols$strand <- take_all("strand", character(0))
  cols$score <- take_all("score", numeric(0))
  cols$pFrame <- take_all("p", numeric(0))
  cols$qValue <- take_all("q", numeric(0))
  cols$frame <- take_all("frame", character(0))
  out <- structure(cols[hit_columns$name], class = "data.frame",
                   row.names = .set_row_names(n_rows))
  rm(cols)
  thresholds <- data.frame(
    row.names = NULL, matrix = names(lib), minScore = cuts,
    maxP = if (cut_rule$by == "p") cut_rule$value else
      vapply(seq_len(n_mats), function(k) cut_p_value(dists[[k]], cuts[k], strands, max),
             numeric(1)),
    minP = reachable_p(dists, strands), framesTested = tested, hits = counts,
    qValue = ifelse(q_exact, "exact", "upper bound"))
  backgrounds <- distribution_backgrounds(lapply(dists, `[[`, "plus"), names(lib))
  if (!as_ranges) {
    attr(out, "thresholds") <- thresholds
    attr(out, "background") <- backgrounds
    return(out)
  }
  hits_as_ranges(out, source, thresholds, backgrounds)
}

# One matrix's hits from its pieces: in order of sequence, start and strand,
# with p-values, q-values and whether those are exact.
shape_matrix_hits <- function(parts, k, source, dist, cut_rule, cut, tested, exact, strands) {
  take <- function(col, empty) {
    v <- unlist(lapply(parts, `[[`, col), use.names = FALSE)
    if (is.null(v)) empty else v
  }
  region <- take("region", integer(0))
  start <- source$regions$offset[region] + take("offset", numeric(0)) + 1
  seq <- source$regions$seq[region]
  strand <- take("strand", character(0))
  o <- order(seq, start, strand == "-")
  score <- take("score", numeric(0))[o]
  p <- strand_p_value(dist, score, strand[o])
  # With maxP, exactly the frames whose pFrame is at most maxP: the cut
  # selects them (on one strand, with a Markov background: the frames of
  # the other that pass the cut but not maxP are tested frames too).
  keep <- if (cut_rule$by == "p") p <= cut_rule$value[k] else rep(TRUE, length(p))
  o <- o[keep]
  p_dropped <- p[!keep]
  p <- p[keep]
  q <- bh_adjust(p, c(p_dropped, strand_p_value(dist, take("others", numeric(0)),
                                                take("others_strand", character(0)))),
                 tested)
  list(seq = seq[o], start = start[o], strand = strand[o], score = score[keep], p = p, q = q,
       frame = take("frame", character(0))[o],
       q_exact = exact || all(q <= max_hit_p(cut_rule, dist, cut, k, strands)))
}

# The largest pFrame of a frame outside the hits is above this: a qValue at
# most this is exact even from the hits alone.
max_hit_p <- function(cut_rule, dist, cut, k, strands) {
  if (cut_rule$by == "p") cut_rule$value[k] else cut_p_value(dist, cut, strands, min)
}

# Benjamini-Hochberg over `m` frames, of which the p-values of the hits
# `p_hits` and of some others `p_others` are known; the frames not known have
# larger p-values than all of these. Returns the hits' adjusted values: the
# exact ones when every frame is known, else the step-up over the known ones,
# an upper bound.
bh_adjust <- function(p_hits, p_others, m) {
  if (!length(p_hits)) return(numeric(0))
  stats::p.adjust(c(p_hits, p_others), "BH", n = m)[seq_along(p_hits)]
}
