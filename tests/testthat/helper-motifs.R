# Plain writers of the motif formats and the log2-odds formula, for reading
# back random matrices through readMotifs() and comparing with the formula.

# counts: letters x positions; p: pseudocount; b: background in row order.
log_odds <- function(counts, p = 0.8, b = rep(1 / nrow(counts), nrow(counts))) {
  t(log2((counts + p * b) / rep(colSums(counts) + p, each = nrow(counts)) / b))
}

# A score matrix without the counts or probabilities it keeps (and their
# sites): its weights and background alone.
drop_sources <- function(m) {
  for (a in c("counts", "probabilities", "sites")) attr(m, a) <- NULL
  m
}

# Positions x letters count matrices, widths 1 to 12.
random_count_matrices <- function(n, letters = c("A", "C", "G", "T")) {
  lapply(seq_len(n), function(i) {
    w <- sample(1:12, 1)
    matrix(sample(0:60, w * length(letters), TRUE), w, length(letters),
           dimnames = list(NULL, letters))
  })
}

write_jaspar <- function(mats, path) {
  out <- character(0)
  for (i in seq_along(mats)) {
    m <- mats[[i]]
    order <- sample(ncol(m))
    out <- c(out, sprintf(">ID%d name %d", i, i))
    for (j in order) {
      out <- c(out, sprintf("%s%s[ %s ]", colnames(m)[j], strrep(" ", sample(0:2, 1)),
                            paste(m[, j], collapse = strrep(" ", sample(1:3, 1)))))
    }
    if (i %% 2 == 0) out <- c(out, "")
  }
  writeLines(out, path)
}

write_meme <- function(probs, nsites, path) {
  out <- c("MEME version 4", "", sprintf("ALPHABET= %s", paste(colnames(probs[[1]]), collapse = "")), "")
  for (i in seq_along(probs)) {
    p <- probs[[i]]
    out <- c(out, sprintf("MOTIF m%d", i),
             sprintf("letter-probability matrix: alength= %d w= %d nsites= %s E= 0",
                     ncol(p), nrow(p), nsites[i]))
    for (r in seq_len(nrow(p))) out <- c(out, paste(format(p[r, ], digits = 15), collapse = " "))
    out <- c(out, "")
  }
  writeLines(out, path)
}

write_homer <- function(probs, path) {
  out <- character(0)
  for (i in seq_along(probs)) {
    p <- probs[[i]]
    out <- c(out, sprintf(">%s\tmotif%d\t%d.5", strrep("N", nrow(p)), i, i))
    for (r in seq_len(nrow(p))) out <- c(out, paste(format(p[r, ], digits = 15), collapse = "\t"))
  }
  writeLines(out, path)
}

write_long_table <- function(mats, path, sep = "\t") {
  out <- paste("matrix", "position", "letter", "value", sep = sep)
  for (i in seq_along(mats)) {
    m <- mats[[i]]
    cells <- expand.grid(position = seq_len(nrow(m)), letter = colnames(m),
                         stringsAsFactors = FALSE)
    cells <- cells[sample(nrow(cells)), ]
    out <- c(out, paste(sprintf("K%d", i), cells$position, cells$letter,
                        format(m[cbind(cells$position, match(cells$letter, colnames(m)))],
                               digits = 15), sep = sep))
  }
  writeLines(out, path)
}

# Writes `lines` to a temporary file and returns its path.
motif_file <- function(lines, ext = ".txt") {
  path <- tempfile(fileext = ext)
  writeLines(lines, path)
  path
}
