# Both strands of DNA: the minus strand is scored with the reverse-complemented
# matrix over the same text and window, so that no copy of the sequences is
# made; only the reported minus-strand frames are complemented.

# IUPAC complements, uppercase; lowercase letters map the same way.
iupac_complement <- c(A = "T", C = "G", G = "C", T = "A", U = "A", R = "Y", Y = "R",
                      K = "M", M = "K", B = "V", V = "B", D = "H", H = "D", S = "S",
                      W = "W", N = "N")

# The complement of each letter in `x` (single letters) for a matrix labelled
# `labels`: A pairs with U when the matrix scores U but not T, in each case.
complement_map <- function(labels) {
  upper <- iupac_complement
  if ("U" %in% labels && !"T" %in% labels) upper["A"] <- "U"
  lower <- stats::setNames(tolower(iupac_complement), tolower(names(iupac_complement)))
  if ("u" %in% labels && !"t" %in% labels) lower["a"] <- "u"
  c(upper, lower)
}

# The matrix as read on the minus strand: rows in reverse order, each label
# replaced by its complement. Refuses labels outside the nucleotide codes.
reverse_complement_matrix <- function(m, k, name, call) {
  labels <- colnames(m)
  map <- complement_map(labels)
  outside <- labels[!labels %in% names(map)]
  if (length(outside)) {
    abort(sprintf("%s has labels outside the nucleotide codes (%s): it cannot be scored on both strands.",
                  matrix_label(k, name), paste0("\"", utils::head(unique(outside), 5), "\"",
                                                collapse = ", ")), call)
  }
  rc <- m[rev(seq_len(nrow(m))), , drop = FALSE]
  colnames(rc) <- unname(map[labels])
  rownames(rc) <- NULL
  rc
}

# The reverse complement of frames of equal length `n`, letters outside the
# map kept as they are. Frames are split into their letters once and put back
# together position by position.
reverse_complement_text <- function(frames, n, map) {
  if (!length(frames)) return(frames)
  letters <- matrix(strsplit(paste(frames, collapse = ""), "", useBytes = TRUE)[[1]], n)
  swapped <- map[letters]
  letters[!is.na(swapped)] <- swapped[!is.na(swapped)]
  do.call(paste0, lapply(rev(seq_len(n)), function(i) letters[i, ]))
}

# Keeps, row by row, the better of the plus-strand result `plus` and the
# minus-strand result `minus` (both data frames of the same rows); a tie keeps
# the plus strand. Adds the `strand` column.
better_strand <- function(plus, minus, n, map) {
  minus_wins <- minus$score > plus$score
  strand <- rep("+", nrow(plus))
  if (any(minus_wins)) {
    for (col in c("score", "scoreNorm", "index")) plus[[col]][minus_wins] <- minus[[col]][minus_wins]
    plus$seq[minus_wins] <- reverse_complement_text(minus$seq[minus_wins], n, map)
    strand[minus_wins] <- "-"
  }
  plus$strand <- strand
  plus
}
