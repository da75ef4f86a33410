# BiocParallel backends and forked helpers for the tests, each bounded, so
# that a worker that hangs fails its test instead of holding up the suite,
# and each on a port of its own, so that two test processes at once never
# meet on one.

# A hit scan smaller than a few hundred million frames runs in this session
# even when given a backend; the tests' scans are small, so each frame counts
# as a task's worth here (only the test that checks that rule sets it back).
options(QORVAN.taskFrames = 1e-9)

# Seconds a backend's task may take before it fails: far beyond what any
# task of the suite needs, even on a loaded 2-core machine.
task_seconds <- 300

# A TCP port that nothing on this machine listens on now: random ports in
# 11000-61000 are tried until one binds. BiocParallel draws its own from
# 11000-11999 by the clock, which two processes started together share. The
# ports are drawn from the process id and the clock, not from the session's
# random numbers, which the tests seed alike in every process.
free_port <- function(tries = 100) {
  base <- Sys.getpid() * 7919 + floor(as.numeric(Sys.time()) * 1000)
  for (i in seq_len(tries)) {
    port <- as.integer(11000 + (base + i * 104729) %% 50001)
    sock <- tryCatch(serverSocket(port), error = function(e) NULL, warning = function(w) NULL)
    if (!is.null(sock)) {
      close(sock)
      return(port)
    }
  }
  stop(sprintf("no free port in 11000-61000 after %d tries", tries))
}

# Socket backends: forked workers (BiocParallel's MulticoreParam talks to
# them over a socket too) and separate R processes.
multicore_param <- function(workers = 2, ...) {
  BiocParallel::MulticoreParam(workers, timeout = task_seconds, manager.port = free_port(), ...)
}

snow_param <- function(workers = 2, ...) {
  BiocParallel::SnowParam(workers, timeout = task_seconds, manager.port = free_port(), ...)
}

# batchtools' local cluster functions, with the registry in a fresh
# directory; its wait for the jobs ends after `task_seconds`.
batchtools_param <- function(workers = 2) {
  BiocParallel::BatchtoolsParam(
    workers = workers, cluster = "multicore", timeout = task_seconds,
    registryargs = BiocParallel::batchtoolsRegistryargs(file.dir = tempfile("registry")))
}

# A forked child that sends this process `signal` `seconds` after it starts,
# or, given `after`, after that file appears (looked for every 50 ms for at
# most `wait` seconds). `$stop()`, once the signalled work is done, kills the
# child if it has not signalled yet (so that no signal lands on a later test)
# and reaps it within a bound; it also runs when the calling test ends.
# `$sent()` is the time the signal was sent, NA before.
local_signal_after <- function(seconds, signal = tools::SIGINT, after = NULL, wait = 120,
                               frame = parent.frame()) {
  pid <- Sys.getpid()
  sent_file <- tempfile("signal-sent")
  job <- parallel::mcparallel({
    if (!is.null(after)) {
      for (i in seq_len(wait * 20)) {
        if (file.exists(after)) break
        Sys.sleep(0.05)
      }
    }
    Sys.sleep(seconds)
    writeLines(format(as.numeric(Sys.time()), digits = 15), sent_file)
    tools::pskill(pid, signal)
    NULL
  })
  state <- new.env()
  state$done <- FALSE
  stop_child <- function() {
    if (state$done) return(invisible())
    state$done <- TRUE
    # A child that has signalled has sent its (empty) result and ended; one
    # that has not is killed, and reaped within a bound: a killed child
    # closes its pipe at once.
    if (is.null(parallel::mccollect(job, wait = FALSE, timeout = 0))) {
      tools::pskill(job$pid, tools::SIGKILL)
      suppressWarnings(parallel::mccollect(job, wait = FALSE, timeout = 10))
    }
    invisible()
  }
  withr::defer({
    stop_child()
    unlink(sent_file)
  }, envir = frame)
  list(stop = stop_child,
       sent = function() {
         if (file.exists(sent_file)) as.numeric(readLines(sent_file)) else NA_real_
       })
}

# `param` started, and stopped when the calling test ends if it is still up:
# workers never outlive their test, whatever ends it.
local_started <- function(param, frame = parent.frame()) {
  BiocParallel::bpstart(param)
  withr::defer(if (BiocParallel::bpisup(param)) BiocParallel::bpstop(param), envir = frame)
  param
}
