# Benchmark of readMotifs(): files of 2,000 matrices (and half and twice that)
# in each format, generated here, read whole; prints the size, the time and
# MB/s, so that linear growth (the same MB/s at every size) shows. Run with
# `make bench`.
suppressPackageStartupMessages({
  library(QORVAN)
})
set.seed(2031)
source(file.path("bench", "timing.R"))
dir <- tempfile("motif-bench")
dir.create(dir)

# Widths 8 to 60 (mean about 34), counts of up to 4 digits.
random_counts <- function(n) {
  lapply(seq_len(n), function(i) {
    w <- sample(8:60, 1)
    matrix(sample(0:2000, 4 * w, TRUE), w, 4, dimnames = list(NULL, c("A", "C", "G", "T")))
  })
}
row_text <- function(m, digits = NULL) {
  x <- if (is.null(digits)) m else formatC(m, digits = digits, format = "f")
  apply(x, 1, paste, collapse = "\t")
}
writers <- list(
  jaspar = function(mats, path) {
    text <- unlist(lapply(seq_along(mats), function(i) {
      m <- mats[[i]]
      c(sprintf(">MA%05d.1 motif%d", i, i),
        sprintf("%s  [ %s ]", colnames(m), apply(m, 2, paste, collapse = " ")), "")
    }))
    writeLines(text, path)
  },
  meme = function(mats, path) {
    text <- unlist(lapply(seq_along(mats), function(i) {
      p <- mats[[i]] / rowSums(mats[[i]])
      c(sprintf("MOTIF m%d alt%d", i, i),
        sprintf("letter-probability matrix: alength= 4 w= %d nsites= 20 E= 0", nrow(p)),
        vapply(seq_len(nrow(p)), function(r) paste(sprintf("%.6f", p[r, ]), collapse = "  "), ""),
        "")
    }))
    writeLines(c("MEME version 5", "", "ALPHABET= ACGT", "", "strands: + -", "",
                 "Background letter frequencies", "A 0.25 C 0.25 G 0.25 T 0.25", "", text),
               path)
  },
  homer = function(mats, path) {
    text <- unlist(lapply(seq_along(mats), function(i) {
      p <- mats[[i]] / rowSums(mats[[i]])
      consensus <- paste(c("A", "C", "G", "T")[max.col(p)], collapse = "")
      c(sprintf(">%s\tmotif%d\t%.6f\t-100.5\t0\tT:100.0(10.00%%)", consensus, i, 6.5),
        vapply(seq_len(nrow(p)), function(r) paste(sprintf("%.3f", p[r, ]), collapse = "\t"), ""))
    }))
    writeLines(text, path)
  },
  table = function(mats, path) {
    text <- unlist(lapply(seq_along(mats), function(i) {
      m <- mats[[i]]
      sprintf("K%d\t%d\t%s\t%d", i, rep(seq_len(nrow(m)), 4),
              rep(colnames(m), each = nrow(m)), as.vector(m))
    }))
    writeLines(c("matrix\tposition\tletter\tvalue", text), path)
  }
)

rows <- list()
for (n in c(1000, 2000, 4000)) {
  mats <- random_counts(n)
  for (format in names(writers)) {
    path <- file.path(dir, sprintf("%d.%s", n, format))
    writers[[format]](mats, path)
    mb <- file.size(path) / 1e6
    # Tables of counts read with type = "auto" say so, once per read.
    read <- function(...) suppressMessages(readMotifs(...), classes = "qorvan_auto_counts")
    times <- vapply(1:3, function(r) elapsed(read(path, format)), 0)
    auto <- elapsed(got <- read(path))
    stopifnot(length(got) == n)
    rows[[length(rows) + 1]] <- data.frame(
      format = format, matrices = n, MB = round(mb, 2), seconds = round(median(times), 3),
      MB_per_s = round(mb / median(times), 1), auto_seconds = round(auto, 3)
    )
  }
}
result <- do.call(rbind, rows)
result <- result[order(result$format, result$matrices), ]
cat("readMotifs(): median of 3 reads per file (auto_seconds: one read with format = \"auto\")\n")
print(result, row.names = FALSE)
unlink(dir, recursive = TRUE)
