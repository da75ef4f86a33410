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
# named as the file names them, in the file's order: BED a `name` and a
# `score`, GFF3 every column but qValue (unknown until the scan ends) as an
# attribute.
hit_file_columns <- list(
  bed = c(name = "matrix", score = "score"),
  gff3 = c(score = "score", matrix = "matrix", pFrame = "pFrame", frame = "frame")
)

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
