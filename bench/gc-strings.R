# What bounds a hit scan: R's garbage collector and strings. With the
# packages of a genome scan loaded (Rsamtools, Biostrings and what they
# load), the same volume of short-lived garbage is made as raw vectors and as
# strings of the same sizes, and the collections of each level counted, with
# their time (gc.time()) and the vector heap in use after each.
#
# Strings are kept in R's string cache, a table that is itself long-lived: a
# collection of the young generations (level 0 or 1) keeps every string the
# table holds, garbage or not, so only a full collection (level 2), which
# walks every object of every loaded package, frees a string. Raw vectors
# that are garbage go at the first level-0 collection.
#   Rscript bench/gc-strings.R [megabytes of garbage, default 500]
args <- commandArgs(trailingOnly = TRUE)
total_mb <- if (length(args)) as.numeric(args[1]) else 500
suppressPackageStartupMessages({
  library(Biostrings)
  library(Rsamtools)
})
size <- 7000
per_round <- 50
rounds <- ceiling(total_mb * 2^20 / (size * per_round))

make <- list(
  raw = function(i) lapply(seq_len(per_round), function(j) as.raw(sample(256, size, TRUE) - 1)),
  strings = function(i) {
    vapply(seq_len(per_round), function(j) rawToChar(as.raw(sample(65:90, size, TRUE))), "")
  }
)

run <- function(kind) {
  invisible(gc())
  log_con <- textConnection("gc_log", "w", local = TRUE)
  sink(log_con, type = "message")
  gcinfo(TRUE)
  spent <- gc.time()[[3]]
  took <- system.time(for (i in seq_len(rounds)) x <- make[[kind]](i), gcFirst = FALSE)[[3]]
  spent <- gc.time()[[3]] - spent
  gcinfo(FALSE)
  sink(type = "message")
  close(log_con)
  level <- as.integer(sub(".*\\(level ([0-9])\\).*", "\\1", grep("level", gc_log, value = TRUE)))
  used <- as.numeric(sub(" Mbytes.*", "", grep("vectors used", gc_log, value = TRUE)))
  counts <- tabulate(level + 1, 3)
  cat(sprintf("| %s | %d | %d | %d | %.2f s | %.2f s | %.0f to %.0f MB |\n", kind, counts[1],
              counts[2], counts[3], spent, took, min(used), max(used)))
}

cat(sprintf("### %.0f MB of garbage in pieces of %d bytes, %s nodes in use (the loaded packages)\n\n",
            total_mb, size, format(gc()[1, 1], big.mark = ",")))
cat("| garbage | level 0 | level 1 | level 2 (full) | in the collector | in all | vector heap in use after each |\n")
cat("|---|---|---|---|---|---|---|\n")
for (kind in names(make)) run(kind)
full <- system.time(gc())[[3]]
cat(sprintf("\nOne full collection: %.2f s. %s, %s.\n", full, R.version.string,
            utils::sessionInfo()$running))
