# Tasks and backends: the work of a library run cut into tasks (a group of
# matrices against a chunk of sequences), each self-contained so that it runs
# the same in this session and in another R process, and run serially or on a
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

check_chunk_size <- function(chunkSize, call) {
  if (!is.null(chunkSize) && (!is.numeric(chunkSize) || length(chunkSize) != 1 ||
                              is.na(chunkSize) || chunkSize < 1)) {
    abort("`chunkSize` must be a positive number of sequences, or NULL.", call)
  }
  chunkSize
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

# Rows (sequences x matrices) per task when rows are reduced on the workers.
reduce_chunk_rows <- 2e6

# Bytes of sequence per chunk when both strands are scored: each chunk's
# reverse complement is made once for all matrices, and held only while that
# chunk is scored.
strand_chunk_bytes <- 2^25

# One row per task: the matrices it scores (`from` to `to` in list order) and
# its chunk of sequences (`first` to `last`). A serial run scores each matrix
# on all sequences, or with both strands every matrix on one chunk at a time;
# a parallel one makes about four tasks per worker, cutting the sequences into
# chunks of similar byte counts first, since every task carries its chunk to
# the worker, and the matrices only where there are too few sequences.
plan_tasks <- function(len, n_mats, workers, parallel, chunkSize, both, whole_library = FALSE) {
  n <- length(len)
  bytes <- cumsum(as.numeric(pmax(len, 1, na.rm = TRUE)))
  if (n == 0) {
    chunk_of <- integer(0)
  } else if (!is.null(chunkSize)) {
    chunk_of <- ceiling(seq_len(n) / chunkSize)
  } else if (whole_library) {
    # Every matrix of a chunk in one task, so that its rows are reduced where
    # they are scored; chunks of at most `reduce_chunk_rows` rows.
    target <- max(if (parallel) 2 * workers else 1, ceiling(n * n_mats / reduce_chunk_rows))
    chunk_of <- pmax(1, ceiling(bytes / bytes[n] * min(n, target)))
  } else if (parallel) {
    target <- max(4 * workers, ceiling(bytes[n] / strand_chunk_bytes) * both)
    chunk_of <- pmax(1, ceiling(bytes / bytes[n] * min(n, target)))
  } else if (both) {
    chunk_of <- (bytes - 1) %/% strand_chunk_bytes + 1
  } else {
    chunk_of <- rep(1, n)
  }
  chunks <- if (!n) 0L else rle(chunk_of)$lengths
  last <- cumsum(chunks)
  first <- last - chunks + 1
  # Matrices are grouped so that there are about four tasks per worker; a
  # serial run scores each matrix on its own, unless chunks are asked for or
  # both strands share a chunk's reverse complement.
  blocks <- if (whole_library) {
    1
  } else if (parallel) {
    min(n_mats, ceiling(4 * workers / length(chunks)))
  } else if (length(chunks) > 1 || both) {
    1
  } else {
    n_mats
  }
  block_of <- ceiling(seq_len(n_mats) / (n_mats / max(blocks, 1)))
  to <- cumsum(rle(block_of)$lengths)
  from <- to - rle(block_of)$lengths + 1
  grid <- expand.grid(chunk = seq_along(chunks), block = seq_along(from))
  structure(data.frame(from = from[grid$block], to = to[grid$block], chunk = grid$chunk,
                       first = first[grid$chunk], last = last[grid$chunk]),
            chunks = length(chunks))
}

# Everything a task needs. `run$columns` are the result columns it keeps. A
# task for a BiocParallel run carries a fingerprint of all of it, which its
# result echoes, so that a result handed back through BPREDO is only used for
# the task that made it.
make_task <- function(p, lib, run, sq, n_chunks, fingerprint) {
  k <- seq.int(p$from, p$to)
  i <- span(p$first, p$last)
  whole <- length(i) == length(sq$text)
  task <- list(mats = lib[k], index = k, baseline = run$baseline[k], rows = run$rows[k],
               tables = if (run$both) run$tables, table_of = run$table_of[k], chunk = p$chunk, n_chunks = n_chunks, first = p$first,
               last = p$last, text = if (whole) sq$text else sq$text[i],
               ids = if (whole) sq$ids else sq$ids[i], len = if (whole) sq$len else sq$len[i],
               anchor = run$anchor, columns = run$columns, too_short = run$too_short,
               both = run$both, compact = run$compact)
  task$marked <- sq$marked
  if (!is.null(run$reduce)) {
    task$reduce <- run$reduce
    task$reduce$minScore <- run$reduce$minScore[k]
    task$shape <- run$shape
    task$dists <- run$dists[k]
    task$dists_minus <- run$dists_minus[k]
    task$ref_scores <- run$ref_scores[k]
    task$n_seqs <- run$n_seqs
  }
  if (fingerprint) task$fingerprint <- rlang::hash(task)
  task
}

# Scores one task: the kept columns of each of its matrices, with the task's
# fingerprint. With both strands the chunk's reverse complement is made once
# for each complement table its matrices use.
score_task <- function(task) {
  minus_text <- list()
  if (task$both) {
    for (u in unique(task$table_of)) {
      minus_text[[u]] <- reverse_complement_text(task$text, task$tables[[u]])
    }
  }
  fit_keys <- paste(vapply(task$mats, nrow, integer(1)), task$rows)
  first_fit <- which(!duplicated(fit_keys))
  fits <- if (task$too_short == "NA") {
    lapply(first_fit, function(j) {
      frame_fits(task$len, nrow(task$mats[[j]]), task$anchor, task$rows[j])
    })
  }
  fit_of <- match(fit_keys, fit_keys[first_fit])
  pieces <- lapply(seq_along(task$mats), function(j) {
    tryCatch(score_matrix(task, j, fits[[fit_of[j]]], if (task$both) minus_text[[task$table_of[j]]]),
             error = function(e) {
               abort(sprintf("Scoring %s on chunk %d of %d (sequences %s to %s) failed: %s",
                             matrix_label(task$index[j], names(task$mats)[j]), task$chunk,
                             task$n_chunks, format_count(task$first), format_count(task$last),
                             conditionMessage(e)),
                     class = "qorvan_task_error", parent = e)
             })
  })
  if (!is.null(task$reduce)) {
    pieces <- reduce_rows(pieces, task)
  } else if (task$compact) {
    pieces <- lapply(pieces, compact_piece)
  }
  list(fingerprint = task$fingerprint, pieces = pieces)
}

# The rows of a task that pass its reductions, with their row numbers in the
# unreduced long table. The significance columns are those of the whole table:
# each is computed per sequence and matrix, and ranks over all the matrices of
# a sequence, which the task holds.
reduce_rows <- function(pieces, task) {
  n <- length(task$text)
  n_mats <- length(task$mats)
  cols <- lapply(stats::setNames(nm = task$columns), function(col) {
    unlist(lapply(pieces, `[[`, col), use.names = FALSE)
  })
  chunk_sq <- list(text = task$text, ids = task$ids, len = task$len)
  chunk_run <- list(anchor = task$anchor, rows = task$rows, dists_minus = task$dists_minus)
  cols <- add_significance(cols, task$shape, task$mats, chunk_sq, chunk_run,
                           task$dists, task$ref_scores)
  r <- task$reduce
  keep <- if (isTRUE(r$keep_all)) rep(TRUE, n * n_mats) else !is.na(cols$score)
  if (!is.null(r$minScore)) keep <- keep & cols$score >= rep(r$minScore, each = n)
  if (!is.null(r$maxP)) keep <- keep & cols$pBest <= r$maxP
  if (!is.null(r$minPercentile)) keep <- keep & cols$percentile >= r$minPercentile
  if (!is.null(r$top)) {
    rank <- cols$rank %||% as.vector(rank_within_rows(matrix(-cols$score, n, n_mats)))
    keep <- keep & !is.na(rank) & rank <= r$top
  }
  keep <- which(keep)
  row <- (task$index[(keep - 1L) %/% n + 1L] - 1) * task$n_seqs + task$first - 1 +
    (keep - 1L) %% n + 1L
  cols$seqId <- NULL
  cols <- lapply(cols, `[`, keep)
  if (!is.null(cols[["score"]])) {
    score <- cols[["score"]]
    score[is.na(score)] <- NaN
    cols[["score"]] <- writeBin(score, raw(), size = 4)
  }
  cols[["scoreNorm"]] <- NULL
  list(row = row, cols = cols)
}

# A task's columns in their smallest exact form: scores are single-precision
# values (a missing one travels as NaN, which no best frame scores), scoreNorm
# follows from the score and the baseline, identifiers are known to the
# session, and the strand is one byte.
compact_piece <- function(piece) {
  if (!is.null(piece[["score"]])) {
    score <- piece[["score"]]
    score[is.na(score)] <- NaN
    piece[["score"]] <- writeBin(score, raw(), size = 4)
    piece[["scoreNorm"]] <- NULL
  }
  if (!is.null(piece[["strand"]])) {
    piece[["strand"]] <- as.raw(match(piece[["strand"]], c("+", "-"), nomatch = 3L))
  }
  piece[["seqId"]] <- NULL
  piece
}

single_precision <- function(x) readBin(writeBin(x, raw(), size = 4), "double", size = 4,
                                        n = length(x))

# The columns back from their compact form, as scoreSequence() gave them.
expand_piece <- function(piece, baseline, columns) {
  if (!is.null(piece[["score"]])) {
    score <- readBin(piece[["score"]], "double", size = 4, n = length(piece[["score"]]) / 4)
    score[is.nan(score)] <- NA_real_
    piece[["score"]] <- score
    if ("scoreNorm" %in% columns && is.null(piece[["scoreNorm"]])) {
      b <- single_precision(baseline)
      piece[["scoreNorm"]] <- (2^score - 2^b) / 2^b
    }
  }
  if (!is.null(piece[["strand"]])) piece[["strand"]] <- c("+", "-", NA_character_)[as.integer(piece[["strand"]])]
  piece
}

# Matrix `j` of a task against its chunk: the kept columns, one element per
# sequence. `ok` marks the sequences that have a frame (NULL: all of them);
# `minus_text` is the chunk's reverse complement when both strands are scored.
score_matrix <- function(task, j, ok, minus_text) {
  m <- task$mats[[j]]
  n <- nrow(m)
  text <- task$text
  ids <- task$ids
  len <- task$len
  partial <- !is.null(ok) && !all(ok)
  if (partial) {
    text <- text[ok]
    ids <- ids[ok]
    len <- len[ok]
    minus_text <- minus_text[ok]
  }
  row <- task$rows[j]
  anchor <- task$anchor
  pinned <- !is.na(row)
  if (pinned) {
    start <- anchor - (row - 1L)
    text <- cut_frames(text, start, n)
    if (task$both) minus_text <- cut_frames(minus_text, len - n - start, n)
    anchor <- 0L
  }
  res <- score_sequence(m, text, anchor, task$baseline[j], ids)
  if (pinned) {
    won <- res$score != -Inf
    res$index[won] <- res$index[won] + start
  }
  if (task$both) {
    minus <- score_sequence(m, minus_text, anchor, task$baseline[j], ids)
    # A tie keeps the plus strand; the index is the plus-strand start of the
    # frame's footprint.
    wins <- minus$score > res$score
    res$score[wins] <- minus$score[wins]
    res$scoreNorm[wins] <- minus$scoreNorm[wins]
    res$index[wins] <- if (pinned) start + 1L else (len - n + 2L - minus$index)[wins]
    res$seq[wins] <- minus$seq[wins]
    res$strand <- ifelse(wins, "-", "+")
  }
  # The primitive's frames carry no encoding mark: they get their sequence's.
  if (task$marked) {
    marks <- Encoding(task$text)
    Encoding(res$seq) <- if (partial) marks[ok] else marks
  }
  res$seqId <- ids
  res <- unclass(res)[task$columns]
  if (!partial) return(res)
  lapply(stats::setNames(nm = task$columns), function(col) {
    if (col == "seqId") return(task$ids)
    full <- rep(result_columns[[col]], length(ok))
    full[ok] <- res[[col]]
    full
  })
}

score_sequence <- function(m, text, anchor, baseline, ids) {
  .Call(`_QORVAN_scoreSequence`, m, text, anchor, baseline, ids)
}

# The task results in order, as a function of the task number, so that they
# can be assembled one at a time.
run_serial <- function(tasks, bar) {
  function(t) {
    piece <- score_task(tasks[[t]])$pieces
    if (!is.null(bar)) utils::setTxtProgressBar(bar, t)
    piece
  }
}

# Tasks go to the workers one at a time through BiocParallel::bpiterate(), and
# each result is kept in this session as it arrives, so that the results of
# finished tasks survive a task that fails or a worker that is lost. Only the
# tasks not already done in BPREDO are run. The backend is started for the
# call (and stopped again) unless it was started by the caller.
run_parallel <- function(tasks, BPPARAM, BPREDO, call) {
  check_redo_fingerprints(BPREDO, tasks, call)
  store <- new.env(parent = emptyenv())
  store$results <- vector("list", length(tasks))
  todo <- seq_along(tasks)
  if (length(BPREDO)) {
    done <- BiocParallel::bpok(BPREDO)
    store$results[done] <- BPREDO[done]
    todo <- which(!done)
  }
  if (!BiocParallel::bpisup(BPPARAM) && length(todo)) {
    BiocParallel::bpstart(BPPARAM)
    on.exit(stop_backend(BPPARAM), add = TRUE)
  }
  cursor <- new.env(parent = emptyenv())
  cursor$at <- 0L
  next_task <- function() {
    if (cursor$at >= length(todo)) return(NULL)
    cursor$at <- cursor$at + 1L
    t <- todo[cursor$at]
    list(t = t, task = tasks[[t]])
  }
  keep <- function(acc, res) {
    store$results[[res$t]] <- res$result
    acc + 1L
  }
  lost <- NULL
  if (length(todo)) {
    lost <- tryCatch({
      BiocParallel::bpiterate(next_task, run_one_task, REDUCE = keep, init = 0L,
                              BPPARAM = BPPARAM)
      NULL
    }, error = function(e) e)
  }
  failed <- vapply(store$results, function(r) is.null(r) || inherits(r, "bperror"), logical(1))
  if (any(failed)) {
    why <- if (!is.null(lost)) sprintf("a worker was lost (%s)", conditionMessage(lost))
    if (!is.null(lost)) {
      not_run <- errorCondition(why, class = c("qorvan_lost_worker", "bperror"))
      store$results[vapply(store$results, is.null, logical(1))] <- list(not_run)
      reap_forked_workers(BPPARAM)
    }
    task_failure(store$results, tasks, call)
  }
  results <- store$results
  function(t) {
    pieces <- results[[t]]$pieces
    task <- tasks[[t]]
    if (is.null(task$reduce)) {
      pieces <- lapply(seq_along(pieces), function(j) {
        expand_piece(pieces[[j]], task$baseline[j], task$columns)
      })
    }
    pieces
  }
}

# Runs on a worker: a task's result, or its error as a value, so that one
# failed task does not stop the others.
run_one_task <- function(job) {
  result <- tryCatch(score_task(job$task), error = function(e) {
    class(e) <- unique(c(class(e), "bperror", "error", "condition"))
    e
  })
  list(t = job$t, result = result)
}

# Stops a backend this call started, also when one of its workers is gone
# (then stopping it cannot reach that worker, which is no error here).
stop_backend <- function(BPPARAM) {
  stopped <- tryCatch({
    suppressWarnings(BiocParallel::bpstop(BPPARAM))
    TRUE
  }, error = function(e) FALSE)
  if (!stopped && methods::is(BPPARAM, "SnowParam")) {
    # The connections of the workers still alive are closed, and the backend
    # is left down, so that the next call starts it afresh.
    cluster <- BiocParallel::bpbackend(BPPARAM)
    for (node in cluster) try(close(node$con), silent = TRUE)
    BiocParallel::bpbackend(BPPARAM) <- structure(list(), class = c("SOCKcluster", "cluster"))
  }
  invisible()
}

# Forked workers that were lost leave results behind that a later collection
# in this session would pick up as its own: collect and drop them.
reap_forked_workers <- function(BPPARAM) {
  if (methods::is(BPPARAM, "MulticoreParam")) {
    suppressWarnings(try(parallel::mccollect(wait = FALSE, timeout = 1), silent = TRUE))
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
                    t, t, describe_task(tasks[[t]])), call, class = "qorvan_redo_mismatch")
    }
  }
  invisible()
}

describe_task <- function(task) {
  mats <- if (length(task$index) == 1) {
    matrix_label(task$index, names(task$mats))
  } else {
    sprintf("matrices %d to %d", task$index[1], task$index[length(task$index)])
  }
  sprintf("%s on chunk %d of %d, sequences %s to %s", mats, task$chunk, task$n_chunks,
          format_count(task$first), format_count(task$last))
}

# Shaped as BiocParallel's own error, so that bptry() hands back the task
# results for BPREDO.
task_failure <- function(results, tasks, call) {
  failed <- which(!BiocParallel::bpok(results))
  cond <- errorCondition(
    sprintf("%d of %d tasks did not finish. The first: %s\nTo re-run only those, keep the task results and pass them back to the same call:\n  partial <- BiocParallel::bptry(scoreMatrices(...))\n  scoreMatrices(..., BPREDO = partial)",
            length(failed), length(tasks), conditionMessage(results[[failed[1]]])),
    class = c("qorvan_task_error", "qorvan_error", "bplist_error", "bperror"), call = call)
  attr(cond, "result") <- results
  stop(cond)
}
