# Input of a hit scan: where the text comes from (sequences in memory, an
# indexed FASTA file, a BSgenome), the regions to scan with their coordinates,
# and the chunks the regions are read in. Every frame belongs to the one
# piece of text in which it starts: pieces of a long region overlap by the
# longest matrix less one byte, and a piece keeps only the frames that start
# in its own part.

# The source of a scan, one shape whatever the input:
# * `kind`: "text", "fasta" or "bsgenome";
# * `seqnames`, `seqlengths`: every sequence of the input, in order (the
#   order of the result);
# * `regions`: data frame of the regions to scan, `seq` (index into
#   `seqnames`), `offset` (0-based start of the region on its sequence) and
#   `length`, sorted by sequence and offset;
# * `coords`: TRUE where the input carries genome coordinates (a FaFile, a
#   BSgenome or a `ranges` restriction);
# * `seqinfo`: the input's Seqinfo where it has one, else NULL;
# * `text` (kind "text"), `file` (a FaFile path) or `genome` (the BSgenome).
hit_source <- function(seqs, ranges, call) {
  if (methods::is(seqs, "FaFile")) {
    source <- fasta_source(seqs, call)
  } else if (methods::is(seqs, "BSgenome")) {
    source <- bsgenome_source(seqs, call)
  } else {
    sq <- as_sequences(seqs, names(seqs), call)
    missing <- which(is.na(sq$text))
    if (length(missing)) {
      i <- missing[1]
      abort(sprintf("%s is missing: drop it (a hit scan has no row for a missing sequence).",
                    seq_label(i, sq$ids[i], NA)), call)
    }
    source <- list(kind = "text", seqnames = sq$ids, seqlengths = as.numeric(sq$len),
                   text = sq$text, coords = FALSE, seqinfo = NULL)
  }
  source$regions <- if (is.null(ranges)) {
    keep <- source$seqlengths > 0
    data.frame(seq = which(keep), offset = rep(0, sum(keep)),
               length = source$seqlengths[keep])
  } else {
    source$coords <- TRUE
    restrict_regions(ranges, source, call)
  }
  source
}

need_package <- function(pkg, what, call) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    abort(sprintf("%s needs the %s package: install it (Bioconductor).", what, pkg), call)
  }
}

fasta_source <- function(fa, call) {
  need_package("Rsamtools", "A FaFile input", call)
  path <- BiocGenerics::path(fa)
  index <- Rsamtools::index(fa, asNA = TRUE)
  if (is.na(index)) index <- paste0(path, ".fai")
  if (!file.exists(path)) {
    abort(sprintf("`seqs` is a FaFile of \"%s\", which does not exist.", path), call)
  }
  if (!file.exists(index)) {
    abort(sprintf("`seqs` is a FaFile of \"%s\" without an index: make one with Rsamtools::indexFa(\"%s\").",
                  path, path), call)
  }
  info <- GenomeInfoDb::seqinfo(fa)
  list(kind = "fasta", seqnames = GenomeInfoDb::seqnames(info),
       seqlengths = as.numeric(GenomeInfoDb::seqlengths(info)), file = path, index = index,
       coords = TRUE, seqinfo = info)
}

bsgenome_source <- function(genome, call) {
  need_package("BSgenome", "A BSgenome input", call)
  info <- GenomeInfoDb::seqinfo(genome)
  list(kind = "bsgenome", seqnames = GenomeInfoDb::seqnames(info),
       seqlengths = as.numeric(GenomeInfoDb::seqlengths(info)), genome = genome,
       coords = TRUE, seqinfo = info)
}

# The regions of a `ranges` restriction: checked against the input's
# sequences, merged where they overlap (so that no frame is scanned twice),
# strand ignored.
restrict_regions <- function(ranges, source, call) {
  need_package("GenomicRanges", "`ranges`", call)
  if (!methods::is(ranges, "GRanges")) {
    abort(sprintf("`ranges` must be NULL or a GenomicRanges GRanges, not %s.",
                  describe_type(ranges)), call)
  }
  names_in <- as.character(GenomicRanges::seqnames(ranges))
  start <- GenomicRanges::start(ranges)
  end <- GenomicRanges::end(ranges)
  if (source$kind == "text" && anyDuplicated(source$seqnames) && length(ranges)) {
    dup <- source$seqnames[anyDuplicated(source$seqnames)]
    abort(sprintf("`ranges` names sequences by name, but two sequences of `seqs` are named \"%s\": give the sequences unique names.",
                  dup), call)
  }
  seq <- match(names_in, source$seqnames)
  unknown <- which(is.na(seq))
  if (length(unknown)) {
    i <- unknown[1]
    abort(sprintf("`ranges[%d]` is on \"%s\", which is not a sequence of `seqs`%s.", i,
                  names_in[i], if (source$kind == "text") " (its names)" else ""), call)
  }
  outside <- which(start < 1 | end > source$seqlengths[seq])
  if (length(outside)) {
    i <- outside[1]
    abort(sprintf("`ranges[%d]` (%s:%s-%s) runs past the end of \"%s\" (%s bases).", i,
                  names_in[i], format_count(start[i]), format_count(end[i]), names_in[i],
                  format_count(source$seqlengths[seq[i]])), call)
  }
  keep <- end >= start
  seq <- seq[keep]
  start <- as.numeric(start[keep])
  end <- as.numeric(end[keep])
  o <- order(seq, start)
  seq <- seq[o]
  start <- start[o]
  end <- end[o]
  if (!length(seq)) return(data.frame(seq = integer(0), offset = numeric(0), length = numeric(0)))
  # Overlapping ranges merge: a new region starts where a range begins after
  # every earlier range of its sequence has ended.
  reach <- unsplit(lapply(split(end, seq), cummax), seq)
  fresh <- c(TRUE, seq[-1] != seq[-length(seq)] | start[-1] > reach[-length(seq)])
  group <- cumsum(fresh)
  first <- start[fresh]
  last <- as.vector(tapply(end, group, max))
  data.frame(seq = seq[fresh], offset = first - 1, length = last - first + 1)
}

# The pieces of the regions, grouped into chunks of about `chunk_bases`
# bases: each piece owns the frame starts `from` to `from + own - 1` of its
# region (0-based), and holds `read` bases, `overlap` more than it owns
# where the region goes on.
plan_pieces <- function(regions, chunk_bases, overlap) {
  len <- regions$length
  n_pieces <- ceiling(len / chunk_bases)
  region <- rep(seq_along(len), n_pieces)
  from <- (sequence(n_pieces) - 1) * chunk_bases
  own <- pmin(chunk_bases, len[region] - from)
  read <- pmin(own + overlap, len[region] - from)
  chunk <- if (length(own)) (cumsum(own) - 1) %/% chunk_bases + 1 else numeric(0)
  chunk <- match(chunk, unique(chunk))
  data.frame(region = region, from = from, own = own, read = read, chunk = chunk)
}

# The text of the pieces of one chunk, read from the source; uppercase DNA
# from a FASTA file or a BSgenome.
read_pieces <- function(source, pieces) {
  seq <- source$regions$seq[pieces$region]
  start <- source$regions$offset[pieces$region] + pieces$from + 1
  end <- start + pieces$read - 1
  switch(source$kind,
    text = {
      text <- source$text[seq]
      whole <- start == 1 & end == source$seqlengths[seq]
      if (!all(whole)) {
        marks <- Encoding(text)
        cut <- text[!whole]
        Encoding(cut) <- "bytes"
        cut <- substring(cut, start[!whole], end[!whole])
        Encoding(cut) <- marks[!whole]
        text[!whole] <- cut
      }
      unname(text)
    },
    fasta = {
      where <- GenomicRanges::GRanges(source$seqnames[seq], IRanges::IRanges(start, end))
      fa <- Rsamtools::FaFile(source$file, index = source$index)
      unname(xstring_text(Rsamtools::scanFa(fa, param = where)))
    },
    bsgenome = {
      where <- GenomicRanges::GRanges(source$seqnames[seq], IRanges::IRanges(start, end))
      unname(xstring_text(Biostrings::getSeq(source$genome, where)))
    })
}

# What a task carries of the source: everything but the text of other
# chunks, so that a worker reads (or receives) only its own.
source_for_chunk <- function(source, pieces) {
  if (source$kind != "text") return(source)
  source$text <- read_pieces(source, pieces)
  source$kind <- "pieces"
  source
}

chunk_text <- function(source, pieces) {
  if (source$kind == "pieces") source$text else read_pieces(source, pieces)
}
