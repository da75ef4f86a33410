#' Score sequences against a library of weight matrices
#'
#' The front door of the package: checks a whole library of matrices and a
#' batch of sequences before any work starts, then scores every sequence
#' against every matrix with [scoreSequence()], on one core, many cores or a
#' cluster.
#'
#' @section Checks:
#' Every matrix is checked before anything is scored, and an error names the
#' matrix by position and name (`matrices[[3]] ("CK2")`):
#' * it must be a numeric matrix (or an all-numeric data frame) with at least
#'   one row and one column;
#' * its columns must be named by single letters. A matrix with letters as
#'   row names, such as a Biostrings `PWM()` or a JASPAR-style count matrix,
#'   is refused with a hint to transpose it (`t()`);
#' * labels longer than one letter are refused: a column scores only the first
#'   letter of its label, so "Ala", "Arg" and "Asp" would all score A;
#' * two columns for the same letter add their weights; this is refused unless
#'   `allowSharedLetters = TRUE`.
#'
#' Letters that occur in `seqs` but that no column scores add 0 to a frame.
#' One warning per call names them with their counts (lowercase letters, `N`,
#' `*` and the like); `warnUnscored = FALSE` turns it off.
#'
#' @section The window of frames:
#' With `L` the length of a sequence in bytes and `N` the rows of a matrix,
#' frames start at the 0-based offsets `lower` to `upper`:
#'
#' | `anchor` | `lower` | `upper` |
#' |---|---|---|
#' | `0` | `0` | `L - N` |
#' | `k > 0` | `max(0, k + 1 - N)` | `min(L - 1 - k, L - N)` |
#'
#' Every frame in the window ends at or after offset `k`, and none starts
#' after offset `L - 1 - k`, the anchor's mirror image counted from the end.
#' For a site-centred peptide of length `2k + 1` these are exactly the frames
#' that contain the centre. A longer sequence also brings frames that start
#' after the anchor: for `L = 21`, `N = 6` and `k = 3`, `upper` is
#' `min(17, 15) = 15`, so all 16 frames are searched, not only the 4 that
#' cover offset 3. A sequence with an empty window is too short for the
#' matrix (see `tooShort`).
#'
#' `anchorRow` replaces the window by one frame: the frame that puts offset
#' `anchor` at row `anchorRow` of the matrix, starting at offset
#' `anchor - anchorRow + 1`. This is what kinase matrices with the site at
#' their centre row expect: `anchor = 7, anchorRow = 8` for 15-mers and a
#' 15-row matrix. A sequence that cannot hold that frame is too short.
#'
#' @section Both strands:
#' With `strand = "both"` each frame of the window is scored a second time, as
#' read on the minus strand, with the reverse-complemented matrix (rows in
#' reverse order, each label replaced by its IUPAC complement: A-T, C-G, R-Y,
#' K-M, B-V, D-H, with S, W and N their own; U pairs with A, and in a matrix
#' that scores U but not T, A pairs with U; case is kept) over the same text
#' and window. No copy of the sequences is made. The anchor, `anchorRow` and
#' the window mean the same footprints on both strands. The row keeps the
#' better strand, the plus strand on a tie, and gains a `strand` column ("+"
#' or "-"). `index` is always the 1-based plus-strand start of the frame's
#' leftmost base; `seq` is the frame as read on its own strand.
#'
#' A minus-strand frame adds its weights in plus-strand order, the last matrix
#' row first. Its score can therefore differ in the last bits from scoring a
#' reverse-complemented copy of the sequence. Matrices with labels outside the
#' nucleotide codes, such as amino-acid matrices, are refused.
#'
#' With p-values, `pFrame` is the mean of the two strands' chances and `pBest`
#' counts the `2 W` frame readings of both strands.
#'
#' @section Parallel and distributed runs:
#' The work is split into tasks, each a group of matrices against a chunk of
#' sequences, so that many matrices and few long sequences alike keep every
#' worker busy. With `BPPARAM` any BiocParallel backend runs them:
#' `MulticoreParam()` on the cores of one machine, `SnowParam()` in separate R
#' processes, `BatchtoolsParam()` on a Slurm, SGE or other cluster. The result
#' is identical to the serial one whatever the backend and `chunkSize`.
#'
#' A task that fails raises an error naming its matrix and chunk, of class
#' `"qorvan_task_error"`, which `BiocParallel::bptry()` turns into the list of
#' task results; passing that list as `BPREDO` to the same call re-runs only
#' the tasks that did not finish.
#'
#' @param matrices A named list of score matrices, positions x letters as
#'   [scoreSequence()] takes them, or one matrix (named after the argument).
#'   All-numeric data frames are taken through `as.matrix()`.
#' @param seqs Sequences: a character vector, a factor or a Biostrings
#'   `XStringSet` or `XString`.
#' @param anchor Single whole number, default `0L`: `0` searches every frame;
#'   `k > 0` searches the window described below.
#' @param baseline Number, default `0`: the reference score of `scoreNorm`,
#'   one for all matrices or one per matrix (in order, or named by matrix).
#' @param seqIds Character vector of identifiers, one per sequence; default
#'   `names(seqs)`, or `"1"`, `"2"`, ... when `seqs` has no names.
#' @param value `NULL` (default) for the long table, or the name of one of its
#'   columns (`"score"`, `"scoreNorm"`, `"index"`, `"seq"`, `"seqId"`, and
#'   with p-values or a reference `"pFrame"`, `"pBest"`, `"percentile"`,
#'   `"rank"`) for a sequences x matrices matrix of that column alone.
#' @param anchorRow `NULL` (default), or the matrix row (1-based) that offset
#'   `anchor` is pinned to: one for all matrices or one per matrix.
#' @param tooShort `"error"` (default) fails the call on the first sequence
#'   that is too short for a matrix, or missing (`NA`); `"NA"` gives such
#'   pairs a row of `NA`s (the identifier kept) and goes on.
#' @param ignoreCase Logical, default `FALSE`. `TRUE` scores lowercase letters
#'   as uppercase ones (and the reverse), by adding a copy of each column under
#'   the label's other case.
#' @param allowSharedLetters Logical, default `FALSE`. `TRUE` accepts several
#'   columns for one letter, whose weights then add up.
#' @param strand `"+"` (default) scores the text as given; `"both"` also
#'   scores every frame of the window as read on the minus strand, and keeps
#'   the better strand (see Both strands).
#' @param warnUnscored Logical, default `TRUE`: warn once about letters that
#'   no column scores.
#' @param pvalues Logical, default `FALSE`. `TRUE` adds `pFrame`, `pBest` and
#'   `rank` (see Value), from each matrix's [scoreDistribution()], computed
#'   once per matrix and call.
#' @param background `NULL` (default) for equal chances of each matrix's
#'   letters, or a named vector of letter probabilities such as
#'   [letterBackground()] gives: the background of the p-values.
#' @param reference `NULL` (default), or a [scoreReference()] of the same
#'   matrices: adds `percentile` and `rank`.
#' @param BPPARAM `NULL` (default) to run serially in this R session, or a
#'   BiocParallel backend such as `BiocParallel::MulticoreParam(4)`. Its
#'   `progressbar` option shows progress.
#' @param BPREDO A list of task results from an earlier failed call with the
#'   same arguments, as `BiocParallel::bptry()` returns it: only the tasks
#'   that did not finish are run again.
#' @param chunkSize `NULL` (default) to choose from the number of workers, or
#'   the number of sequences per task.
#' @param progress Logical, default `interactive()`: a progress bar in a
#'   serial run.
#'
#' @return By default a data frame with one row per matrix and sequence,
#'   matrix by matrix in list order and the sequences in input order within
#'   each:
#'   * `matrix` (factor, levels in list order): the matrix's name;
#'   * `score`, `scoreNorm`, `index`, `seq`, `seqId`: as [scoreSequence()]
#'     gives them; the rows of one matrix are identical to what
#'     `scoreSequence()` returns for it alone;
#'   * `strand` (character, with `strand = "both"`): "+" or "-".
#'
#'   With `pvalues = TRUE` or a `reference`, more columns follow:
#'   * `pFrame` (double): the chance that one random frame scores at least
#'     `score`;
#'   * `pBest` (double): the chance that the best of the row's `W` searched
#'     frames does, `1 - (1 - pFrame)^W`, with `W` the size of the row's window
#'     (1 with `anchorRow`). A row scoring `-Inf` gets 1 in both. Overlapping
#'     frames are not independent, which makes `pBest` slightly conservative
#'     for long sequences;
#'   * `percentile` (double): where `score` falls among the reference's scores
#'     for that matrix, `100 * (below + equal / 2) / n`;
#'   * `rank` (integer): within each sequence, the matrices ordered by
#'     `percentile` (highest first), or by `pBest` (lowest first) without a
#'     reference; ties keep list order. `NA` rows get no rank.
#'
#'   With `value`, a matrix with one row per sequence and one column per
#'   matrix, with the identifiers and matrix names as dimnames.
#' @seealso [scoreSequence()], the exact primitive it calls.
#' @export
#' @examples
#' acgt <- c("A", "C", "G", "T")
#' lib <- list(
#'   tata = matrix(c(0, 0, 0, 2,  2, 0, 0, 0,  0, 0, 0, 2,  2, 0, 0, 0), 4, 4,
#'                 byrow = TRUE, dimnames = list(NULL, acgt)),
#'   gc = matrix(c(0, 1, 1, 0), 2, 4, byrow = TRUE, dimnames = list(NULL, acgt))
#' )
#' seqs <- c(p1 = "GCGCTATAAAGGC", p2 = "GGGCCCAAATTT")
#' scoreMatrices(lib, seqs)
#' scoreMatrices(lib, seqs, value = "score")
#'
#' # Site-centred peptides: pin the site (offset 7) to the matrix's row 8.
#' aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
#' set.seed(1)
#' kinase <- matrix(rnorm(15 * 20), 15, 20, dimnames = list(NULL, aa))
#' sites <- c(s1 = "AAAARAASAAAAAAA", s2 = "KKKRKKsPKKKKKKK")
#' scoreMatrices(list(kinase = kinase), sites, anchor = 7L, anchorRow = 8L,
#'               ignoreCase = TRUE)
#'
#' # How likely is each best frame by chance? Which matrix fits best?
#' scoreMatrices(lib, seqs, pvalues = TRUE)
#'
#' # Sequences too short for a matrix get NA rows instead of an error.
#' scoreMatrices(lib, c(a = "GCGCTATAAAGGC", b = "TA"), tooShort = "NA")
#'
#' # On two cores:
#' if (requireNamespace("BiocParallel", quietly = TRUE) &&
#'     .Platform$OS.type != "windows") {
#'   scoreMatrices(lib, seqs, BPPARAM = BiocParallel::MulticoreParam(2))
#' }
scoreMatrices <- function(matrices, seqs, anchor = 0L, baseline = 0, seqIds = names(seqs),
                          value = NULL, anchorRow = NULL, tooShort = c("error", "NA"),
                          ignoreCase = FALSE, allowSharedLetters = FALSE,
                          strand = c("+", "both"), warnUnscored = TRUE,
                          pvalues = FALSE, background = NULL,
                          reference = NULL, BPPARAM = NULL, BPREDO = list(),
                          chunkSize = NULL, progress = interactive()) {
  call <- sys.call()
  single_name <- if (is.symbol(substitute(matrices))) deparse(substitute(matrices)) else "matrix"
  sq <- as_sequences(seqs, seqIds, call)
  anchor <- check_anchor(anchor, call)
  tooShort <- check_choice(tooShort, "tooShort", c("error", "NA"), call)
  strand <- check_choice(strand, "strand", c("+", "both"), call)
  pvalues <- check_flag(pvalues, "pvalues", call)
  extras <- c(if (pvalues) c("pFrame", "pBest"), if (!is.null(reference)) "percentile",
              if (pvalues || !is.null(reference)) "rank")
  columns <- c(setdiff(names(result_columns), "strand"), if (strand == "both") "strand")
  if (!is.null(value)) value <- check_choice(value, "value", c(columns, extras), call)
  warnUnscored <- check_flag(warnUnscored, "warnUnscored", call)
  progress <- check_flag(progress, "progress", call)

  lib <- prepare_library(matrices, single_name, ignoreCase, allowSharedLetters, call)
  mats <- lib$mats
  mat_names <- lib$names
  baseline <- check_baseline(baseline, mat_names, call)
  rows <- check_anchor_row(anchorRow, mats, mat_names, call)
  minus <- if (strand == "both") {
    lapply(seq_along(mats), function(k) reverse_complement_matrix(mats[[k]], k, mat_names[k], call))
  }
  if (tooShort == "error") check_lengths(sq, mats, mat_names, anchor, rows, call)
  dists <- if (pvalues) lapply(mats, scoreDistribution, background = background)
  if (pvalues && !is.null(minus)) {
    dists <- Map(function(plus, rc) list(plus, scoreDistribution(rc, background = background)),
                 dists, minus)
  }
  ref_scores <- if (!is.null(reference)) reference_scores(reference, mats, mat_names, call)
  if (warnUnscored && length(mats)) warn_unscored(sq, mats, call)

  if (length(BPREDO) && is.null(BPPARAM)) {
    abort("`BPREDO` re-runs the tasks of a BiocParallel run: pass the `BPPARAM` of that run too.",
          call)
  }
  workers <- if (is.null(BPPARAM)) 1L else bp_workers(BPPARAM, call)
  plan <- plan_tasks(sq$len, length(mats), workers, parallel = !is.null(BPPARAM),
                     chunkSize = chunkSize, call = call)
  scored <- if (!is.null(value) && value %in% extras) "score" else value
  tasks <- lapply(seq_len(nrow(plan)), function(t) {
    make_task(plan[t, ], mats, minus, mat_names, baseline, rows, sq, anchor, scored, tooShort,
              n_chunks = attr(plan, "chunks"))
  })
  run <- if (is.null(BPPARAM)) {
    bar <- NULL
    if (progress && length(tasks) > 1) {
      bar <- utils::txtProgressBar(max = length(tasks), style = 3)
      on.exit(close(bar))
    }
    run_serial(tasks, bar)
  } else {
    run_parallel(tasks, BPPARAM, BPREDO, call)
  }
  out <- assemble(run, plan, mat_names, sq, scored, strands = !is.null(minus))
  if (!length(extras) || (!is.null(value) && !value %in% extras)) return(out)
  add_significance(out, value, mats, sq, anchor, rows, dists, ref_scores)
}

# The checked library: prepared matrices and their names.
prepare_library <- function(matrices, single_name, ignoreCase, allowSharedLetters, call) {
  ignoreCase <- check_flag(ignoreCase, "ignoreCase", call)
  allowSharedLetters <- check_flag(allowSharedLetters, "allowSharedLetters", call)
  mats <- as_matrix_list(matrices, single_name, call)
  mat_names <- names(mats) %||% character(0)
  mats <- lapply(seq_along(mats), function(k) {
    prepare_matrix(mats[[k]], k, mat_names[k], ignoreCase, allowSharedLetters, call)
  })
  list(mats = mats, names = mat_names)
}

`%||%` <- function(x, y) if (is.null(x)) y else x

# The columns of a result row and the missing value of each.
result_columns <- list(score = NA_real_, scoreNorm = NA_real_, index = NA_integer_,
                       seq = NA_character_, seqId = NA_character_, strand = NA_character_)

check_choice <- function(x, arg, choices, call) {
  if (identical(x, choices)) return(choices[1])
  if (!is.character(x) || length(x) != 1 || !x %in% choices) {
    abort(sprintf("`%s` must be one of %s.", arg,
                  paste0("\"", choices, "\"", collapse = ", ")), call)
  }
  x
}

wrap32 <- function(x) ((x + 2^31) %% 2^32) - 2^31

# TRUE where a sequence of `len` bytes has a frame to score for a matrix of
# `nrow` rows: its window is not empty, or with a pinned row, the one frame
# lies inside it. The window is the one scoreSequence() derives, in the same
# 32-bit arithmetic. Missing sequences (NA length) have none.
frame_fits <- function(len, nrow, anchor, row) {
  frames <- frames_searched(len, nrow, anchor, row)
  !is.na(frames) & frames > 0
}

# How many frames the window holds (0 when it is empty, NA for a missing
# sequence).
frames_searched <- function(len, nrow, anchor, row) {
  if (!is.na(row)) {
    start <- anchor - (row - 1)
    return(as.numeric(start >= 0 & start + nrow <= len))
  }
  lower <- max(0, wrap32(anchor + 1 - nrow))
  last <- len - nrow
  upper <- if (anchor == 0) last else pmin(wrap32(len - 1 - anchor), last)
  pmax(0, upper - lower + 1)
}

# Fails on the first missing sequence, then on the first sequence too short for
# a matrix, taking the matrices in list order.
check_lengths <- function(sq, mats, mat_names, anchor, rows, call) {
  missing <- which(is.na(sq$len))
  if (length(missing)) {
    i <- missing[1]
    abort(sprintf("%s is missing: drop it, or pass tooShort = \"NA\" for a row of NAs.",
                  seq_label(i, sq$ids[i], NA)), call, class = "qorvan_too_short")
  }
  if (!length(sq$len)) return(invisible())
  nrows <- vapply(mats, nrow, integer(1))
  key <- paste(nrows, rows)
  for (u in unique(key)) {
    k <- match(u, key)
    fits <- frame_fits(sq$len, nrows[k], anchor, rows[k])
    if (all(fits)) next
    i <- which(!fits)[1]
    why <- if (!is.na(rows[k])) {
      sprintf("it cannot hold the frame that puts offset %d at row %d", anchor, rows[k])
    } else if (sq$len[i] < nrows[k]) {
      "it is shorter than the matrix"
    } else {
      sprintf("no frame lies in its window for anchor %d", anchor)
    }
    abort(sprintf("%s is too short for %s: %s. Pass tooShort = \"NA\" for a row of NAs instead.",
                  seq_label(i, sq$ids[i], sq$len[i]), matrix_label(k, mat_names[k], nrows[k]),
                  why), call, class = "qorvan_too_short")
  }
}

# --- tasks -----------------------------------------------------------------------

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

# One row per task: the matrices it scores (`from` to `to` in list order) and
# its chunk of sequences (`first` to `last`). A serial run scores each matrix
# on all sequences; a parallel one makes about four tasks per worker, cutting
# the sequences into chunks of similar byte counts first, since every task
# carries its chunk to the worker, and the matrices only where there are too
# few sequences.
plan_tasks <- function(len, n_mats, workers, parallel, chunkSize, call) {
  n <- length(len)
  if (!is.null(chunkSize) && (!is.numeric(chunkSize) || length(chunkSize) != 1 ||
                              is.na(chunkSize) || chunkSize < 1)) {
    abort("`chunkSize` must be a positive number of sequences, or NULL.", call)
  }
  if (n == 0) {
    chunk_of <- integer(0)
  } else if (!is.null(chunkSize)) {
    chunk_of <- ceiling(seq_len(n) / chunkSize)
  } else if (parallel) {
    target <- 4 * workers
    bytes <- cumsum(as.numeric(pmax(len, 1, na.rm = TRUE)))
    chunk_of <- pmax(1, ceiling(bytes / bytes[n] * min(n, target)))
  } else {
    chunk_of <- rep(1, n)
  }
  chunks <- if (!n) 0L else if (chunk_of[n] == 1) n else rle(chunk_of)$lengths
  last <- cumsum(chunks)
  first <- last - chunks + 1
  # Matrices are grouped so that there are about four tasks per worker; a
  # serial run scores each matrix on its own, unless chunks are asked for.
  blocks <- if (parallel || length(chunks) > 1) {
    min(n_mats, ceiling(4 * workers / length(chunks)))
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

# Everything a task needs, so that it runs the same in this session and in
# another R process.
make_task <- function(p, mats, minus, mat_names, baseline, rows, sq, anchor, value, too_short,
                      n_chunks) {
  k <- seq.int(p$from, p$to)
  i <- span(p$first, p$last)
  whole <- length(i) == length(sq$text)
  list(mats = mats[k], minus = minus[k], index = k, names = mat_names[k], baseline = baseline[k],
       rows = rows[k], chunk = p$chunk, n_chunks = n_chunks, first = p$first,
       last = p$last, text = if (whole) sq$text else sq$text[i],
       ids = if (whole) sq$ids else sq$ids[i], len = if (whole) sq$len else sq$len[i],
       anchor = anchor, value = value, too_short = too_short)
}

# Scores one task: a list with the long table's columns for each matrix, or a
# chunk x matrices matrix of the `value` column.
score_task <- function(task) {
  fits <- list()
  pieces <- lapply(seq_along(task$mats), function(j) {
    m <- task$mats[[j]]
    ok <- NULL
    if (task$too_short == "NA") {
      key <- paste(nrow(m), task$rows[j])
      if (is.null(fits[[key]])) {
        fits[[key]] <<- frame_fits(task$len, nrow(m), task$anchor, task$rows[j])
      }
      ok <- fits[[key]]
    }
    tryCatch(score_matrix(m, task, j, ok), error = function(e) {
      abort(sprintf("Scoring %s on chunk %d of %d (sequences %s to %s) failed: %s",
                    matrix_label(task$index[j], task$names[j]), task$chunk, task$n_chunks,
                    format_count(task$first), format_count(task$last), conditionMessage(e)),
            class = "qorvan_task_error", parent = e)
    })
  })
  if (is.null(task$value)) return(pieces)
  matrix(unlist(pieces, use.names = FALSE), length(task$text), length(pieces))
}

# One matrix against the task's chunk; `ok` marks the sequences that have a
# frame (NULL: all of them). With both strands, the reverse-complemented
# matrix scores the same text over the same window.
score_matrix <- function(m, task, j, ok) {
  text <- task$text
  ids <- task$ids
  partial <- !is.null(ok) && !all(ok)
  if (partial) {
    text <- text[ok]
    ids <- ids[ok]
  }
  row <- task$rows[j]
  start <- 0L
  anchor <- task$anchor
  if (!is.na(row)) {
    start <- task$anchor - (row - 1L)
    text <- cut_frames(text, start, nrow(m))
    anchor <- 0L
  }
  score_one <- function(weights) {
    res <- scoreSequence(weights, text, anchor, task$baseline[j], ids)
    if (start != 0L) {
      won <- res$score != -Inf
      res$index[won] <- res$index[won] + start
    }
    res
  }
  res <- score_one(m)
  if (!is.null(task$minus)) {
    res <- better_strand(res, score_one(task$minus[[j]]), nrow(m),
                         complement_map(colnames(m)))
  }
  if (!is.null(task$value)) res <- res[[task$value]]
  if (partial) {
    if (!is.null(task$value)) {
      if (task$value == "seqId") return(task$ids)
      full <- rep(result_columns[[task$value]], length(ok))
      full[ok] <- res
      return(full)
    }
    full <- lapply(result_columns[names(res)], rep, length(ok))
    for (col in names(res)) full[[col]][ok] <- res[[col]]
    full$seqId <- task$ids
    res <- full
  }
  res
}

# first to last, empty when last < first.
span <- function(first, last) if (last < first) integer(0) else seq.int(first, last)

# The frame of `nrow` bytes from 0-based offset `start` of each sequence,
# counted in bytes whatever the encoding, each keeping its string's mark.
cut_frames <- function(text, start, nrow) {
  if (!length(text) || (start == 0 && all(nchar(text, type = "bytes") == nrow))) return(text)
  marks <- Encoding(text)
  Encoding(text) <- "bytes"
  frames <- substring(text, start + 1, start + nrow)
  Encoding(frames) <- marks
  frames
}

run_serial <- function(tasks, bar) {
  function(t) {
    piece <- score_task(tasks[[t]])
    if (!is.null(bar)) utils::setTxtProgressBar(bar, t)
    piece
  }
}

run_parallel <- function(tasks, BPPARAM, BPREDO, call) {
  if (length(BPREDO) && length(BPREDO) != length(tasks)) {
    abort(sprintf("`BPREDO` holds %d task results, but this call makes %d tasks: pass the arguments of the call that failed.",
                  length(BPREDO), length(tasks)), call)
  }
  # Unless the backend fixes its own number of tasks, each task is sent on its
  # own, so that results are read while other tasks still run.
  if (BiocParallel::bptasks(BPPARAM) == 0L && length(tasks)) {
    BiocParallel::bptasks(BPPARAM) <- length(tasks)
    on.exit(BiocParallel::bptasks(BPPARAM) <- 0L, add = TRUE)
  }
  pieces <- tryCatch(
    BiocParallel::bplapply(tasks, score_task, BPPARAM = BPPARAM, BPREDO = BPREDO),
    bplist_error = function(e) {
      result <- BiocParallel::bpresult(e)
      failed <- which(!BiocParallel::bpok(result))
      first <- result[[failed[1]]]
      # Shaped as BiocParallel's own error, so that bptry() hands back the
      # task results for BPREDO.
      cond <- errorCondition(
        sprintf("%d of %d tasks did not finish. The first: %s\nRe-run only those: pass `BPREDO = BiocParallel::bptry(<this call>)` to the same call.",
                length(failed), length(tasks), conditionMessage(first)),
        class = c("qorvan_task_error", "qorvan_error", "bplist_error", "bperror"), call = call)
      attr(cond, "result") <- result
      stop(cond)
    })
  function(t) pieces[[t]]
}

# --- results ---------------------------------------------------------------------

# Fills the long table, or the `value` matrix, task by task as `run` gives them.
assemble <- function(run, plan, mat_names, sq, value, strands) {
  n <- length(sq$text)
  n_mats <- length(mat_names)
  # Rows of matrix k, chunk t in the output's column-major order. The columns
  # are plain local vectors, which R updates in place.
  rows_of <- function(t, j) (plan$from[t] + j - 2L) * n + span(plan$first[t], plan$last[t])
  if (!is.null(value)) {
    out <- matrix(result_columns[[value]], n, n_mats, dimnames = list(sq$ids, mat_names))
    for (t in seq_len(nrow(plan))) {
      out[span(plan$first[t], plan$last[t]), seq.int(plan$from[t], plan$to[t])] <- run(t)
    }
    return(out)
  }
  total <- n * n_mats
  score <- scoreNorm <- rep(NA_real_, total)
  index <- rep(NA_integer_, total)
  seq <- rep(NA_character_, total)
  strand <- if (strands) rep(NA_character_, total)
  for (t in seq_len(nrow(plan))) {
    piece <- run(t)
    for (j in seq_along(piece)) {
      at <- rows_of(t, j)
      score[at] <- piece[[j]]$score
      scoreNorm[at] <- piece[[j]]$scoreNorm
      index[at] <- piece[[j]]$index
      seq[at] <- piece[[j]]$seq
      if (strands) strand[at] <- piece[[j]]$strand
    }
  }
  # Every row keeps its sequence's identifier. Made once at the end, the long
  # column is not rescanned by each garbage collection during the scoring.
  cols <- list(score = score, scoreNorm = scoreNorm, index = index, seq = seq,
               seqId = rep(sq$ids, n_mats))
  if (strands) cols$strand <- strand
  matrix_col <- structure(rep(seq_len(n_mats), each = n), levels = mat_names, class = "factor")
  structure(c(list(matrix = matrix_col), cols), class = "data.frame",
            row.names = .set_row_names(total))
}
