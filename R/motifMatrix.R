#' Regions x matrices: which regions hold a hit of each matrix
#'
#' Scans a set of regions (peaks, promoters) for the hits of a library of
#' matrices and returns them as a `SummarizedExperiment::RangedSummarizedExperiment`
#' with the regions as rows and the matrices as columns, in the shape of
#' motifmatchr's `matchMotifs()`: what chromVAR's `computeDeviations()` takes
#' as `annotations`, and what Signac and ArchR take as a motif matrix.
#'
#' @section Hits and regions:
#' The hits are those of [findHits()] with the same arguments: a frame is a
#' hit when its `pFrame` is at most `maxP` (or its score at least
#' `minScore`), on the strands of `strand`. A hit counts for a region when its
#' frame lies wholly inside the region, as findHits' `ranges =` scans them;
#' a hit inside two overlapping regions counts for both, and the strand of a
#' region is ignored. `motifCounts` is the number of hits of the matrix in
#' the region (each strand's hit counting once, unless `overlaps` thins
#' them), `motifMatches` whether there is at least one.
#'
#' `motifScores` is the best frame score of the region, as
#' [scoreMatrices()] gives it with `value = "score"` on the same `strand`
#' (and case rule, see [case]), `NA` for a region shorter than the matrix.
#'
#' @section Which assays:
#' | `out` | assays |
#' |---|---|
#' | `"matches"` | `motifMatches` |
#' | `"counts"` | `motifMatches`, `motifCounts` |
#' | `"scores"` | `motifMatches`, `motifCounts`, `motifScores` |
#'
#' as motifmatchr's `out = "matches"` and `out = "scores"` give them.
#' `motifMatches` is a sparse logical matrix (`Matrix::lgCMatrix`),
#' `motifCounts` a sparse matrix of whole numbers (`Matrix::dgCMatrix`: the
#' Matrix package has no integer sparse class) and `motifScores` a dense
#' numeric matrix.
#'
#' @param matrices A named list of score matrices, or one matrix, as
#'   [findHits()] takes them.
#' @param regions The regions: a `GenomicRanges::GRanges` on the sequences of
#'   `genome`, or the regions' own sequences as a Biostrings `XStringSet` (or
#'   a character vector), whose names, unique, become the row names
#'   (`"1"`, `"2"`, ... without names).
#' @param genome `NULL` (default) when `regions` are sequences, or the genome
#'   the `GRanges` lie on: an indexed `Rsamtools::FaFile` or a `BSgenome`.
#' @param maxP Number in `[0, 1]`, default `1e-4` (the default of findHits(),
#'   and FIMO's default threshold): the largest `pFrame` of a hit, one for all
#'   matrices or one per matrix. `maxP = NULL` beside `minScore` is the same
#'   as leaving maxP out, as in findHits().
#' @param out `"matches"` (default), `"counts"` or `"scores"`: the assays
#'   returned (see Which assays).
#' @param ... Further arguments of [findHits()], passed on by name:
#'   `minScore` (instead of `maxP`), `strand` (default `"both"`),
#'   `background`, `overlaps`, `ignoreCase` (default `TRUE`: case does not
#'   matter for the counts or the scores, see [case]), `allowSharedLetters`,
#'   `epsilon`, `warnUnscored`, `chunkBases`, `BPPARAM` and `progress`.
#' @return A `RangedSummarizedExperiment` with one row per region (in the
#'   order given) and one column per matrix (in list order):
#'   * `rowRanges`: the regions as given, or for sequences a `GRanges` of
#'     each sequence whole (`seqnames` its name, from 1 to its length);
#'   * `assays`: see Which assays;
#'   * `colData`: `name` (the matrix's name), `minScore` (its score cut) and
#'     `maxP` (the largest `pFrame` of a hit), as findHits' thresholds give
#'     them;
#'   * `metadata`: `thresholds`, findHits' thresholds table of the scan, and
#'     `background`, the background of each matrix.
#' @seealso [findHits()] for the hits themselves, [motifEnrichment()] for the
#'   matrices enriched in a set of regions.
#' @export
#' @examples
#' if (requireNamespace("SummarizedExperiment", quietly = TRUE) &&
#'     requireNamespace("Matrix", quietly = TRUE) &&
#'     requireNamespace("Biostrings", quietly = TRUE)) {
#'   acgt <- c("A", "C", "G", "T")
#'   tata <- matrix(c(-2, -2, -2, 2,   2, -2, -2, -1,  -2, -2, -2, 2,
#'                    2, -2, -2, -1,   2, -1, -1, 0,    2, -2, -2, 1), 6, 4,
#'                  byrow = TRUE, dimnames = list(NULL, acgt))
#'   gc <- matrix(c(-1, 1, 1, -1), 4, 4, byrow = TRUE, dimnames = list(NULL, acgt))
#'   peaks <- Biostrings::DNAStringSet(c(p1 = "GCGCTATAAAGGCTTTATAGC",
#'                                       p2 = "GGGCCCAAATTTGGG", p3 = "ATATAT"))
#'   mm <- motifMatrix(list(tata = tata, gc = gc), peaks, maxP = 1e-3, out = "scores")
#'   mm
#'   SummarizedExperiment::assay(mm, "motifCounts")
#'   SummarizedExperiment::assay(mm, "motifScores")
#' }
motifMatrix <- function(matrices, regions, genome = NULL, maxP = 1e-4,
                        out = c("matches", "counts", "scores"), ...) {
  single_name <- if (is.symbol(substitute(matrices))) deparse(substitute(matrices)) else "matrix"
  motif_matrix(matrices, regions, genome, maxP, max_p_given = !missing(maxP) && !is.null(maxP),
               out = out, options = list(...), single_name = single_name, call = sys.call())
}

# The assays each `out` gives, in order.
motif_matrix_assays <- list(
  matches = "motifMatches",
  counts = c("motifMatches", "motifCounts"),
  scores = c("motifMatches", "motifCounts", "motifScores")
)

motif_matrix <- function(matrices, regions, genome, maxP, max_p_given, out, options,
                         single_name, call) {
  # Checks.
  out <- check_choice(out, "out", names(motif_matrix_assays), call)
  options <- check_hit_options(options, "motifMatrix()", call)
  for (pkg in c("SummarizedExperiment", "Matrix", "GenomicRanges")) {
    need_package(pkg, "motifMatrix()", call)
  }
  set <- check_region_set(regions, genome, "regions", call)

  # Run: the hits of every region, then the best scores.
  found <- region_hits(matrices, set, maxP, max_p_given, options, single_name, call)
  assays <- list()
  assays$motifCounts <- Matrix::sparseMatrix(
    i = found$region, j = found$matrix, x = as.double(found$count),
    dims = c(set$n, length(found$names)), dimnames = list(set$ids, found$names))
  assays$motifMatches <- assays$motifCounts > 0
  if (out == "scores") {
    assays$motifScores <- if (set$n) {
      region_best_scores(matrices, set, options, single_name, call)
    } else {
      matrix(NA_real_, 0, length(found$names))
    }
    dimnames(assays$motifScores) <- list(set$ids, found$names)
  }

  # Shape.
  thresholds <- found$thresholds
  col_data <- S4Vectors::DataFrame(name = thresholds$matrix, minScore = thresholds$minScore,
                                   maxP = thresholds$maxP, row.names = thresholds$matrix)
  SummarizedExperiment::SummarizedExperiment(
    assays = assays[motif_matrix_assays[[out]]], rowRanges = set$ranges, colData = col_data,
    metadata = list(thresholds = thresholds, background = found$background))
}

# The arguments of findHits() that a region scan passes on.
hit_options <- c("minScore", "strand", "background", "overlaps", "ignoreCase",
                 "allowSharedLetters", "epsilon", "warnUnscored", "chunkBases", "BPPARAM",
                 "progress")

# The options given, by name, and findHits' own defaults for the others.
check_hit_options <- function(options, what, call) {
  given <- names(options) %||% rep("", length(options))
  if (any(given == "")) {
    abort(sprintf("The further arguments of %s are passed on to findHits() by name: name argument %d of `...`.",
                  what, which(given == "")[1]), call)
  }
  unknown <- setdiff(given, hit_options)
  if (length(unknown)) {
    abort(sprintf("%s passes on to findHits() only %s; `...` holds `%s`.", what,
                  paste0("`", hit_options, "`", collapse = ", "), show_text(unknown[1])), call)
  }
  if (anyDuplicated(given)) {
    abort(sprintf("`...` holds `%s` twice.", show_text(given[anyDuplicated(given)])), call)
  }
  defaults <- formals(findHits)[hit_options]
  opts <- lapply(defaults, eval, envir = baseenv())
  opts[given] <- options
  opts$strand <- check_strand(opts$strand, call)
  opts
}

# A set of regions, one shape whatever the input: `kind` ("ranges" or
# "text"), `n`, `ids` (row names, NULL for unnamed ranges), `ranges` (the
# rows as a GRanges, when `named`: sequences then need unique names), and the
# input itself (`regions`, `genome`).
check_region_set <- function(regions, genome, arg, call, named = TRUE) {
  if (methods::is(regions, "GRanges")) {
    if (is.null(genome)) {
      abort(sprintf("`%s` as a GRanges needs `genome`, the FaFile or BSgenome it lies on.",
                    arg), call)
    }
    if (!methods::is(genome, "FaFile") && !methods::is(genome, "BSgenome")) {
      abort(sprintf("`genome` must be an indexed Rsamtools FaFile or a BSgenome, not %s.",
                    describe_type(genome)), call)
    }
    return(list(kind = "ranges", n = length(regions), ids = names(regions),
                ranges = regions, regions = regions, genome = genome))
  }
  if (!is.null(genome)) {
    abort(sprintf("`genome` must be NULL when `%s` are sequences: give the regions as a GRanges to read them from `genome`.",
                  arg), call)
  }
  text <- as_text(regions, arg, "a GRanges (with `genome`), a Biostrings XStringSet or a character vector of sequences",
                  call)
  check_no_missing(text, arg, "drop it (a region needs its sequence).", call)
  if (!named) {
    return(list(kind = "text", n = length(regions), ids = NULL, ranges = NULL,
                regions = regions, genome = NULL))
  }
  ids <- names(regions) %||% as.character(seq_along(regions))
  dup <- anyDuplicated(ids)
  if (dup) {
    abort(sprintf("`%s` must have unique names, the row names of the result: two are named \"%s\".",
                  arg, show_text(ids[dup])), call)
  }
  len <- nchar(text, type = "bytes")
  ranges <- GenomicRanges::GRanges(
    seqnames = factor(ids, levels = ids), ranges = IRanges::IRanges(1, width = len),
    seqinfo = GenomeInfoDb::Seqinfo(ids, as.integer(len)))
  names(ranges) <- ids
  list(kind = "text", n = length(regions), ids = ids, ranges = ranges, regions = regions,
       genome = NULL)
}

# The hits of every matrix in every region of `set`, counted: for each
# (region, matrix) pair with a hit, the count; with the matrix names, the
# thresholds and backgrounds of the scan.
region_hits <- function(matrices, set, maxP, max_p_given, options, single_name, call) {
  seqs <- if (set$kind == "ranges") set$genome else set$regions
  ranges <- if (set$kind == "ranges") set$regions
  hits <- find_hits(matrices, seqs, maxP = maxP, max_p_given = max_p_given,
                    minScore = options$minScore, strand = options$strand,
                    background = options$background, ranges = ranges, asRanges = FALSE,
                    ignoreCase = options$ignoreCase,
                    allowSharedLetters = options$allowSharedLetters,
                    epsilon = options$epsilon, warnUnscored = options$warnUnscored,
                    chunkBases = options$chunkBases, BPPARAM = options$BPPARAM,
                    progress = options$progress, overlaps = options$overlaps,
                    single_name = single_name, call = call)
  mat_names <- levels(hits$matrix)
  if (set$kind == "text") {
    region <- match(hits$seqId, set$ids)
    matrix <- as.integer(hits$matrix)
  } else {
    # A hit belongs to each region it lies wholly inside.
    at <- GenomicRanges::GRanges(hits$seqId, IRanges::IRanges(hits$start, hits$end))
    GenomeInfoDb::seqlevels(at) <- GenomeInfoDb::seqlevels(set$regions)
    within <- GenomicRanges::findOverlaps(at, set$regions, type = "within",
                                          ignore.strand = TRUE)
    region <- S4Vectors::subjectHits(within)
    matrix <- as.integer(hits$matrix)[S4Vectors::queryHits(within)]
  }
  key <- (matrix - 1) * set$n + region
  tally <- rle(sort(key))
  first <- tally$values
  list(region = as.integer((first - 1) %% set$n + 1), matrix = as.integer((first - 1) %/% set$n + 1),
       count = tally$lengths, names = mat_names, thresholds = attr(hits, "thresholds"),
       background = attr(hits, "background"))
}

# The best frame score of every region for every matrix, as scoreMatrices()
# gives it (NA for a region shorter than the matrix): regions x matrices.
# Regions of a genome are read and scored in groups of about `bases` bases.
region_best_scores <- function(matrices, set, options, single_name, call, bases = 2^24) {
  score_texts <- function(texts) {
    score_matrices(matrices, texts,
                   options = run_options(value = "score", tooShort = "NA",
                                         ignoreCase = options$ignoreCase,
                                         allowSharedLetters = options$allowSharedLetters,
                                         strand = options$strand, warnUnscored = FALSE),
                   backend = backend_options(BPPARAM = options$BPPARAM),
                   single_name = single_name, call = call)
  }
  if (set$kind == "text") return(unname(score_texts(set$regions)))
  widths <- as.numeric(GenomicRanges::width(set$regions))
  group <- (cumsum(widths) - 1) %/% bases
  parts <- lapply(split(seq_len(set$n), group), function(rows) {
    unname(score_texts(region_texts(set, rows, call, case_mode(options$ignoreCase, call))))
  })
  do.call(rbind, parts)
}

# The texts of regions `rows` of a genome set, read as findHits() reads them
# under the case mode `case` (uppercase DNA where case is folded).
region_texts <- function(set, rows, call, case = "fold") {
  source <- hit_source(set$genome, NULL, call, case)
  if (source$kind == "fasta") on.exit(close_fastas(), add = TRUE)
  ranges <- set$regions[rows]
  width <- GenomicRanges::width(ranges)
  source$regions <- data.frame(
    seq = match(as.character(GenomicRanges::seqnames(ranges)), source$seqnames),
    offset = GenomicRanges::start(ranges) - 1, length = width)
  texts <- character(length(rows))
  has_bases <- which(width > 0)
  if (length(has_bases)) {
    pieces <- data.frame(region = has_bases, from = 0, read = width[has_bases])
    texts[has_bases] <- read_piece_text(source, pieces)
  }
  texts
}
