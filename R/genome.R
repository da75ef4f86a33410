# Where the text of a scan comes from: sequences in memory, an indexed FASTA
# file or a BSgenome, one shape of source whatever the input, and the FASTA
# files this process holds open.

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
# * `case`: the case mode (case.R): "fold" where a lowercase letter scores as
#   its uppercase one (the text is read in uppercase), "mask" where the case
#   is kept for the frames touching a lowercase letter to be left out, "keep"
#   where it is kept and scored as it is;
# * `text` (kind "text"), `file` (a FaFile path) or `genome` (the BSgenome);
#   with `keep_set`, a DNA, RNA or AA set is kept as `set` instead of its
#   text, and read chunk by chunk (read_pieces()): the text of the whole set
#   is never held at once.
hit_source <- function(seqs, ranges, call, case = "fold", keep_set = FALSE) {
  if (case == "mask" && !keeps_case(seqs)) {
    abort(sprintf("`maskLowercase = TRUE` leaves out the frames that touch a lowercase letter, but `seqs` is %s, which holds no case: pass its text as a character vector, BStringSet or FaFile, or leave maskLowercase FALSE.",
                  describe_type(seqs)), call)
  }
  if (methods::is(seqs, "FaFile")) {
    source <- fasta_source(seqs, call)
  } else if (methods::is(seqs, "BSgenome")) {
    source <- bsgenome_source(seqs, call)
  } else if (keep_set && inherits(seqs, c("DNAStringSet", "RNAStringSet", "AAStringSet"))) {
    # Their letters are ASCII, one byte each, never missing.
    source <- list(kind = "text", seqnames = names(seqs) %||% as.character(seq_along(seqs)),
                   seqlengths = as.numeric(Biostrings::width(seqs)), text = NULL, set = seqs,
                   coords = FALSE, seqinfo = NULL)
  } else {
    sq <- as_sequences(seqs, names(seqs), call)
    check_no_missing(sq$text, "seqs", "drop it (a hit scan has no row for a missing sequence).",
                     call, ids = sq$ids)
    source <- list(kind = "text", seqnames = sq$ids, seqlengths = as.numeric(sq$len),
                   text = sq$text, coords = FALSE, seqinfo = NULL)
  }
  source$case <- case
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

fasta_source <- function(fa, call) {
  need_package("Rsamtools", "A FaFile input", call)
  path <- BiocGenerics::path(fa)
  index <- Rsamtools::index(fa, asNA = TRUE)
  if (is.na(index)) index <- paste0(path, ".fai")
  if (!file.exists(path)) {
    abort(sprintf("`seqs` is a FaFile of \"%s\", which does not exist.", show_text(path)), call)
  }
  if (!file.exists(index)) {
    abort(sprintf("`seqs` is a FaFile of \"%s\" without an index: make one with Rsamtools::indexFa(\"%s\").",
                  show_text(path), show_text(path)), call)
  }
  info <- GenomeInfoDb::seqinfo(fa)
  list(kind = "fasta", seqnames = GenomeInfoDb::seqnames(info),
       seqlengths = as.numeric(GenomeInfoDb::seqlengths(info)), file = path, index = index,
       coords = TRUE, seqinfo = info, session = Sys.getpid())
}

bsgenome_source <- function(genome, call) {
  need_package("BSgenome", "A BSgenome input", call)
  info <- GenomeInfoDb::seqinfo(genome)
  list(kind = "bsgenome", seqnames = GenomeInfoDb::seqnames(info),
       seqlengths = as.numeric(GenomeInfoDb::seqlengths(info)), genome = genome,
       coords = TRUE, seqinfo = info)
}

# FASTA files held open by this process, by path and index, so that the
# chunks of a scan are read through one handle: the session that runs a scan
# closes its own when the scan ends (close_fastas()), a worker closes its own
# at the end of each task. A handle belongs to the process that opened it: a
# forked worker opens one of its own.
open_fastas <- new.env(parent = emptyenv())

fasta_handle <- function(source) {
  key <- paste(Sys.getpid(), source$file, source$index, sep = "\r")
  fa <- open_fastas[[key]]
  if (is.null(fa)) {
    fa <- open(Rsamtools::FaFile(source$file, index = source$index))
    assign(key, fa, envir = open_fastas)
  }
  fa
}

# Closes the FASTA files this process holds open.
close_fastas <- function() {
  mine <- grep(paste0("^", Sys.getpid(), "\r"), ls(open_fastas), value = TRUE)
  for (key in mine) {
    try(close(open_fastas[[key]]), silent = TRUE)
    rm(list = key, envir = open_fastas)
  }
  invisible()
}
