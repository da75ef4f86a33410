# Results and output shapes: the task results put together into the long
# table or a sequences x matrices matrix of one column, and the significance
# columns (p-values, percentiles and ranks) added from the scores.

# The output table: every column a library run can return, once, in the order
# of the long table (after `matrix`). Every step reads it: the checks of
# `value`, the columns the tasks keep and send back, the significance columns
# and the assembly.
#   type      its type; its missing value is that type's NA.
#   needs     what the call must ask for: "" nothing, "both" strand = "both",
#             "pvalues", "reference", or "pvalues|reference" either of them.
#   computed  "scored" by score_matrix() with the frame; "ids" from the
#             sequences' identifiers, in this session; "pvalues",
#             "percentile" or "rank", a step of add_significance() from the
#             scores, in this session or, when rows are reduced (or the run is
#             parallel), on the workers.
#   travels   how a worker sends it back: "float32" as single-precision bytes
#             (a missing value as NaN, which no best frame scores); "derived"
#             not at all when the score travels, since it follows from the
#             score and the baseline; "session" not at all; "byte" one byte per
#             row (in a task whose rows are all sent); "words" each distinct
#             value once with each row's place among them (from unmarked
#             text); "plain" as it is.
output_columns <- local({
  columns <- data.frame(
    name = c("score", "scoreNorm", "index", "seq", "seqId", "strand", "pFrame", "pBest",
             "percentile", "rank"),
    type = c("double", "double", "integer", "character", "character", "character", "double",
             "double", "double", "integer"),
    needs = c("", "", "", "", "", "both", "pvalues", "pvalues", "reference",
              "pvalues|reference"),
    computed = c("scored", "scored", "scored", "scored", "ids", "scored", "pvalues", "pvalues",
                 "percentile", "rank"),
    travels = c("float32", "derived", "plain", "words", "session", "byte", "plain", "plain",
                "plain", "plain"),
    stringsAsFactors = FALSE
  )
  rownames(columns) <- columns$name
  columns
})

# The reductions: the column each one cuts, and how a row passes (`minScore`
# holds one cut per matrix).
reduction_cuts <- list(
  minScore = list(column = "score", passes = `>=`, says = "at least"),
  maxP = list(column = "pBest", passes = `<=`, says = "at most"),
  minPercentile = list(column = "percentile", passes = `>=`, says = "at least")
)

# What each need asks of the call, as messages say it.
column_needs <- c(both = "strand = \"both\"", pvalues = "pvalues = TRUE",
                  reference = "a `reference`")

# How each column travels and its type, by name: looked up for every piece
# of a task.
column_travels <- stats::setNames(output_columns$travels, output_columns$name)
column_types <- stats::setNames(output_columns$type, output_columns$name)

# The missing value of a column, and an empty vector of its type.
column_missing <- function(col) vector(column_types[[col]], 1L)[NA_integer_]
column_empty <- function(col) vector(column_types[[col]], 0L)

# The columns of `cols` (names) that travel as `how`.
travelling <- function(cols, how) cols[column_travels[cols] %in% how]

# What a call returns, decided once: `value` (NULL for the long table), the
# columns the tasks score (`columns`), the significance columns to add
# (`extras`), where those are computed, and the reductions (`reduce`, NULL
# when every row is kept and the significance columns are computed in this
# session). A parallel run computes the significance columns on the workers,
# which then keep every row. `uses_p` says whether the p-values are needed,
# for the extras themselves or for the ranks.
output_shape <- function(value, both, pvalues, has_reference, reduce, parallel, call) {
  given <- c(both = both, pvalues = pvalues, reference = has_reference)
  available <- vapply(strsplit(output_columns$needs, "|", fixed = TRUE), function(need) {
    !length(need) || any(given[need])
  }, logical(1))
  offered <- output_columns$name[available]
  significance <- output_columns$name[!output_columns$computed %in% c("scored", "ids")]
  if (!is.null(value)) {
    if (!is.character(value) || length(value) != 1 || is.na(value)) {
      abort(sprintf("`value` must be NULL or one of %s.",
                    paste0("\"", offered, "\"", collapse = ", ")), call)
    }
    if (value %in% output_columns$name && !value %in% offered) {
      needs <- strsplit(output_columns[value, "needs"], "|", fixed = TRUE)[[1]]
      abort(sprintf("`value = \"%s\"` needs %s.", value,
                    paste(column_needs[needs], collapse = " or ")), call)
    }
    check_choice(value, "value", offered, call)
  }
  available_extras <- intersect(offered, significance)
  scored <- setdiff(offered, significance)
  columns <- if (is.null(value)) scored else if (value %in% significance) "score" else value
  extras <- if (is.null(value)) available_extras else intersect(value, significance)
  if (!is.null(reduce)) {
    if (!is.null(value)) {
      abort(sprintf("`value` gives every sequence x matrix pair, and %s keeps only some rows: leave `value` out for the long table of kept rows.",
                    reduce$given[1]), call)
    }
    for (cut in names(reduction_cuts)) {
      column <- reduction_cuts[[cut]]$column
      if (is.null(reduce[[cut]]) || column %in% offered) next
      needs <- strsplit(output_columns[column, "needs"], "|", fixed = TRUE)[[1]]
      abort(sprintf("`%s` keeps the rows whose %s is %s `%s`: it needs %s.", cut, column,
                    reduction_cuts[[cut]]$says, cut, paste(column_needs[needs], collapse = " or ")),
            call)
    }
  } else if (parallel && length(extras)) {
    reduce <- list(given = character(0), keep_all = TRUE)
  }
  # The ranks are those of the percentiles with a reference, else of pBest.
  steps <- output_columns[extras, "computed"]
  uses_p <- "pvalues" %in% steps || ("rank" %in% steps && !has_reference)
  list(value = value, columns = columns, extras = extras, both = both, reduce = reduce,
       uses_p = uses_p)
}

# The reductions of a library run: NULL when none is asked for. `minScore` is
# one number, or one per matrix.
check_reductions <- function(top, maxP, minPercentile, minScore, mat_names, call) {
  given <- c(if (!is.null(top)) "`top`", if (!is.null(maxP)) "`maxP`",
             if (!is.null(minPercentile)) "`minPercentile`",
             if (!is.null(minScore)) "`minScore`")
  if (!length(given)) return(NULL)
  check_count(top, "top", call, min = 1, null_ok = TRUE,
              note = "how many matrices to keep per sequence")
  check_number(maxP, "maxP", call, min = 0, max = 1, null_ok = TRUE)
  check_number(minPercentile, "minPercentile", call, min = 0, max = 100, null_ok = TRUE)
  if (!is.null(minScore)) {
    if (!is.numeric(minScore) || anyNA(minScore)) {
      abort("`minScore` must be NULL or numbers without NA: one for all matrices, or one per matrix.",
            call)
    }
    minScore <- as.double(per_matrix(minScore, "minScore", mat_names, call))
  }
  list(given = given, top = if (!is.null(top)) as.integer(top), maxP = maxP,
       minPercentile = minPercentile, minScore = minScore)
}

# The result put together from the tasks, one way whatever ran them.
# `blocks(t)` gives task t's rows as expand_task() makes them: blocks, each
# its columns (`cols`) and where its rows are in the unreduced long table,
# either sequences `first` to `last` of matrix `k` or the row numbers `row`.
# When the tasks send every row (no reduction) the columns are filled in
# place, task by task as `blocks` gives them; else the kept rows are put in
# the order of the unreduced table, each named by its row number there, so
# that it is identical to the matching row of that table. `filled` is the
# `value` matrix already filled (the scores of shared memory), which the
# tasks' blocks complete. Returns the long table or, with `value`, the
# sequences x matrices matrix of that column (of the score, when the value is
# a significance column still to be added in this session).
assemble <- function(blocks, n_tasks, shape, sq, mat_names, filled = NULL) {
  n <- length(sq$len)
  n_mats <- length(mat_names)
  total <- n * n_mats
  sent <- c(shape$columns, if (!is.null(shape$reduce)) shape$extras)
  sent <- sent[output_columns[sent, "computed"] != "ids"]
  if (!is.null(shape$value)) {
    col <- if (shape$value %in% sent) shape$value else shape$columns
    # The identifiers need no task.
    if (!col %in% sent) {
      return(matrix(rep(sq$ids, n_mats), n, n_mats, dimnames = list(sq$ids, mat_names)))
    }
    out <- filled %||% matrix(column_missing(col), n, n_mats, dimnames = list(sq$ids, mat_names))
    for (t in seq_len(n_tasks)) {
      for (b in blocks(t)) {
        if (is.null(b$row)) out[span(b$first, b$last), b$k] <- b$cols[[col]] else
          out[b$row] <- b$cols[[col]]
      }
    }
    return(out)
  }
  if (is.null(shape$reduce) || isTRUE(shape$reduce$keep_all)) {
    cols <- fill_columns(blocks, n_tasks, sent, n, total)
    k <- rep(seq_len(n_mats), each = n)
    # Every row keeps its sequence's identifier. Made once at the end, the
    # long column is not rescanned by each garbage collection during the
    # scoring.
    cols$seqId <- rep(sq$ids, n_mats)
    row_names <- .set_row_names(total)
  } else {
    parts <- unlist(lapply(seq_len(n_tasks), blocks), recursive = FALSE)
    row <- unlist(lapply(parts, `[[`, "row"), use.names = FALSE) %||% integer(0)
    o <- order(row, method = "radix")
    row <- row[o]
    cols <- lapply(stats::setNames(nm = sent), function(col) {
      values <- unlist(lapply(parts, function(p) p$cols[[col]]), use.names = FALSE)
      if (is.null(values)) column_empty(col) else values[o]
    })
    k <- as.integer((row - 1) %/% n + 1)
    cols$seqId <- sq$ids[as.integer((row - 1) %% n + 1)]
    row_names <- as.integer(row)
  }
  out <- c(list(matrix = structure(k, levels = mat_names, class = "factor")),
           cols[intersect(output_columns$name, names(cols))])
  structure(out, class = "data.frame", row.names = row_names)
}

# The columns `cols` of every row of the long table (`n` sequences, `total`
# rows), each filled from the tasks' blocks in turn. The columns are plain
# local vectors, which R updates in place.
fill_columns <- function(blocks, n_tasks, cols, n, total) {
  out <- lapply(stats::setNames(nm = cols), function(col) rep(column_missing(col), total))
  for (t in seq_len(n_tasks)) {
    for (b in blocks(t)) {
      at <- b$row %||% ((b$k - 1) * n + span(b$first, b$last))
      for (col in cols) {
        values <- b$cols[[col]]
        if (!is.null(values)) out[[col]][at] <- values
      }
    }
  }
  out
}

# The significance columns from the scores: `out` is the long table (or its
# columns as a list), or the sequences x matrices score matrix when `value`
# names one of them. Each column is made by the step the output table names,
# and the ranks by the step of their key, the percentiles with a reference,
# else pBest. `settings` holds the window (`anchor`, `rows`); `sig` the
# distributions (`dists`, `dists_minus` for a chain's minus strand) and the
# reference scores (`ref_scores`).
add_significance <- function(out, shape, lib, sq, settings, sig) {
  wanted <- shape$extras
  if (!length(wanted)) return(out)
  n_mats <- length(lib)
  score <- if (is.matrix(out)) out else matrix(out$score, length(sq$len), n_mats)
  rank_key <- if (!is.null(sig$ref_scores)) "percentile" else "pBest"
  steps <- output_columns[wanted, "computed"]
  if ("rank" %in% steps) steps <- union(steps, output_columns[rank_key, "computed"])
  extra <- list()
  if ("pvalues" %in% steps) {
    extra <- p_columns(score, lib, sq, settings, sig, shape$both, "pFrame" %in% wanted)
  }
  if ("percentile" %in% steps) {
    extra$percentile <- score
    for (k in seq_len(n_mats)) {
      extra$percentile[, k] <- percentile_of(score[, k], sig$ref_scores[[k]])
    }
  }
  if ("rank" %in% steps) {
    key <- extra[[rank_key]]
    extra$rank <- rank_within_rows(if (rank_key == "percentile") -key else key)
  }
  if (is.matrix(out)) {
    result <- extra[[shape$value]]
    dimnames(result) <- dimnames(out)
    return(result)
  }
  for (col in wanted) out[[col]] <- as.vector(extra[[col]])
  out
}

# pFrame (when `keep_frame`) and pBest of every score, as sequences x matrices
# matrices.
p_columns <- function(score, lib, sq, settings, sig, both, keep_frame) {
  n <- nrow(score)
  n_mats <- length(lib)
  dists <- sig$dists
  p_frame <- if (keep_frame) matrix(NA_real_, n, n_mats)
  p_best <- matrix(NA_real_, n, n_mats)
  readings <- if (both) 2 else 1
  # Windows of the same rows and pinned row hold the same number of frames.
  frame_keys <- paste(vapply(lib, nrow, integer(1)), settings$rows)
  frames_of <- list()
  for (k in seq_len(n_mats)) {
    # A frame is read on either strand with the same chances; the best of the
    # `readings * W` readings misses s with chance (1 - p)^(readings * W).
    p <- p_value(dists[[k]], score[, k])
    # A Markov background reads each strand with its own chain: pFrame is
    # then the chance of a reading of either strand, half of them each.
    p_minus <- if (!is.null(sig$dists_minus)) p_value(sig$dists_minus[[k]], score[, k])
    p_plus <- p
    if (!is.null(p_minus)) p <- (p_plus + p_minus) / 2
    counted <- frames_of[[frame_keys[k]]]
    if (is.null(counted)) {
      frames <- readings * frames_searched(sq$len, nrow(lib[[k]]), settings$anchor,
                                           settings$rows[k])
      single <- !is.na(frames) & frames == 1
      counted <- list(frames = frames, single = single, all_single = all(single))
      frames_of[[frame_keys[k]]] <- counted
    }
    frames <- counted$frames
    single <- counted$single
    if (keep_frame) p_frame[, k] <- p
    # Never below one frame's chance, never above 1.
    # One frame (a pinned row) is its own best: pBest is pFrame exactly.
    if (counted$all_single) {
      p_best[, k] <- p
    } else {
      # With a chain per strand, half the readings are of each strand.
      best <- if (is.null(p_minus)) pmin(1, pmax(p, -expm1(frames * log1p(-p)))) else
        pmin(1, pmax(p, -expm1(frames / 2 * (log1p(-p_plus) + log1p(-p_minus)))))
      best[single] <- p[single]
      p_best[, k] <- best
    }
  }
  list(pFrame = p_frame, pBest = p_best)
}

# Rank of each column within its row, smallest key first, ties in column
# order; NA keys get no rank. Always an integer matrix.
rank_within_rows <- function(key) {
  if (!length(key)) return(matrix(integer(0), nrow(key), ncol(key)))
  if (ncol(key) == 1) return(matrix(ifelse(is.na(key), NA_integer_, 1L), nrow(key), 1))
  # A radix sort is stable, so ties keep column order within a row.
  o <- order(rep.int(seq_len(nrow(key)), ncol(key)), key, na.last = TRUE, method = "radix")
  ranks <- integer(length(key))
  ranks[o] <- rep.int(seq_len(ncol(key)), nrow(key))
  ranks[is.na(key)] <- NA_integer_
  matrix(ranks, nrow(key), ncol(key))
}
