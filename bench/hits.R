# Benchmark of findHits(): this tree's findHits() against the landed version
# and the version this work started from ("main"), side by side in one run,
# on the same data, both strands, maxP = 1e-4, and the hits compared with
# identical().
#
# Cases:
# 1. genome20: a seeded genome FASTA of `bases` bases (default 4e7, five
#    chromosomes, a tenth of it soft-masked in runs of lowercase letters, with
#    runs of N), as a FaFile, 20 matrices of 6 to 20 rows; serially, and with
#    4 forked workers. Targets: at least 5x faster serial; 4 workers at least
#    3x faster than serial.
# 2. genome1: the same genome, HNF4alpha (13 rows). Target: at least 3x.
# 3. upstream: HNF4alpha over the 26,454 dm3 upstream regions of Biostrings.
#    Targets: at least 2x, and at most 1.5x scoreMatrices(strand = "both").
# With multi, cases 1 to 3 again on 4 forked workers: genome20 at least 3x
# its serial run, genome1 and upstream never slower than theirs.
# Then the split of this tree's serial time on cases 1 and 3, from Rprof:
# native calls, string making, reading with case folding and reverse
# complement, significance and the rest; and with --tiles=512,2048,... this
# tree's times for each tile size (frames per tile).
#
# Each run is a fresh Rscript of its own, with the library of the version it
# measures first in R_LIBS, timed after a small warm-up call (the first call
# of a process pays for loading namespaces and growing R's heap):
#   Rscript bench/hits.R [bases] [--old=LIBRARY] [--main=LIBRARY] [--new=LIBRARY]
# (default: --old=/work/lib-landed, --main=none, --new=the first library of
# .libPaths()); --cases=genome20,genome1,upstream,multi,split,timeline (the
# default: all but timeline) picks the parts to run. timeline shows where the
# time of this tree's run on 4 forked workers goes, task by task.
args <- commandArgs(trailingOnly = TRUE)
flag <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub(sprintf("^--%s=", name), "", hit[1]) else default
}
script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))

# --- a child: one case with one version ------------------------------------------
child <- flag("child", NA)
if (!is.na(child)) {
  suppressPackageStartupMessages({
    library(QORVAN)
    library(Biostrings)
  })
  inputs <- readRDS(flag("inputs", NA))
  out <- flag("out", NA)
  workers <- as.integer(flag("workers", "0"))
  bp <- if (workers > 0) BiocParallel::MulticoreParam(workers) else NULL
  seqs <- if (child == "upstream") inputs$upstream else Rsamtools::FaFile(inputs$fasta)
  lib <- if (child == "genome20") inputs$lib20 else inputs$hnf4
  tiles <- as.integer(flag("tile", "0"))
  if (tiles > 0) assignInNamespace("hit_tile_frames", tiles, "QORVAN")
  run <- function() {
    findHits(lib, seqs, maxP = 1e-4, asRanges = FALSE, warnUnscored = FALSE, BPPARAM = bp,
             progress = FALSE)
  }
  invisible(findHits(lib, if (child == "upstream") seqs[1:50] else
    Biostrings::DNAStringSet(c(a = strrep("ACGTTGCA", 1000))), maxP = 1e-4, asRanges = FALSE,
    warnUnscored = FALSE, progress = FALSE))
  profile <- flag("profile", NA)
  if (!is.na(profile)) Rprof(profile, interval = 0.005)
  # scoreMatrices(strand = "both") over the regions, the yardstick of the
  # upstream case, in a process of its own, after the same warm-up.
  # The time line of a run on workers: each task's start, end and garbage
  # collection on its worker, and the parent's time before and after.
  if (flag("timeline", "0") == "1") {
    ns <- asNamespace("QORVAN")
    log_dir <- tempfile()
    dir.create(log_dir)
    plain_task <- ns$run_hit_task
    plain_run <- ns$run_hit_tasks
    marks <- new.env()
    timed_task <- function(task) {
      collected <- gc.time()[[3]]
      start <- as.numeric(Sys.time())
      value <- plain_task(task)
      cat(sprintf("%d %d %.3f %.3f %.3f\n", task$chunk, Sys.getpid(), start,
                  as.numeric(Sys.time()), gc.time()[[3]] - collected),
          file = file.path(log_dir, sprintf("%d-%d", task$chunk, Sys.getpid())))
      value
    }
    timed_run <- function(...) {
      marks$run <- as.numeric(Sys.time())
      value <- plain_run(...)
      marks$ran <- as.numeric(Sys.time())
      value
    }
    assignInNamespace("run_hit_task", timed_task, "QORVAN")
    assignInNamespace("run_hit_tasks", timed_run, "QORVAN")
    started <- as.numeric(Sys.time())
    hits <- run()
    ended <- as.numeric(Sys.time())
    log <- do.call(rbind, lapply(list.files(log_dir, full.names = TRUE), utils::read.table))
    names(log) <- c("chunk", "pid", "start", "end", "gc")
    log[c("start", "end")] <- log[c("start", "end")] - started
    saveRDS(list(log = log[order(log$start), ], total = ended - started,
                 before = marks$run - started, after = ended - marks$ran, hits = hits), out)
    quit(status = 0)
  }
  if (child == "upstream" && flag("best", "0") == "1") {
    best <- system.time(scoreMatrices(lib, seqs, strand = "both", value = "score",
                                      warnUnscored = FALSE))[[3]]
    saveRDS(list(time = best), out)
    quit(status = 0)
  }
  collected <- gc.time()[[3]]
  time <- system.time(hits <- run())[[3]]
  collected <- gc.time()[[3]] - collected
  if (!is.na(profile)) Rprof(NULL)
  best <- NA_real_
  attr(hits, "thresholds") <- attr(hits, "thresholds")[c("matrix", "minScore", "hits")]
  saveRDS(list(time = time, best = best, hits = hits, collected = collected), out)
  quit(status = 0)
}

# --- the parent: data, runs, table -----------------------------------------------
bases <- if (length(args) && !grepl("^--", args[1])) as.numeric(args[1]) else 4e7
old_lib <- flag("old", "/work/lib-landed")
main_lib <- flag("main", NA)
tile_sizes <- as.integer(strsplit(flag("tiles", ""), ",")[[1]])
cases <- strsplit(flag("cases", "genome20,genome1,upstream,multi,split"), ",")[[1]]
new_lib <- flag("new", .libPaths()[1])
suppressPackageStartupMessages(library(Biostrings))

set.seed(15)
acgt <- c("A", "C", "G", "T")
# JASPAR-sized: 6 to 20 rows of counts from 20 sites, as log2-odds.
lib20 <- stats::setNames(lapply(1:20, function(i) {
  rows <- sample(6:20, 1)
  counts <- t(vapply(seq_len(rows), function(r) {
    as.vector(stats::rmultinom(1, 20, stats::rgamma(4, 0.5)))
  }, numeric(4)))
  colnames(counts) <- acgt
  log2((counts + 0.2) / (20 + 0.8) / 0.25)
}), sprintf("m%02d", 1:20))
data(HNF4alpha)
hnf4 <- list(HNF4alpha = t(PWM(HNF4alpha)))
upstream <- readDNAStringSet(system.file("extdata", "dm3_upstream2000.fa.gz",
                                         package = "Biostrings"))

fasta <- tempfile(fileext = ".fa")
n_chr <- 5
con <- file(fasta, "w")
for (chr in seq_len(n_chr)) {
  writeLines(sprintf(">chr%d", chr), con)
  left <- bases / n_chr
  while (left > 0) {
    size <- min(1e6, left)
    x <- sample(acgt, size, TRUE)
    # A tenth soft-masked, in runs of about 300 letters, and a few runs of N.
    starts <- sample(size, size / 3000)
    masked <- unique(unlist(lapply(starts, function(s) s:min(size, s + 299))))
    x[masked] <- tolower(x[masked])
    x[sample(size, 50)] <- "N"
    text <- paste(x, collapse = "")
    writeLines(substring(text, seq(1, size, 80), pmin(size, seq(80, size + 79, 80))), con)
    left <- left - size
  }
}
close(con)
Rsamtools::indexFa(fasta)
inputs <- tempfile(fileext = ".rds")
saveRDS(list(fasta = fasta, lib20 = lib20, hnf4 = hnf4, upstream = upstream), inputs)

run_child <- function(library, case, workers = 0, profile = NA, tile = 0, best = FALSE,
                      timeline = FALSE) {
  out <- tempfile(fileext = ".rds")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(script, paste0("--child=", case), paste0("--inputs=", inputs),
                      paste0("--out=", out), paste0("--workers=", workers),
                      paste0("--tile=", tile), paste0("--best=", as.integer(best)),
                      paste0("--timeline=", as.integer(timeline)),
                      if (!is.na(profile)) paste0("--profile=", profile)),
                    env = paste0("R_LIBS=", library))
  if (status != 0) stop("the ", case, " run with ", library, " failed")
  got <- readRDS(out)
  unlink(out)
  got
}
same_hits <- function(a, b) {
  cols <- c("matrix", "seqId", "start", "end", "strand", "score", "pFrame", "qValue", "frame")
  identical(as.list(a[cols]), as.list(b[cols]))
}

versions <- c(landed = old_lib, main = main_lib, tree = new_lib)
versions <- versions[!is.na(versions)]
cat(sprintf("### findHits(): landed (%s), main at the start (%s) and this tree, both strands, maxP = 1e-4\n\n",
            old_lib, main_lib))
cat(sprintf("Genome: %s seeded bases in %d chromosomes (a tenth soft-masked), read from a FaFile.\n\n",
            format(bases, big.mark = ","), n_chr))
cat("| case | landed | main | this tree | vs landed | vs main | ns per position per matrix (this tree) | hits | identical to landed, main |\n")
cat("|---|---|---|---|---|---|---|---|---|\n")
positions <- c(genome20 = bases * 20, genome1 = bases, upstream = sum(width(upstream)))
results <- list()
row <- function(label, got, ref = "tree", extra = "") {
  t_of <- function(k) if (k %in% names(got)) got[[k]]$time else NA_real_
  same <- function(k) if (k %in% names(got)) same_hits(got[[k]]$hits, got$tree$hits) else NA
  cat(sprintf("| %s | %.2f s | %.2f s | %.2f s | %.2fx | %.2fx | %s | %s | %s, %s |\n", label,
              t_of("landed"), t_of("main"), t_of("tree"), t_of("landed") / t_of("tree"),
              t_of("main") / t_of("tree"), extra, format(nrow(got$tree$hits), big.mark = ","),
              same("landed"), same("main")))
}
for (case in intersect(c("genome20", "genome1", "upstream"), cases)) {
  got <- lapply(versions, run_child, case = case)
  results[[case]] <- got$tree
  row(case, got, extra = sprintf("%.1f", got$tree$time / positions[[case]] * 1e9))
  if (case == "upstream") {
    best <- vapply(versions, function(v) run_child(v, case, best = TRUE)$time, numeric(1))
    cat(sprintf("| upstream: scoreMatrices(strand = \"both\") | %s | this tree's findHits %.2fx of its scoreMatrices | | | | |\n",
                paste(sprintf("%.2f s", best[c("landed", "main", "tree")]), collapse = " | "),
                got$tree$time / best[["tree"]]))
  }
}
if ("multi" %in% cases) {
multi <- lapply(versions, run_child, case = "genome20", workers = 4)
row(sprintf("genome20, MulticoreParam(4); this tree %.2fx its serial",
            results$genome20$time / multi$tree$time), multi,
    extra = sprintf("identical to serial: %s", same_hits(multi$tree$hits, results$genome20$hits)))
# The small cases on the same backend: never slower than serial.
for (small in intersect(c("genome1", "upstream"), names(results))) {
  got <- lapply(versions, run_child, case = small, workers = 4)
  row(sprintf("%s, MulticoreParam(4); this tree %.2fx its serial", small,
              results[[small]]$time / got$tree$time), got,
      extra = sprintf("identical to serial: %s", same_hits(got$tree$hits, results[[small]]$hits)))
}
}
cat("\n")

# Where the time of this tree's run on 4 forked workers goes: the parent
# before the tasks (reading the index, distributions, planning, starting the
# workers is in the first task's start), each task on its worker with the
# garbage collection inside it, the idle ends of the workers and the parent
# after (receiving and shaping).
if ("timeline" %in% cases) {
  serial <- run_child(new_lib, "genome20")
  line <- run_child(new_lib, "genome20", workers = 4, timeline = TRUE)
  log <- line$log
  cat(sprintf("Serial %.2f s; 4 workers %.2f s (%.2fx), identical to serial: %s.\n",
              serial$time, line$total, serial$time / line$total,
              same_hits(line$hits, serial$hits)))
  cat(sprintf("Parent before the tasks %.2f s; first task starts at %.2f s; last ends at %.2f s; its result is in the parent and the workers stopped %.2f s later; parent after %.2f s.\n",
              line$before, min(log$start), max(log$end), line$total - line$after - max(log$end),
              line$after))
  cat(sprintf("%d tasks: %.2f s on the workers in all (serial scan %.2f s), %.2f s of it garbage collection; the slowest %.2f s, the median %.2f s.\n",
              nrow(log), sum(log$end - log$start), serial$time, sum(log$gc),
              max(log$end - log$start), stats::median(log$end - log$start)))
  ends <- tapply(log$end, log$pid, max)
  busy <- tapply(log$end - log$start, log$pid, sum)
  cat(sprintf("Per worker: tasks %s; busy %s s; last end %s s.\n\n",
              paste(table(log$pid), collapse = ", "), paste(sprintf("%.2f", busy), collapse = ", "),
              paste(sprintf("%.2f", ends), collapse = ", ")))
  cat("| chunk | worker | start | end | seconds | of it gc |\n|---|---|---|---|---|---|\n")
  cat(sprintf("| %d | %d | %.2f | %.2f | %.2f | %.2f |\n", log$chunk, match(log$pid, unique(log$pid)),
              log$start, log$end, log$end - log$start, log$gc), sep = "")
  cat("\n")
}

# The split of this tree's serial time, from Rprof.
split_time <- function(case) {
  prof <- tempfile(fileext = ".prof")
  got <- run_child(new_lib, case, profile = prof)
  by_self <- summaryRprof(prof)$by.self
  by_total <- summaryRprof(prof)$by.total
  unlink(prof)
  total <- sum(by_self$self.time)
  rownames(by_total) <- gsub('"', "", rownames(by_total))
  part <- function(names) sum(by_total[intersect(names, rownames(by_total)), "total.time"])
  split <- c(
    "native calls (score_sequence)" = part("score_sequence"),
    "string making (substring, tiles and windows)" = part("substring"),
    "reverse complement (reverse_complement_text)" = part("reverse_complement_text"),
    "reading and case folding (scanFa, as.character, fold_lowercase)" =
      part(c("read_pieces", "xstring_text", "fold_lowercase", "as_sequences")) ,
    "significance (distributions, p-values, qValues)" = part(c("score_distribution", "p_value",
                                                             "bh_adjust")))
  # R's garbage collector runs inside whichever part allocates: its share
  # of the whole call (gc.time()) is shown apart, not as a part.
  c(split, "the rest (shaping, bookkeeping)" = max(0, total - sum(split)), total = total,
    "of the whole, R's garbage collector (gc.time())" = got$collected)
}
if ("split" %in% cases) {
splits <- lapply(c(genome20 = "genome20", genome1 = "genome1", upstream = "upstream"),
                 split_time)
cat("| part of this tree's serial scan | genome20 | genome1 | upstream |\n|---|---|---|---|\n")
for (k in names(splits[[1]])) {
  cat(sprintf("| %s | %s |\n", k, paste(vapply(splits, function(sp) {
    sprintf("%.2f s (%.0f%%)", sp[[k]], 100 * sp[[k]] / sp[["total"]])
  }, character(1)), collapse = " | ")))
}
cat("\n")
}

# This tree's times by tile size.
if (length(tile_sizes)) {
  cat("| frames per tile | genome20 | genome1 | upstream |\n|---|---|---|---|\n")
  for (size in tile_sizes) {
    times <- vapply(c("genome20", "genome1", "upstream"), function(case) {
      got <- run_child(new_lib, case, tile = size)
      stopifnot(same_hits(got$hits, results[[case]]$hits))
      got$time
    }, numeric(1))
    cat(sprintf("| %s | %s |\n", format(size, big.mark = ","),
                paste(sprintf("%.2f s", times), collapse = " | ")))
  }
}
unlink(c(fasta, paste0(fasta, ".fai"), inputs))
