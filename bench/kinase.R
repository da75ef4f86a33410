# Benchmark of the kinase features: phosphoSites() on a generated proteome of
# 20,000 proteins, and kinaseEnrichment() over 300 kinases and 10^5 sites.
# Prints one markdown table. Run with `make bench` (or Rscript bench/kinase.R
# from the package root).
#
# With --main=LIBRARY, each version (the one in LIBRARY and the one first in
# .libPaths()) runs the same measurements in fresh processes of its own,
# alternated twice (main, this, main, this), and one table gives both
# versions' figures, their ratio and whether their results (the sites'
# table and the three enrichment tables, warnings included) are identical():
#   Rscript bench/kinase.R --main=/path/to/library
args <- commandArgs(trailingOnly = TRUE)
flag <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1]) else default
}
main_lib <- flag("main", NA)
if (!is.na(main_lib)) {
  script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
  this_lib <- .libPaths()[1]
  run_child <- function(lib) {
    out <- tempfile(fileext = ".rds")
    env <- sprintf("R_LIBS=%s", paste(c(lib, .libPaths()), collapse = .Platform$path.sep))
    status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), paste0("--out=", out)),
                      env = env, stdout = FALSE)
    if (status != 0) stop(sprintf("the run with %s failed", lib))
    on.exit(unlink(out))
    readRDS(out)
  }
  runs <- list()
  for (round in 1:2) {
    runs[[sprintf("main%d", round)]] <- run_child(main_lib)
    runs[[sprintf("this%d", round)]] <- run_child(this_lib)
  }
  figures <- sapply(runs, `[[`, "figures")
  same <- vapply(names(runs$main1$results), function(part) {
    all(vapply(runs, function(r) identical(r$results[[part]], runs$main1$results[[part]]),
               logical(1)))
  }, logical(1))
  cat(sprintf("\nKinase features, this tree against %s (%s, %s); seconds, alternated\n\n",
              main_lib, R.version.string, Sys.info()[["machine"]]))
  cat("| measure | main (2 runs) | this tree (2 runs) | ratio (each round) | target |\n|---|---|---|---|---|\n")
  targets <- c(sites_warm = "at most 2 s", by_rank = "at most 0.5 s",
               by_percentile = "at most 0.5 s", differential = "at most 0.5 s")
  for (m in rownames(figures)) {
    cat(sprintf("| %s | %.2f, %.2f | %.2f, %.2f | %.2f, %.2f | %s |\n", m, figures[m, "main1"],
                figures[m, "main2"], figures[m, "this1"], figures[m, "this2"],
                figures[m, "this1"] / figures[m, "main1"], figures[m, "this2"] / figures[m, "main2"],
                if (m %in% names(targets)) targets[[m]] else ""))
  }
  cat(sprintf("\nidentical() results across all four runs: %s\n",
              paste(sprintf("%s %s", names(same), same), collapse = ", ")))
  quit(save = "no")
}
out_file <- flag("out", NA)

suppressPackageStartupMessages(library(QORVAN))
set.seed(2016)

source(file.path("bench", "timing.R"))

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
by_rank <- timed(kinaseEnrichment(scores, foreground), gc_before = TRUE)
by_percentile <- timed(kinaseEnrichment(scores, foreground, by = "percentile"), gc_before = TRUE)
differential <- timed(kinaseEnrichment(scores, changes), gc_before = TRUE)
if (!is.na(out_file)) {
  # A child of --main: the figures and the results, warnings included.
  with_warnings <- function(expr) {
    seen <- new.env()
    seen$warnings <- character(0)
    value <- withCallingHandlers(expr, warning = function(w) {
      seen$warnings <- c(seen$warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(value = value, warnings = seen$warnings)
  }
  results <- list(
    sites = with_warnings(phosphoSites(proteome)),
    by_rank = with_warnings(kinaseEnrichment(scores, foreground)),
    by_percentile = with_warnings(kinaseEnrichment(scores, foreground, by = "percentile")),
    differential = with_warnings(kinaseEnrichment(scores, changes)))
  figures <- c(sites_cold = cold, sites_warm = warm[["total"]], sites_warm_gc = warm[["gc"]],
               floor_2_strings = floor[["total"]], by_rank = by_rank,
               by_percentile = by_percentile, differential = differential)
  saveRDS(list(figures = figures, results = results), out_file, compress = FALSE)
  quit(save = "no")
}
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
