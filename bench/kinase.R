# Benchmark of the kinase features: phosphoSites() on a generated proteome of
# 20,000 proteins, and kinaseEnrichment() over 300 kinases and 10^5 sites.
# Prints one markdown table. Run with `make bench` (or Rscript bench/kinase.R
# from the package root).
suppressPackageStartupMessages(library(QORVAN))
set.seed(2016)

timed <- function(expr, reps = 5, stat = median) {
  expr <- substitute(expr)
  env <- parent.frame()
  stat(vapply(seq_len(reps), function(i) {
    gc()
    system.time(eval(expr, env), gcFirst = FALSE)[["elapsed"]]
  }, numeric(1)))
}

# The median time of `expr` and the median of the part of it spent in R's
# garbage collector.
timed_gc <- function(expr, reps = 5) {
  expr <- substitute(expr)
  env <- parent.frame()
  times <- vapply(seq_len(reps), function(i) {
    gc()
    before <- gc.time()[3]
    elapsed <- system.time(eval(expr, env), gcFirst = FALSE)[["elapsed"]]
    c(elapsed, gc.time()[3] - before)
  }, numeric(2))
  c(total = median(times[1, ]), gc = median(times[2, ]))
}

# A proteome: log-normal lengths (median 400, long tail, 50 to 35,000
# residues) and the amino-acid shares of human proteins (UniProtKB/Swiss-Prot).
aa <- c("A", "R", "N", "D", "C", "Q", "E", "G", "H", "I", "L", "K", "M", "F", "P", "S",
        "T", "W", "Y", "V")
share <- c(7.0, 5.6, 3.6, 4.7, 2.3, 4.7, 7.1, 6.6, 2.6, 4.3, 10.0, 5.7, 2.1, 3.7, 6.3, 8.3,
           5.4, 1.2, 2.7, 6.0)
len <- pmin(35000L, pmax(50L, as.integer(round(rlnorm(20000, log(400), 0.75)))))
letters_raw <- charToRaw(paste(aa, collapse = ""))[sample.int(20, sum(len), TRUE, prob = share)]
end <- cumsum(len)
proteome <- vapply(seq_along(len), function(i) {
  rawToChar(letters_raw[(end[i] - len[i] + 1):end[i]])
}, character(1))
names(proteome) <- sprintf("PROT%05d", seq_along(proteome))
rm(letters_raw)

rows <- list()
add <- function(measure, figure, target = "") {
  rows[[length(rows) + 1]] <<- data.frame(measure = measure, figure = figure, target = target)
}

# The first call in a fresh session also pays for growing R's heap and string
# cache; later calls reuse them.
gc()
cold <- system.time(sites <- phosphoSites(proteome), gcFirst = FALSE)[["elapsed"]]
n_sites <- nrow(sites)
rm(sites)
warm <- timed_gc({
  s <- phosphoSites(proteome)
  rm(s)
})
# What fresh strings cost, made by sprintf(): one per site (the windows alone)
# and two per site (the window and the id), the floor of any R function that
# returns them. Much of phosphoSites()'s time is R's garbage collector, each
# of whose collections walks every string made so far.
floor_one <- timed_gc({
  f <- sprintf("%015d", seq_len(n_sites))
  rm(f)
})
floor <- timed_gc({
  f <- sprintf("%015d", seq_len(2 * n_sites))
  rm(f)
})
in_gc <- function(t) sprintf("%.2f s (%.2f s in the garbage collector)", t[["total"]], t[["gc"]])
add(sprintf("phosphoSites(): 20,000 proteins, %s residues (median length %d, longest %s), %s sites",
            format(sum(len), big.mark = ","), as.integer(median(len)),
            format(max(len), big.mark = ","), format(n_sites, big.mark = ",")),
    sprintf("%s; first call in the session %.2f s", in_gc(warm), cold), "at most 2 s")
add("  floor: making 1 string per site (the windows alone) with sprintf()", in_gc(floor_one))
add("  floor: making 2 strings per site with sprintf()",
    sprintf("%s; phosphoSites() %.2fx", in_gc(floor), warm[["total"]] / floor[["total"]]))

# 300 kinase-shaped matrices and 10^5 sites of that proteome; the reference is
# the same sites.
kinases <- lapply(1:300, function(k) {
  matrix(round(rnorm(15 * 20), 2), 15, 20, dimnames = list(-7:7, aa))
})
names(kinases) <- sprintf("KIN%03d", seq_along(kinases))
sites <- phosphoSites(proteome[1:4000])
sites <- sites[seq_len(min(1e5, nrow(sites))), ]
windows <- setNames(sites$window, sites$id)
reference <- scoreReference(kinases, windows, anchor = 7L, anchorRow = 8L)
scores <- scoreMatrices(kinases, windows, anchor = 7L, anchorRow = 8L, reference = reference,
                        warnUnscored = FALSE)
foreground <- sample(sites$id, 2000)
changes <- data.frame(seqId = sites$id, logFC = rnorm(nrow(sites)),
                      pvalue = runif(nrow(sites)))
by_rank <- timed(kinaseEnrichment(scores, foreground))
by_percentile <- timed(kinaseEnrichment(scores, foreground, by = "percentile"))
differential <- timed(kinaseEnrichment(scores, changes))
label <- sprintf("%d kinases x %s sites (%s rows)", length(kinases),
                 format(nrow(sites), big.mark = ","), format(nrow(scores), big.mark = ","))
add(sprintf("kinaseEnrichment(), %s, 2,000 foreground sites, top 15 by percentile rank", label),
    sprintf("%.2f s", by_rank), "at most 0.5 s")
add("  by percentile >= 90", sprintf("%.2f s", by_percentile), "at most 0.5 s")
add("  differential data (up and down against unchanged)", sprintf("%.2f s", differential),
    "at most 0.5 s")

cat(sprintf("\nKinase features (%s, %s)\n\n", R.version.string, Sys.info()[["machine"]]))
table <- do.call(rbind, rows)
cat("| measure | figure | target |\n|---|---|---|\n")
cat(sprintf("| %s | %s | %s |\n", table$measure, table$figure, table$target), sep = "")
