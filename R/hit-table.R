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
