# The task engine and its backends: every task run of the package goes
# through run_tasks() (below), whatever its tasks hold, serially or on a
# BiocParallel backend.

bp_workers <- function(BPPARAM, call) {
  if (!requireNamespace("BiocParallel", quietly = TRUE)) {
    abort("`BPPARAM` needs the BiocParallel package: install it, or leave BPPARAM = NULL for a serial run.",
          call)
  }
  if (!methods::is(BPPARAM, "BiocParallelParam")) {
    abort(sprintf("`BPPARAM` must be a BiocParallel backend such as MulticoreParam(), not %s.",
                  describe_type(BPPARAM)), call)
  }
  BiocParallel::bpnworkers(BPPARAM)
}

check_bpredo <- function(BPREDO, BPPARAM, call) {
  if (!is.list(BPREDO)) {
    abort(sprintf("`BPREDO` must be the list of task results that BiocParallel::bptry() returns, not %s.",
                  describe_type(BPREDO)), call)
  }
  if (length(BPREDO) && is.null(BPPARAM)) {
    abort("`BPREDO` re-runs the tasks of a BiocParallel run: pass the `BPPARAM` of that run too.",
          call)
  }
  BPREDO
}

# Every task run of the package goes through run_tasks(): the tasks of a
# library run, of a hit scan and of the building of distributions. A task is
# a self-contained list (it runs the same in this session and in another R
# process) carrying a `label` that says what it holds, and, for a
# BiocParallel run, a `fingerprint` of all of it. `work` turns one task into
# its result.
#
# Serially, the tasks run in this session in task order, each when its result
# is asked for, so that a caller that consumes the results one at a time holds
# about one of them; an error is raised as the task raised it.
#
# On a BiocParallel backend the tasks not already done in BPREDO are run
# there, and every result is kept in this session as it arrives: the results
# of finished tasks survive a task that fails and a worker or job that is
# lost. `on_result(t, value)` (if given) sees each result as it arrives, in
# the order they arrive, and returns the numbers of the tasks whose results it
# has now put away (written to a file): those are kept as `task_put_away`, so
# that the session holds only the results not yet put away. (A serial caller
# consumes the results in task order itself.) When a task did not
# finish, the call fails with a "qorvan_task_error" shaped as BiocParallel's
# own error: BiocParallel::bptry() hands back the list of task results, which
# passed as BPREDO to the same call runs only the tasks that did not finish.
# Each entry of that list is list(fingerprint, value) or, for a task that did
# not finish, a condition of class "bperror".
#
# Returns the results as a function of the task number.
run_tasks <- function(tasks, work, BPPARAM = NULL, BPREDO = list(), call = NULL,
                      progress = FALSE, on_result = NULL) {
  if (is.null(BPPARAM)) return(run_tasks_here(tasks, work, progress))
  check_redo_fingerprints(BPREDO, tasks, call)
  results <- vector("list", length(tasks))
  todo <- seq_along(tasks)
  if (length(BPREDO)) {
    done <- BiocParallel::bpok(BPREDO)
    results[done] <- BPREDO[done]
    todo <- which(!done)
  }
  if (length(todo) && !BiocParallel::bpisup(BPPARAM)) {
    BiocParallel::bpstart(BPPARAM)
    on.exit(stop_backend(BPPARAM), add = TRUE)
  }
  run <- if (methods::is(BPPARAM, "BatchtoolsParam")) run_on_batchtools else run_on_workers
  got <- run(tasks, todo, work, BPPARAM, on_result, progress)
  results[todo] <- got$results[todo]
  if (!all(BiocParallel::bpok(results))) {
    if (length(got$lost)) stop_lost_backend(BPPARAM)
    task_failure(results, tasks, got$lost, call, got$lost_note, got$lost_split)
  }
  function(t) results[[t]]$value
}

# The serial run: task t is run when its result is asked for.
run_tasks_here <- function(tasks, work, progress) {
  bar <- NULL
  if (progress && length(tasks) > 1) {
    bar <- utils::txtProgressBar(max = length(tasks), style = 3)
  }
  function(t) {
    value <- work(tasks[[t]])
    if (!is.null(bar)) {
      utils::setTxtProgressBar(bar, t)
      if (t == length(tasks)) close(bar)
    }
    value
  }
}

# Tasks go to the workers through BiocParallel::bpiterate(), in batches of
# consecutive tasks (one task each when there are at most four per worker;
# small tasks, such as one distribution each, in fewer round trips), and each
# result is kept as it arrives. A task handed out whose result never came
# back was on a worker that was lost. With `progress`, a bar counts the tasks
# done as their results arrive.
run_on_workers <- function(tasks, todo, work, BPPARAM, on_result, progress = FALSE) {
  bar <- NULL
  if (progress && length(todo) > 1) {
    bar <- utils::txtProgressBar(max = length(todo), style = 3)
    on.exit(close(bar), add = TRUE)
  }
  store <- new.env(parent = emptyenv())
  store$results <- vector("list", length(tasks))
  store$sent <- logical(length(tasks))
  store$at <- 0L
  batch <- max(1L, length(todo) %/% (4L * BiocParallel::bpnworkers(BPPARAM)))
  next_batch <- function() {
    if (store$at >= length(todo)) return(NULL)
    ts <- todo[seq.int(store$at + 1L, min(length(todo), store$at + batch))]
    store$at <- store$at + length(ts)
    store$sent[ts] <- TRUE
    lapply(ts, function(t) list(t = t, task = tasks[[t]], work = work))
  }
  keep <- function(count, results) {
    for (res in results) keep_result(store, res$t, res$result, on_result)
    if (!is.null(bar)) utils::setTxtProgressBar(bar, utils::getTxtProgressBar(bar) + length(results))
    count + 1L
  }
  failed <- tryCatch({
    withCallingHandlers(
      BiocParallel::bpiterate(next_batch, run_task_batch, REDUCE = keep, init = 0L,
                              BPPARAM = BPPARAM),
      warning = muffle_lost_worker_warning)
    FALSE
  }, error = function(e) TRUE)
  lost <- if (failed) which(vapply(store$results, is.null, logical(1)) & store$sent) else integer(0)
  list(results = not_finished(store$results, tasks, todo, lost), lost = lost)
}

# A batchtools run maps the tasks to do onto the registry of the started
# backend (one job per worker, as BiocParallel::bplapply() chunks them), and
# submits them together. Each job saves each task's result in a directory of
# the registry, which the jobs share with this session, as soon as it has
# it, and hands back nothing else; this session reads each result from there
# as it appears, while the jobs run, so that `on_result` puts it away at
# once, and every task that finished is kept, whichever jobs were lost. The
# run ends when no job is queued or running (or after the backend's
# timeout, when the jobs left are killed). With `progress`, a bar counts the
# tasks done as their results arrive.
run_on_batchtools <- function(tasks, todo, work, BPPARAM, on_result, progress = FALSE) {
  bar <- NULL
  if (progress && length(todo) > 1) {
    bar <- utils::txtProgressBar(max = length(todo), style = 3)
    on.exit(close(bar), add = TRUE)
  }
  # The registry's directory, as given to BatchtoolsParam(registryargs = ),
  # as an absolute path: a job may start in another working directory. With
  # saveregistry = TRUE the registry itself goes beside it, so a directory
  # made here only for the results goes with them.
  file_dir <- BPPARAM$registryargs$file.dir
  made <- !dir.exists(file_dir)
  dir.create(file.path(file_dir, "qorvan-results"), showWarnings = FALSE, recursive = TRUE)
  saved <- normalizePath(file.path(file_dir, "qorvan-results"))
  # What a stopped run left there for the tasks to do is stale (the caller
  # took what it could use): a lost job's task must not read as finished.
  unlink(file.path(saved, c(sprintf("%d.rds", todo), sprintf("%d.started", todo))))
  on.exit({
    unlink(saved, recursive = TRUE)
    if (made && !length(list.files(file_dir, all.files = TRUE, no.. = TRUE))) {
      unlink(file_dir, recursive = TRUE)
    }
  }, add = TRUE)
  build <- qorvan_build()
  # The error of a job that loads another build, made here: the job fills in
  # its message with base R only.
  other_build <- qorvan_condition("error", "", NULL, "qorvan_job_build", also = "bperror")
  jobs <- lapply(todo, function(t) {
    list(t = t, task = tasks[[t]], work = work, saved = saved, build = build,
         other_build = other_build)
  })
  store <- new.env(parent = emptyenv())
  store$results <- vector("list", length(tasks))
  # Reads the results saved since the last look; whether any is still to come.
  take_saved <- function() {
    waiting <- todo[vapply(store$results[todo], is.null, logical(1))]
    arrived <- waiting[file.exists(file.path(saved, sprintf("%d.rds", waiting)))]
    for (t in arrived) {
      keep_result(store, t, readRDS(file.path(saved, sprintf("%d.rds", t))), on_result)
    }
    if (!is.null(bar) && length(arrived)) {
      utils::setTxtProgressBar(bar, utils::getTxtProgressBar(bar) + length(arrived))
    }
    length(waiting) > length(arrived)
  }
  if (length(jobs)) {
    withCallingHandlers(run_batchtools_jobs(jobs, BPPARAM, take_saved),
                        warning = muffle_lost_worker_warning)
  }
  take_saved()
  lost <- todo[vapply(store$results[todo], is.null, logical(1))]
  unseen <- length(lost) && jobs_unseen(BPPARAM)
  why <- if (unseen) "batchtools did not see its job on the scheduler"
  # A job runs its tasks one after another, marking each as it starts it: of
  # the tasks of a lost job, the one marked without a result was running, and
  # those after it never started. (Jobs that batchtools did not see may run
  # on, so their tasks are not told apart.)
  started <- if (unseen) lost else
    lost[file.exists(file.path(saved, sprintf("%d.started", lost)))]
  lost <- c(started, setdiff(lost, started))
  list(results = not_finished(store$results, tasks, todo, lost, why, started), lost = lost,
       lost_note = if (unseen) lost_jobs_unseen,
       lost_split = if (!unseen) c(running = length(started),
                                   not_started = length(lost) - length(started)))
}

# Submits `jobs` to the registry of the started BatchtoolsParam `BPPARAM`
# and waits until none is queued or running, calling `poll()` every
# `batchtools_poll_seconds` meanwhile; it stops waiting early when poll()
# returns FALSE (every result is in) and once the backend's timeout has
# passed, killing the jobs left. The registry is cleared afterwards unless
# the backend saves it.
run_batchtools_jobs <- function(jobs, BPPARAM, poll) {
  reg <- BPPARAM$registry
  opts <- options(batchtools.verbose = FALSE, batchtools.progress = FALSE,
                  BBmisc.ProgressBar.style = "off")
  on.exit(options(opts), add = TRUE)
  suppressMessages({
    ids <- batchtools::batchMap(fun = run_in_job, jobs, reg = reg)
    ids$chunk <- batchtools::chunk(ids$job.id, n.chunks = BiocParallel::bpnworkers(BPPARAM))
    batchtools::submitJobs(ids = ids, resources = BPPARAM$resources, reg = reg)
  })
  timeout <- BiocParallel::bptimeout(BPPARAM)
  started <- Sys.time()
  repeat {
    if (!poll()) break
    active <- suppressMessages(nrow(batchtools::findQueued(ids, reg = reg)) +
                                 nrow(batchtools::findRunning(ids, reg = reg)))
    if (!active) break
    if (is.finite(timeout) &&
        as.numeric(difftime(Sys.time(), started, units = "secs")) > timeout) {
      suppressMessages(try(batchtools::killJobs(ids, reg = reg), silent = TRUE))
      break
    }
    Sys.sleep(batchtools_poll_seconds)
  }
  if (!isTRUE(BPPARAM$saveregistry)) {
    suppressMessages(batchtools::clearRegistry(reg = reg))
  }
  invisible()
}

# How often a batchtools run looks for results and for its jobs.
batchtools_poll_seconds <- 0.2

# The results that the jobs of a run on `BPPARAM` (a BatchtoolsParam) saved
# in its registry's directory for tasks `ts` and left there, as a killed
# session leaves them: a list by task of those whose fingerprint is that of
# the task (a finished result of this very task), NULL for the others.
saved_task_results <- function(BPPARAM, tasks, ts) {
  out <- vector("list", length(tasks))
  if (!methods::is(BPPARAM, "BatchtoolsParam")) return(out)
  file_dir <- BPPARAM$registryargs$file.dir
  if (!is.character(file_dir) ||
      length(file_dir) != 1 || is.na(file_dir)) {
    return(out)
  }
  for (t in ts) {
    at <- file.path(file_dir, "qorvan-results", sprintf("%d.rds", t))
    if (!file.exists(at)) next
    res <- tryCatch(readRDS(at), error = function(e) NULL)
    if (is.list(res) && !inherits(res, "bperror") &&
        identical(res$fingerprint, tasks[[t]]$fingerprint)) {
      out[[t]] <- res
    }
  }
  out
}

# Schedulers on which batchtools finds this session's jobs by `$USER`
# (squeue, qstat, bjobs, qselect with the user's name).
clusters_by_user <- c("slurm", "sge", "lsf", "openlava", "torque")

# With `USER` empty batchtools lists no job of this session as queued or
# running, so each job it has no result for looks expired after a few polls,
# although it runs on.
jobs_unseen <- function(BPPARAM) {
  !nzchar(Sys.getenv("USER")) && tolower(BiocParallel::bpbackend(BPPARAM)) %in% clusters_by_user
}

lost_jobs_unseen <- paste(
  "`USER` is empty in this session, and batchtools finds the jobs of a call on the scheduler by $USER:",
  "every job it had no result for looked lost, but they may still be running (cancel them).",
  "Set USER, e.g. Sys.setenv(USER = Sys.info()[[\"user\"]]), and run the call again")

# Which installation of the package this R loaded: its version, when it was
# built, and where it is.
qorvan_build <- function() {
  path <- getNamespaceInfo("QORVAN", "path")
  desc <- read.dcf(file.path(path, "DESCRIPTION"), c("Version", "Built"))
  list(version = unname(desc[1, "Version"]), built = unname(desc[1, "Built"]), path = path)
}

# What a batchtools job runs for each task. A job's R looks for packages in
# its own library paths, not in this session's .libPaths(), and may load
# another installation of QORVAN: the task then fails, saying which, rather
# than run other code. This function travels to the job by value (its
# environment is base R's, not the package's), so that it runs as written here
# whatever QORVAN the job loads; it uses base R only.
run_in_job <- function(job) {
  ns <- asNamespace("QORVAN")
  path <- getNamespaceInfo(ns, "path")
  desc <- read.dcf(file.path(path, "DESCRIPTION"), c("Version", "Built"))
  if (identical(unname(desc[1, ]), c(job$build$version, job$build$built))) {
    return(get("run_one_task", envir = ns)(job))
  }
  built_on <- function(built) strsplit(built, "; ", fixed = TRUE)[[1]][3]
  result <- job$other_build
  result$message <- sprintf("%s: its job loaded QORVAN %s built %s from %s, not the one of this session (%s built %s from %s). Install this QORVAN where the jobs' R looks, or set R_LIBS for the jobs (in the template).",
    job$task$label, desc[1, "Version"], built_on(desc[1, "Built"]), path,
    job$build$version, built_on(job$build$built), job$build$path)
  at <- file.path(job$saved, sprintf("%d.rds", job$t))
  saveRDS(result, paste0(at, ".partial"))
  file.rename(paste0(at, ".partial"), at)
  list(t = job$t)
}
environment(run_in_job) <- baseenv()

# The clean-up of a lost forked worker or job (by BiocParallel or batchtools)
# says again that it was lost: the task error says it once.
muffle_lost_worker_warning <- function(w) {
  if (grepl("did not deliver a result", conditionMessage(w), fixed = TRUE)) {
    invokeRestart("muffleWarning")
  }
}

# What is kept of a result that its caller has put away.
task_put_away <- structure(list(), class = "qorvan_put_away")

# Keeps the result `res` of task t, and marks the results that `on_result`
# has put away.
keep_result <- function(store, t, res, on_result) {
  store$results[[t]] <- res
  if (!is.null(on_result) && !inherits(res, "bperror")) {
    for (w in on_result(t, res$value)) store$results[[w]]$value <- task_put_away
  }
  invisible()
}

# The tasks of `todo` without a result: those of `lost` were on a worker or
# job that was lost (`lost_why`, if given, says how), the others were not run.
# Of the lost ones, those of `started` were running (all of them when
# `started` is NULL), the others had not started.
not_finished <- function(results, tasks, todo, lost, lost_why = NULL, started = NULL) {
  for (t in todo[vapply(results[todo], is.null, logical(1))]) {
    why <- if (t %in% lost && !is.null(started) && !t %in% started) {
      sprintf("%s: not started, its job was lost before it came to it", tasks[[t]]$label)
    } else if (t %in% lost) {
      sprintf("%s: %s", tasks[[t]]$label, lost_why %||% "it was running when a worker or job was lost")
    } else {
      sprintf("%s: not run, the run stopped when a worker or job was lost", tasks[[t]]$label)
    }
    results[[t]] <- lost_worker_error(why)
  }
  results
}

run_task_batch <- function(jobs) lapply(jobs, run_one_task)

# Runs on a worker: a task's result with its fingerprint, or its error as a
# value, so that one failed task does not stop the others. A batchtools job
# also saves it where the session reads it.
run_one_task <- function(job) {
  # A batchtools job marks each task as it starts it.
  if (!is.null(job$saved)) file.create(file.path(job$saved, sprintf("%d.started", job$t)))
  result <- tryCatch(list(fingerprint = job$task$fingerprint, value = job$work(job$task)),
                     error = function(e) {
                       # Named by what the task held, unless its own error does.
                       if (!inherits(e, "qorvan_task_error")) {
                         e$message <- sprintf("%s: %s", job$task$label, conditionMessage(e))
                       }
                       as_task_result_error(e)
                     })
  if (!is.null(job$saved)) {
    at <- file.path(job$saved, sprintf("%d.rds", job$t))
    partial <- paste0(at, ".partial")
    saveRDS(result, partial)
    file.rename(partial, at)
    # The session reads the result from the file: the job hands back none.
    return(list(t = job$t))
  }
  list(t = job$t, result = result)
}

# Stops a backend this call started.
stop_backend <- function(BPPARAM) {
  if (BiocParallel::bpisup(BPPARAM)) BiocParallel::bpstop(BPPARAM)
  invisible()
}

# A backend that lost a worker is left down, so that the next call (the
# BPREDO one) starts it afresh. BiocParallel stops forked workers itself. The
# workers of a socket cluster are stopped one by one, each through
# parallel::stopCluster(), since bpstop() stops at the first that is gone.
stop_lost_backend <- function(BPPARAM) {
  stopped <- tryCatch({
    suppressWarnings(BiocParallel::bpstop(BPPARAM))
    TRUE
  }, error = function(e) FALSE)
  if (!stopped && BiocParallel::bpisup(BPPARAM)) {
    cluster <- BiocParallel::bpbackend(BPPARAM)
    if (inherits(cluster, "cluster")) {
      for (k in seq_along(cluster)) {
        tryCatch(suppressWarnings(parallel::stopCluster(cluster[k])), error = function(e) NULL)
      }
      BiocParallel::bpbackend(BPPARAM) <- cluster[0]
    }
  }
  invisible()
}

# A result passed back through BPREDO is used only for the task whose
# fingerprint it carries.
check_redo_fingerprints <- function(BPREDO, tasks, call) {
  if (!length(BPREDO)) return(invisible())
  if (length(BPREDO) != length(tasks)) {
    abort(sprintf("`BPREDO` holds %d task results, but this call makes %d tasks: pass the arguments of the call that failed.",
                  length(BPREDO), length(tasks)), call)
  }
  done <- BiocParallel::bpok(BPREDO)
  for (t in which(done)) {
    held <- BPREDO[[t]]
    if (!is.list(held) || !identical(held$fingerprint, tasks[[t]]$fingerprint)) {
      abort(sprintf("`BPREDO[[%d]]` is not a result of task %d of this call (%s): it comes from a call with other matrices, sequences or arguments. Pass the result of the call that failed, with the same arguments.",
                    t, t, tasks[[t]]$label), call, class = "qorvan_redo_mismatch")
    }
  }
  invisible()
}

# What a library task holds, for its messages.
describe_task <- function(task, first = format_count(task$first),
                          last = format_count(task$last)) {
  mats <- if (length(task$index) == 1) {
    matrix_label(task$index, names(task$mats))
  } else {
    sprintf("matrices %d to %d", task$index[1], task$index[length(task$index)])
  }
  sprintf("%s on chunk %d of %d, sequences %s to %s", mats, task$chunk, task$n_chunks,
          first, last)
}

# Shaped as BiocParallel's own error, so that bptry() hands back the task
# results for BPREDO. The first task named is a lost one if any was lost;
# `lost_note`, if given, says why tasks were lost in place of a lost worker;
# `lost_split`, if given, counts the lost tasks that were running and those
# that had not started.
task_failure <- function(results, tasks, lost, call, lost_note = NULL, lost_split = NULL) {
  failed <- which(!BiocParallel::bpok(results))
  first <- if (length(lost)) lost[1] else failed[1]
  door <- if (is.call(call)) deparse(call[[1]]) else "the call"
  lost_part <- if (!length(lost)) {
    ""
  } else if (!is.null(lost_note)) {
    sprintf(" (%d lost: %s)", length(lost), lost_note)
  } else if (!is.null(lost_split)) {
    sprintf(" (a worker was lost; %d tasks lost with it: %d running, %d not started)",
            length(lost), lost_split[["running"]], lost_split[["not_started"]])
  } else {
    sprintf(" (a worker was lost; %d tasks lost with it)", length(lost))
  }
  message <- sprintf("%d of %d tasks did not finish%s. The first: %s\nTo re-run only those, keep the task results and pass them back to the same call:\n  partial <- BiocParallel::bptry(%s(...))\n  %s(..., BPREDO = partial)",
                     length(failed), length(tasks), lost_part,
                     conditionMessage(results[[first]]), door, door)
  # Shaped as BiocParallel's error for a list of results, which bptry() keeps.
  cond <- qorvan_condition("error", message, call, "qorvan_task_error",
                           also = c("bplist_error", "bperror"))
  attr(cond, "result") <- results
  stop(cond)
}
