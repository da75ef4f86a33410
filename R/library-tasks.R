# The tasks of a library run: the work of scoreMatrices() cut into tasks (a
# group of matrices against a chunk of sequences), each self-contained so that
# it runs the same in this session and in another R process, run through the
# task engine (engine.R).

check_chunk_size <- function(chunkSize, call) {
  check_number(chunkSize, "chunkSize", call, min = 1, null_ok = TRUE,
               note = "sequences per task")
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
  # The chunks' bounds as task labels show them, formatted in one call.
  shown <- matrix(format_count(c(first, last)), ncol = 2)
  structure(data.frame(from = from[grid$block], to = to[grid$block], chunk = grid$chunk,
                       first = first[grid$chunk], last = last[grid$chunk],
                       first_shown = shown[grid$chunk, 1], last_shown = shown[grid$chunk, 2]),
            chunks = length(chunks))
}

# Everything a task needs, from the checked run (scoreMatrices.R) and its
# significance inputs `sig`. `columns` are the result columns it keeps.
make_task <- function(p, run, sig, n_chunks) {
  lib <- run$lib
  sq <- run$sq
  settings <- run$settings
  k <- seq.int(p$from, p$to)
  i <- span(p$first, p$last)
  whole <- length(i) == length(sq$len)
  task <- list(mats = lib[k], index = k, baseline = settings$baseline[k], rows = settings$rows[k],
               tables = if (settings$strand != "+") settings$tables,
               table_of = settings$table_of[k],
               chunk = p$chunk, n_chunks = n_chunks, first = p$first,
               last = p$last,
               text = if (is.null(sq$text)) NULL else if (whole) sq$text else sq$text[i],
               ids = if (whole) sq$ids else sq$ids[i], len = if (whole) sq$len else sq$len[i],
               anchor = settings$anchor, columns = run$shape$columns,
               too_short = settings$too_short, both = settings$both,
               minus_only = settings$strand == "-", compact = run$parallel)
  task$marked <- sq$marked
  # A lazy set (as_sequences()): the task reads its rows when it runs,
  # through the run's `read` cache.
  if (is.null(sq$text)) task$set_rows <- list(set = sq$set, i = i, read = run$read)
  if (!is.null(run$shape$reduce)) {
    task$reduce <- run$shape$reduce
    task$reduce$minScore <- run$shape$reduce$minScore[k]
    task$shape <- run$shape
    task$dists <- unname(sig$dists)[k]
    task$dists_minus <- sig$dists_minus[k]
    task$ref_scores <- unname(sig$ref_scores)[k]
    task$n_seqs <- length(sq$len)
  }
  task$label <- describe_task(task, p$first_shown, p$last_shown)
  task
}

# The parts of a library task that every chunk of its group of matrices
# holds alike.
group_parts <- c("mats", "tables", "dists", "dists_minus", "ref_scores", "shape")

# The tasks of a BiocParallel run (`plan` their rows) each with a fingerprint
# of all it holds, which its result echoes, so that a result handed back
# through BPREDO is only used for the task that made it. The parts a group of
# matrices holds alike (the matrices, distributions, reference scores) are
# hashed once per group, not once per chunk.
fingerprint_tasks <- function(tasks, plan) {
  groups <- paste(plan$from, plan$to)
  first <- which(!duplicated(groups))
  group_hash <- vapply(first, function(t) {
    rlang::hash(tasks[[t]][intersect(group_parts, names(tasks[[t]]))])
  }, character(1))
  of <- match(groups, groups[first])
  for (t in seq_along(tasks)) {
    own <- tasks[[t]][setdiff(names(tasks[[t]]), group_parts)]
    tasks[[t]]$fingerprint <- rlang::hash(list(own, group_hash[[of[t]]]))
  }
  tasks
}

# Scores one task: the kept columns of each of its matrices. With both
# strands the chunk's text is reversed once for all its matrices (strands.R).
score_task <- function(task) {
  if (!is.null(task$set_rows)) {
    # Tasks in a row that hold the same rows (the matrices of one chunk) read
    # them once.
    read <- task$set_rows$read
    if (!identical(read$i, task$set_rows$i)) {
      read$text <- NULL
      read$text <- set_text(task$set_rows$set, task$set_rows$i)
      read$i <- task$set_rows$i
    }
    task$text <- read$text
    task$set_rows <- NULL
  }
  minus_text <- if (task$both || isTRUE(task$minus_only)) reversed_text(task$text)
  fit_keys <- paste(vapply(task$mats, nrow, integer(1)), task$rows)
  first_fit <- which(!duplicated(fit_keys))
  fits <- if (task$too_short == "NA") {
    lapply(first_fit, function(j) {
      frame_fits(task$len, nrow(task$mats[[j]]), task$anchor, task$rows[j])
    })
  }
  fit_of <- match(fit_keys, fit_keys[first_fit])
  pieces <- lapply(seq_along(task$mats), function(j) {
    tryCatch(score_matrix(task, j, fits[[fit_of[j]]], minus_text),
             error = function(e) {
               abort(sprintf("Scoring %s on chunk %d of %d (sequences %s to %s) failed: %s",
                             matrix_label(task$index[j], names(task$mats)[j]), task$chunk,
                             task$n_chunks, format_count(task$first), format_count(task$last),
                             conditionMessage(e)),
                     class = "qorvan_task_error", parent = e)
             })
  })
  if (!is.null(task$shared)) return(write_shared_scores(pieces, task))
  if (!is.null(task$reduce)) {
    pieces <- reduce_rows(pieces, task)
  } else if (task$compact) {
    pieces <- lapply(pieces, compact_piece, words = !task$marked)
  }
  pieces
}

# --- scores through shared memory ------------------------------------------------
#
# A `value = "score"` run on forked workers has each task write its block of
# the sequences x matrices score matrix, as the doubles of the result (a
# missing score as NA), into one file preallocated in shared memory
# (/dev/shm), at the block's place in the matrix's column-major order; the
# task's result is then only a note that it did. The session reads the file
# with one readBin() once every task has finished (a task's result comes back
# only after its block is written and closed), and removes it on every exit,
# an error or an interrupt included. When the run fails, the blocks of the
# tasks that finished are read back into their results first, so that BPREDO
# holds them.

# The shared-memory file of a run: NULL where there is no /dev/shm.
shared_scores_file <- function(n, n_mats) {
  if (!dir.exists("/dev/shm") || file.access("/dev/shm", 2) != 0 || n * n_mats == 0) {
    return(NULL)
  }
  path <- tempfile("qorvan-scores-", tmpdir = "/dev/shm")
  con <- file(path, "wb")
  on.exit(close(con))
  seek(con, 8 * n * n_mats - 1, rw = "write")
  writeBin(as.raw(0), con)
  list(path = path, n = n)
}

# On a worker: each matrix's scores, as score_matrix() gives them (the
# single-precision values as doubles, NA where missing), written at their
# place.
write_shared_scores <- function(pieces, task) {
  con <- file(task$shared$path, "r+b")
  on.exit(close(con))
  for (j in seq_along(pieces)) {
    seek(con, 8 * ((task$index[j] - 1) * task$shared$n + task$first - 1), rw = "write")
    writeBin(pieces[[j]][["score"]], con)
  }
  structure(list(), class = "qorvan_shared_block")
}

# The block of a finished task read back as its pieces, in their compact form.
read_shared_block <- function(shared, task) {
  con <- file(shared$path, "rb")
  on.exit(close(con))
  n_rows <- task$last - task$first + 1
  lapply(task$index, function(k) {
    seek(con, 8 * ((k - 1) * shared$n + task$first - 1))
    compact_piece(list(score = readBin(con, "double", n_rows)))
  })
}

# The score matrix from the file.
read_shared_scores <- function(shared, n_mats, dimnames) {
  out <- readBin(shared$path, "double", shared$n * n_mats)
  dim(out) <- c(shared$n, n_mats)
  dimnames(out) <- dimnames
  out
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
  cols <- add_significance(cols, task$shape, task$mats, chunk_sq,
                           list(anchor = task$anchor, rows = task$rows),
                           list(dists = task$dists, dists_minus = task$dists_minus,
                                ref_scores = task$ref_scores))
  r <- task$reduce
  keep <- if (isTRUE(r$keep_all)) rep(TRUE, n * n_mats) else !is.na(cols$score)
  for (cut in names(reduction_cuts)) {
    if (is.null(r[[cut]])) next
    rule <- reduction_cuts[[cut]]
    at <- if (length(r[[cut]]) > 1) rep(r[[cut]], each = n) else r[[cut]]
    keep <- keep & rule$passes(cols[[rule$column]], at)
  }
  if (!is.null(r$top)) {
    rank <- cols$rank %||% as.vector(rank_within_rows(matrix(-cols$score, n, n_mats)))
    keep <- keep & !is.na(rank) & rank <= r$top
  }
  keep <- which(keep)
  row <- (task$index[(keep - 1L) %/% n + 1L] - 1) * task$n_seqs + task$first - 1 +
    (keep - 1L) %% n + 1L
  cols <- lapply(cols[travelling(names(cols),
                                 c("plain", "float32", "derived", "byte", "words"))],
                 `[`, keep)
  # The kept rows' strands travel as they are, and so do the frames of a run
  # in this session.
  list(row = row, cols = pack_columns(cols, c("float32", "derived",
                                              if (task$compact && !task$marked) "words")))
}

# How a column travels (the output table's `travels`): `pack` makes its
# smallest exact form on a worker, `unpack` reads it back in this session.
# Columns that travel "derived" or "session" are not sent; expand_task() makes
# the derived ones again.
transports <- list(
  float32 = list(pack = function(x) {
    x[is.na(x)] <- NaN
    writeBin(x, raw(), size = 4)
  }, unpack = function(x) {
    x <- readBin(x, "double", size = 4, n = length(x) / 4)
    x[is.nan(x)] <- NA_real_
    x
  }),
  byte = list(pack = function(x) as.raw(match(x, c("+", "-"), nomatch = 3L)),
              unpack = function(x) c("+", "-", NA_character_)[as.integer(x)]),
  # Each distinct frame once, and where each row's is: many rows share one
  # frame (a frame as long as its sequence is the sequence, the same for
  # every matrix), and a string costs far more to send than an integer.
  words = list(pack = function(x) {
    words <- unique(x)
    list(words = words, at = match(x, words))
  }, unpack = function(x) x$words[x$at])
)

# The columns `cols` packed as they travel, for the ways of travel `how`: a
# derived column is left out only when the score it follows from travels.
pack_columns <- function(cols, how) {
  for (col in travelling(names(cols), how)) {
    way <- column_travels[[col]]
    if (way == "derived" || way == "session") {
      if (way == "session" || !is.null(cols[["score"]])) cols[col] <- NULL
    } else {
      cols[[col]] <- transports[[way]]$pack(cols[[col]])
    }
  }
  cols
}

# A task's columns in their smallest exact form: scores are single-precision
# values (a missing one travels as NaN, which no best frame scores), scoreNorm
# follows from the score and the baseline, identifiers are known to the
# session, and the strand is one byte.
compact_piece <- function(piece, words = TRUE) {
  pack_columns(piece, c("float32", "derived", "session", "byte", if (words) "words"))
}

# A task's result as the blocks of rows that assemble() puts together, each
# its columns back from their compact form and where its rows are: the
# sequences `first` to `last` of matrix `k`, or (for reduced rows) their row
# numbers in the unreduced long table. A block written to shared memory
# brings nothing.
expand_task <- function(value, task) {
  if (inherits(value, "qorvan_shared_block")) return(list())
  if (!is.null(task$reduce)) {
    k <- (value$row - 1) %/% task$n_seqs + 1 - task$index[1] + 1
    b <- single_precision(task$baseline)[k]
    wanted <- c(task$columns, task$shape$extras)
    return(list(list(row = value$row, cols = expand_piece(value$cols, b, wanted))))
  }
  lapply(seq_along(value), function(j) {
    list(k = task$index[j], first = task$first, last = task$last,
         cols = expand_piece(value[[j]], single_precision(task$baseline[j]), task$columns))
  })
}

# The columns back from their compact form, as scoreSequence() gave them; `b`
# is the single-precision baseline, one per row or one for all.
expand_piece <- function(piece, b, columns) {
  for (col in names(piece)) {
    way <- column_travels[[col]]
    if (typeof(piece[[col]]) != column_types[[col]] && !is.null(transports[[way]])) {
      piece[[col]] <- transports[[way]]$unpack(piece[[col]])
    }
  }
  for (col in travelling(columns, "derived")) {
    if (is.null(piece[[col]]) && !is.null(piece[["score"]])) {
      piece[[col]] <- (2^piece[["score"]] - 2^b) / 2^b
    }
  }
  piece
}

# Matrix `j` of a task against its chunk: the kept columns, one element per
# sequence. `ok` marks the sequences that have a frame (NULL: all of them);
# `minus_text` is the chunk's text reversed when both strands are scored.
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
    text <- cut_frames(text, start, n, len)
    if (task$both || isTRUE(task$minus_only)) {
      minus_text <- cut_frames(minus_text, len - n - start, n, len)
    }
    anchor <- 0L
  }
  if (isTRUE(task$minus_only)) {
    # The reversed text read with the columns relabelled scores as the
    # reverse complement read with `m`; the frames are complemented, and the
    # index is the plus-strand start of the frame's footprint.
    table <- task$tables[[task$table_of[j]]]
    res <- score_sequence(complement_columns(m, table), minus_text, anchor, task$baseline[j],
                          ids)
    won <- res$score != -Inf
    if (pinned) {
      res$index[won] <- start + 1L
    } else {
      res$index <- len - n + 2L - res$index
    }
    if ("seq" %in% task$columns) res$seq <- complement_text(res$seq, table)
  } else {
    res <- score_sequence(m, text, anchor, task$baseline[j], ids)
    if (pinned) {
      won <- res$score != -Inf
      res$index[won] <- res$index[won] + start
    }
  }
  if (task$both) {
    # The reversed text read with the columns relabelled scores as the
    # reverse complement read with `m`; the winning frames are complemented.
    table <- task$tables[[task$table_of[j]]]
    minus <- score_sequence(complement_columns(m, table), minus_text, anchor,
                            task$baseline[j], ids)
    # A tie keeps the plus strand; the index is the plus-strand start of the
    # frame's footprint.
    wins <- minus$score > res$score
    res$score[wins] <- minus$score[wins]
    res$scoreNorm[wins] <- minus$scoreNorm[wins]
    res$index[wins] <- if (pinned) start + 1L else (len - n + 2L - minus$index)[wins]
    if ("seq" %in% task$columns) res$seq[wins] <- complement_text(minus$seq[wins], table)
    res$strand <- c("+", "-")[wins + 1L]
  }
  # The primitive's frames carry no encoding mark: they get their sequence's
  # (none when no sequence of the chunk has a frame).
  if (task$marked && length(res$seq)) {
    marks <- Encoding(task$text)
    Encoding(res$seq) <- if (partial) marks[ok] else marks
  }
  res$seqId <- ids
  res <- unclass(res)[task$columns]
  if (!partial) return(res)
  lapply(stats::setNames(nm = task$columns), function(col) {
    if (col == "seqId") return(task$ids)
    full <- rep(column_missing(col), length(ok))
    full[ok] <- res[[col]]
    full
  })
}
