# The plain reference of a hit scan: every frame of every sequence cut out by
# hand and scored on its own through scoreSequence(), on the plus strand and
# on a reverse complement made letter by letter; then the frames that pass.

ref_complement <- c(A = "T", C = "G", G = "C", T = "A", R = "Y", Y = "R", K = "M", M = "K",
                    B = "V", V = "B", D = "H", H = "D", S = "S", W = "W", N = "N")
ref_complement <- c(ref_complement,
                    stats::setNames(tolower(ref_complement), tolower(names(ref_complement))))

ref_reverse_complement <- function(x) {
  letters_in <- rev(strsplit(x, "")[[1]])
  swapped <- ref_complement[letters_in]
  paste(ifelse(is.na(swapped), letters_in, swapped), collapse = "")
}

# Every frame of every sequence on the strands asked for: sequence index,
# seqId, start, end (plus-strand footprint), strand, score and text.
ref_all_frames <- function(m, seqs, strand = "both") {
  n <- nrow(m)
  ids <- if (is.null(names(seqs))) as.character(seq_along(seqs)) else names(seqs)
  rows <- lapply(seq_along(seqs), function(i) {
    s <- seqs[[i]]
    len <- nchar(s)
    if (len < n) return(NULL)
    starts <- seq_len(len - n + 1)
    rc <- ref_reverse_complement(s)
    parts <- list()
    if (strand %in% c("both", "+")) {
      frames <- substring(s, starts, starts + n - 1)
      parts$plus <- data.frame(seq = i, seqId = ids[i], start = starts, end = starts + n - 1,
                               strand = "+", frame = frames)
    }
    if (strand %in% c("both", "-")) {
      # The minus-strand frame over plus footprint start..end reads the
      # reverse complement from len - end + 1.
      from <- len - (starts + n - 1) + 1
      frames <- substring(rc, from, from + n - 1)
      parts$minus <- data.frame(seq = i, seqId = ids[i], start = starts, end = starts + n - 1,
                                strand = "-", frame = frames)
    }
    do.call(rbind, parts)
  })
  out <- do.call(rbind, rows)
  if (is.null(out)) {
    out <- data.frame(seq = integer(0), seqId = character(0), start = integer(0),
                      end = integer(0), strand = character(0), frame = character(0))
  }
  # Each frame on its own, as a one-frame sequence; a text that recurs is
  # scored once.
  texts <- unique(out$frame)
  text_score <- vapply(texts, function(f) scoreSequence(m, f)$score, numeric(1),
                       USE.NAMES = FALSE)
  out$score <- text_score[match(out$frame, texts)]
  out[order(out$seq, out$start, out$strand == "-"), ]
}

# The hits of one matrix: by score, or by p-value from its distribution.
# With case "fold" a lowercase letter scores as its uppercase one (the text
# is put in uppercase first); with "mask" no frame touching a lowercase
# letter is a hit; with "keep" the text is scored as it is. `frames` may be
# given as ref_all_frames(m, seqs, strand) made once (of the text as the case
# rule reads it), when several cuts are taken from the same frames.
ref_hits <- function(m, seqs, strand = "both", minScore = NULL, maxP = 1e-4,
                     background = NULL, case = "fold", frames = NULL) {
  if (case == "fold") seqs <- chartr("acgtnrykmbvdhswu", "ACGTNRYKMBVDHSWU", seqs)
  frames <- frames %||% ref_all_frames(m, seqs, strand)
  d <- scoreDistribution(m, background)
  frames$pFrame <- scorePvalue(d, frames$score)
  pass <- if (!is.null(minScore)) {
    frames$score >= minScore
  } else {
    frames$score >= scoreThreshold(d, maxP) & frames$pFrame <= maxP
  }
  pass <- pass & frames$score > -Inf
  if (case == "mask") pass <- pass & !grepl("[a-z]", frames$frame)
  frames$hit <- pass
  frames
}

# Random DNA with N and lowercase letters sprinkled in.
random_dna <- function(lengths, extra = c("N", "a", "c", "g", "t"), p_extra = 0.05) {
  vapply(lengths, function(len) {
    x <- sample(c("A", "C", "G", "T"), len, TRUE)
    odd <- stats::runif(len) < p_extra
    x[odd] <- sample(extra, sum(odd), TRUE)
    paste(x, collapse = "")
  }, character(1))
}

hit_columns <- c("seqId", "start", "end", "strand", "score", "frame")

# A FASTA file of `seqs`, indexed.
indexed_fasta <- function(seqs, width = 60) {
  path <- tempfile(fileext = ".fa")
  lines <- unlist(lapply(seq_along(seqs), function(i) {
    s <- seqs[[i]]
    c(paste0(">", names(seqs)[i]),
      substring(s, seq(1, nchar(s), by = width), pmin(nchar(s), seq(width, nchar(s) + width - 1, by = width))))
  }))
  writeLines(lines, path)
  Rsamtools::indexFa(path)
  path
}

# What the tests of genome input (string sets, FASTA files, ranges) need.
skip_without_genome_input <- function() {
  for (pkg in c("Biostrings", "Rsamtools", "GenomicRanges", "withr")) {
    testthat::skip_if_not_installed(pkg)
  }
}
