# Timing helpers of the benchmark scripts, sourced by each from the top of the
# source tree: source(file.path("bench", "timing.R")). Times are elapsed
# (wall-clock) seconds. `gc_first` is system.time()'s gcFirst: a garbage
# collection before each timed run, outside the time; `gc_before` an
# explicit gc() before it, also outside.

# Seconds of one evaluation of the quoted `code` in `env`.
time_code <- function(code, env, gc_first = TRUE, gc_before = FALSE) {
  if (gc_before) gc()
  system.time(eval(code, env), gcFirst = gc_first)[["elapsed"]]
}

# Seconds of one evaluation of `expr`, in the caller's frame (an assignment
# inside it stays there).
elapsed <- function(expr, gc_first = TRUE) time_code(substitute(expr), parent.frame(), gc_first)

# `stat` (median by default) of the seconds of `reps` evaluations of `expr`.
timed <- function(expr, reps = 5, stat = stats::median, gc_first = FALSE, gc_before = FALSE) {
  code <- substitute(expr)
  env <- parent.frame()
  stat(vapply(seq_len(reps), function(i) time_code(code, env, gc_first, gc_before), numeric(1)))
}

# The fastest of `reps` evaluations of `expr`, a collection before each.
best_of <- function(expr, reps = 3) {
  code <- substitute(expr)
  env <- parent.frame()
  min(vapply(seq_len(reps), function(i) time_code(code, env), numeric(1)))
}

# Median seconds of `reps` calls of f(), a collection before each.
median_time <- function(f, reps) {
  stats::median(vapply(seq_len(reps), function(r) time_code(quote(f()), environment()), 0))
}

# Median seconds of one call of f(), for calls too short for the clock: each
# run repeats it enough to last about 0.2 s.
per_call <- function(f, reps) {
  once <- system.time(f(), gcFirst = FALSE)[["elapsed"]]
  inner <- max(1, ceiling(0.2 / max(once, 1e-3)))
  stats::median(vapply(seq_len(reps), function(i) {
    system.time(for (k in seq_len(inner)) f(), gcFirst = FALSE)[["elapsed"]] / inner
  }, 0))
}

# The median seconds of `reps` evaluations of `expr` and the median of the
# part of each spent in R's garbage collector; a gc() before each.
timed_gc <- function(expr, reps = 5) {
  expr <- substitute(expr)
  env <- parent.frame()
  times <- vapply(seq_len(reps), function(i) {
    gc()
    before <- gc.time()[3]
    elapsed <- system.time(eval(expr, env), gcFirst = FALSE)[["elapsed"]]
    c(elapsed, gc.time()[3] - before)
  }, numeric(2))
  c(total = stats::median(times[1, ]), gc = stats::median(times[2, ]))
}

# Versions of one workload (a named list of functions) taken in turn, `reps`
# rounds, a collection before each run: the seconds as a rounds x versions
# matrix. Alternating spreads a shared host's noise over every version alike.
alternate <- function(versions, reps) {
  times <- matrix(NA_real_, reps, length(versions), dimnames = list(NULL, names(versions)))
  for (r in seq_len(reps)) {
    for (k in names(versions)) {
      times[r, k] <- system.time(versions[[k]](), gcFirst = TRUE)[["elapsed"]]
    }
  }
  times
}

# --- memory (Linux) ------------------------------------------------------------

# Resets the process's peak resident memory (VmHWM) to its current size.
reset_peak <- function() try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)

# A memory field of /proc/self/status ("VmRSS", "VmHWM"), in MB.
status_mb <- function(field) {
  line <- grep(paste0("^", field), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# Peak resident memory since the last reset_peak(), in MB.
peak_mb <- function() status_mb("VmHWM")

# --- output --------------------------------------------------------------------

# A data frame as a markdown table; numbers to 3 significant digits, NA as a
# dash.
print_table <- function(table) {
  num <- vapply(table, is.numeric, logical(1))
  table[num] <- lapply(table[num], function(x) {
    ifelse(is.na(x), "\u2014", formatC(x, digits = 3, format = "g"))
  })
  cat("| ", paste(names(table), collapse = " | "), " |\n", sep = "")
  cat("|", paste(rep("---", ncol(table)), collapse = "|"), "|\n", sep = "")
  for (i in seq_len(nrow(table))) cat("| ", paste(table[i, ], collapse = " | "), " |\n", sep = "")
}
