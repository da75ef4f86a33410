# The regions of a scan and the pieces they are read in: the regions to scan
# with their coordinates, and the chunks the regions are read in. Every frame
# belongs to the one piece of text in which it starts: pieces of a long region
# overlap by the longest matrix less one byte, and a piece keeps only the
# frames that start in its own part.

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
  check_hit_seqnames(source, call)
  seq <- match(names_in, source$seqnames)
  unknown <- which(is.na(seq))
  if (length(unknown)) {
    i <- unknown[1]
    abort(sprintf("`ranges[%d]` is on \"%s\", which is not a sequence of `seqs`%s.", i,
                  show_text(names_in[i]), if (source$kind == "text") " (its names)" else ""),
          call)
  }
  outside <- which(start < 1 | end > source$seqlengths[seq])
  if (length(outside)) {
    i <- outside[1]
    abort(sprintf("`ranges[%d]` (%s:%s-%s) runs past the end of \"%s\" (%s bases).", i,
                  show_text(names_in[i]), format_count(start[i]), format_count(end[i]),
                  show_text(names_in[i]),
                  format_count(source$seqlengths[seq[i]])), call)
  }
  # Overlapping ranges merge (adjacent ones stay apart), whatever their
  # strand, so that no frame is scanned twice; empty ranges go.
  merged <- GenomicRanges::reduce(ranges, ignore.strand = TRUE, min.gapwidth = 0,
                                  drop.empty.ranges = TRUE)
  seq <- match(as.character(GenomicRanges::seqnames(merged)), source$seqnames)
  start <- as.numeric(GenomicRanges::start(merged))
  width <- as.numeric(GenomicRanges::width(merged))
  o <- order(seq, start)
  data.frame(seq = seq[o], offset = start[o] - 1, length = width[o])
}

# Each hit names its sequence (`seqId`, or the seqnames of a GRanges), and
# `ranges` finds sequences by name: two sequences in memory of one name would
# be one sequence there, whatever shape the hits take. A FaFile and a BSgenome
# name each sequence once.
check_hit_seqnames <- function(source, call) {
  if (source$kind != "text") return(invisible())
  dup <- anyDuplicated(source$seqnames)
  if (!dup) return(invisible())
  name <- source$seqnames[dup]
  abort(sprintf("Each hit names its sequence, so `seqs` needs unique sequence names, but `seqs[[%d]]` and `seqs[[%d]]` are both named \"%s\"%s.",
                match(name, source$seqnames), dup, show_text(name),
                if (is.na(name) || name == "") {
                  ": name every sequence, or none (they are then named \"1\", \"2\", ...)"
                } else ""), call)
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
  data.frame(region = region, from = from, own = own, read = read, chunk = chunk,
             id = seq_along(region))
}

# The genome ranges of every piece, made once for a scan of a FASTA file or a
# BSgenome (a GRanges costs milliseconds to make, a subset of one less): the
# source then reads a chunk's pieces by their `id`.
with_piece_ranges <- function(source, pieces) {
  if (!source$kind %in% c("fasta", "bsgenome") || !nrow(pieces)) return(source)
  seq <- source$regions$seq[pieces$region]
  start <- source$regions$offset[pieces$region] + pieces$from + 1
  source$where <- GenomicRanges::GRanges(source$seqnames[seq],
                                         IRanges::IRanges(start, start + pieces$read - 1))
  source
}

# The text of the pieces of one chunk, read from the source; uppercase DNA
# from a FASTA file or a BSgenome.
read_pieces <- function(source, pieces) {
  seq <- source$regions$seq[pieces$region]
  start <- source$regions$offset[pieces$region] + pieces$from + 1
  end <- start + pieces$read - 1
  switch(source$kind,
    text = {
      if (!is.null(source$set)) {
        return(unname(as.character(Biostrings::subseq(source$set[seq], start, end))))
      }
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
      where <- piece_ranges(source, pieces, seq, start, end)
      # In uppercase DNA, or with letters kept as they are (an AAStringSet
      # keeps any case).
      Rsamtools::scanFa(fasta_handle(source), param = where,
                        as = if (identical(source$case, "fold")) "DNAStringSet" else "AAStringSet")
    },
    bsgenome = {
      where <- piece_ranges(source, pieces, seq, start, end)
      Biostrings::getSeq(source$genome, where)
    })
}

# The text of pieces, whatever the source: read_pieces() gives a genome's
# pieces as a Biostrings set.
read_piece_text <- function(source, pieces) {
  read <- read_pieces(source, pieces)
  if (is.character(read)) read else unname(xstring_text(read))
}

piece_ranges <- function(source, pieces, seq, start, end) {
  if (!is.null(source$where) && !is.null(pieces$id)) {
    # A task read back in a fresh R process (a socket worker, a batchtools
    # job) holds the GRanges but not its package, without which `[` has no
    # method for it.
    loadNamespace("GenomicRanges")
    return(source$where[pieces$id])
  }
  GenomicRanges::GRanges(source$seqnames[seq], IRanges::IRanges(start, end))
}

# What a task carries of the source: everything but the text of other
# chunks, so that a worker reads (or receives) only its own. With `lazy` (a
# task run in this session), a source that holds a Biostrings set keeps it
# whole, and the task reads its chunk's text when it runs.
source_for_chunk <- function(source, pieces, lazy = FALSE) {
  if (source$kind != "text" || (lazy && !is.null(source$set))) return(source)
  source$text <- read_pieces(source, pieces)
  source$set <- NULL
  source$kind <- "pieces"
  source
}

# The text of a task's pieces on each strand, as the case rule reads it:
# `list(plus = , minus = )`, `minus` a list by complement table (see
# strand_texts()). A DNAStringSet read from a file or genome gives its
# reverse complement through Biostrings where `table` complements its
# letters as Biostrings does.
#
# With `as_sets`, a DNAStringSet of at least 64 kb read from a file or genome
# is handed back as it is, with `minus_of_plus` TRUE where its reverse
# complement is the minus strand (the tables complement as Biostrings does),
# without making the text of either:
# their tiles are cut straight from the sets (set_tiles()), so that a chunk's
# text is never held as strings besides its tiles.
chunk_strands <- function(source, pieces, strands, tables, as_sets = FALSE) {
  read <- if (source$kind == "pieces") source$text else read_pieces(source, pieces)
  if (!is.character(read)) {
    # Below 64 kb the fixed cost of Biostrings' calls outweighs their speed.
    large_dna <- methods::is(read, "DNAStringSet") &&
      sum(as.numeric(Biostrings::width(read))) >= 2^16
    by_biostrings <- large_dna &&
      all(vapply(tables, complements_as_biostrings, logical(1)))
    if (as_sets && large_dna && (by_biostrings || !"-" %in% strands)) {
      # The minus strand, where asked for, is this set's reverse complement
      # (reverse_complement_set()), made by the caller once the plus
      # strand is cut into tiles, so that the two sets are not held at once.
      return(list(plus = unname(read), minus = NULL, minus_of_plus = "-" %in% strands))
    }
    text <- unname(as.character(read))
    if (by_biostrings && "-" %in% strands) {
      minus <- unname(as.character(reverse_complement_set(read)))
      return(list(plus = text, minus = rep(list(minus), length(tables))))
    }
  } else {
    text <- read
  }
  if (identical(source$case, "fold")) text <- fold_lowercase(text)
  strand_texts(text, strands, tables)
}
