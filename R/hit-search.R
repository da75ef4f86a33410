# The search of a hit scan: the chunks of text cut into tiles, the frames
# that pass a matrix's cut found window by window, both strands, and the
# tasks that carry a chunk and its matrices to the task engine (engine.R).

# The text of each strand of a chunk, as the matrices read it: the plus
# strand is the pieces as read (kept whatever the strands, for the frames
# counted there), the minus strand their reverse complement, made once per
# complement table for every matrix of the task. One shape per strand:
# `list(plus = , minus = )`, with `minus` a list by table.
strand_texts <- function(text, strands, tables) {
  list(plus = text, minus = if ("-" %in% strands) lapply(tables, minus_text, text = text))
}

# The reverse complement of a chunk's pieces by `table`, as
# reverse_complement_text() makes it: one reversing, complementing copy of
# the pieces as a set (XVector's xvcopy()), or below 64 kb, where the fixed
# cost of a Biostrings set outweighs its speed, a byte table in base R (the
# same bytes).
minus_text <- function(text, table) {
  large <- sum(nchar(text, type = "bytes")) >= 2^16
  reverse_complement_text(text, table,
                          engine = if (large && has_biostrings()) "biostrings" else "base")
}

# The tiles of the texts of one strand: each text is cut once into tiles of
# `size` frame starts, each holding `overlap` bytes more than it owns (the
# longest matrix less one), shared by every matrix. `piece` is the text a
# tile lies in, `lo` its first byte there (0-based), `own` the frame starts
# it owns. A text that fits one tile stays whole, without a copy.
cut_tiles <- function(text, size, overlap) {
  len <- nchar(text, type = "bytes")
  count <- pmax(1, ceiling((len - overlap) / size))
  piece <- rep(seq_along(text), count)
  lo <- (sequence(count) - 1) * size
  last <- sequence(count) == rep(count, count)
  own <- ifelse(last, len[piece] - lo, size)
  tiles <- text[piece]
  cut <- which(count[piece] > 1)
  if (length(cut)) {
    tiles[cut] <- substring(tiles[cut], lo[cut] + 1,
                            pmin(len[piece[cut]], lo[cut] + size + overlap))
  }
  list(text = tiles, piece = piece, lo = lo, own = own,
       bytes = pmin(len[piece] - lo, size + overlap))
}

# The tiles of cut_tiles() cut from the pieces held as a Biostrings set: the
# same strings, made from the set's bytes without the text of each piece.
set_tiles <- function(set, size, overlap) {
  len <- as.numeric(Biostrings::width(set))
  count <- pmax(1, ceiling((len - overlap) / size))
  piece <- rep(seq_along(len), count)
  lo <- (sequence(count) - 1) * size
  last <- sequence(count) == rep(count, count)
  own <- ifelse(last, len[piece] - lo, size)
  bytes <- pmin(len[piece] - lo, size + overlap)
  # Cut from the set in place: no copy of its bytes before the tiles.
  text <- as.character(Biostrings::subseq(set[piece], start = lo + 1, width = bytes),
                       use.names = FALSE)
  list(text = unname(text), piece = piece, lo = lo, own = own, bytes = bytes)
}

# The tiles of a strand's pieces, given as text or as a Biostrings set.
strand_tiles <- function(pieces, size, overlap) {
  if (is.character(pieces)) cut_tiles(pieces, size, overlap) else
    set_tiles(pieces, size, overlap)
}

# The bytes of each piece of a strand, given as text, as a Biostrings set or
# as those counts already.
piece_bytes <- function(pieces) {
  if (is.character(pieces)) return(nchar(pieces, type = "bytes"))
  if (is.numeric(pieces)) return(pieces)
  as.numeric(Biostrings::width(pieces))
}

# Every frame of the tiles that one matrix `m` scores at least `cut` (and
# above -Inf): its tile, its 0-based offset in the tile, its score and text.
# A window of frames is scanned in one native call, which gives its best
# frame, the first of the best. When that frame does not pass, no frame of
# the window does. When it passes, it is a hit, and the frames left of it
# and right of it are the next windows: whole after a tile's first hit (most
# tiles that pass hold one, and halves would only add rows), and after later
# hits each halved when it holds more than `leaf` frames (so that a run of
# hits costs rounds in its logarithm); a passing window of at most `leaf`
# frames has its frames scored one by one.
# The first windows are the tiles whole (a frame past what a tile owns is not
# its hit, but may be scanned).
search_frames <- function(m, tiles, cut, leaf = hit_leaf_frames) {
  n <- nrow(m)
  frames <- pmin(tiles$own, tiles_bytes(tiles) - n + 1)
  tile <- which(frames > 0)
  lo <- numeric(length(tile))
  hi <- frames[tile] - 1
  window <- if (length(tile) == length(tiles$text)) tiles$text else tiles$text[tile]
  found <- list()
  halving <- FALSE
  while (length(tile)) {
    best <- score_sequence(m, window, 0L, 0, blank_ids(length(window)))
    score <- best$score
    # Most windows hold no hit: the rest of the round works on the few that
    # pass, so that it allocates in proportion to the hits, not the tiles.
    pass <- which(score >= cut & score > -Inf)
    if (!length(pass)) break
    tile <- tile[pass]
    lo <- lo[pass]
    hi <- hi[pass]
    score <- score[pass]
    at <- lo + best$index[pass] - 1
    frame <- best$seq[pass]
    rm(best)
    # A passing window of a few frames has each of its frames scored alone in
    # the next round, as a window of one frame, in the same native call as
    # the other windows (a call costs far more than its rows).
    small <- hi - lo < leaf & hi > lo
    leaves <- NULL
    if (any(small)) {
      leaves <- leaf_windows(tile[small], lo[small], hi[small])
      keep <- which(!small)
      tile <- tile[keep]
      lo <- lo[keep]
      hi <- hi[keep]
      score <- score[keep]
      at <- at[keep]
      frame <- frame[keep]
    }
    hit <- at <= hi
    if (any(hit)) {
      found[[length(found) + 1L]] <- list(tile = tile[hit], offset = at[hit],
                                          score = score[hit], frame = frame[hit])
    }
    left <- at > lo
    right <- at < hi
    tile <- c(tile[left], tile[right])
    new_lo <- c(lo[left], at[right] + 1)
    hi <- c(pmin(at[left] - 1, hi[left]), hi[right])
    lo <- new_lo
    halve <- halving & hi - lo >= leaf
    halving <- TRUE
    mid <- lo[halve] + (hi[halve] - lo[halve]) %/% 2
    tile <- c(tile, tile[halve])
    lo <- c(lo, mid + 1)
    hi <- c(replace(hi, halve, mid), hi[halve])
    if (!is.null(leaves)) {
      tile <- c(tile, leaves$tile)
      lo <- c(lo, leaves$lo)
      hi <- c(hi, leaves$lo)
    }
    window <- substring(tiles$text[tile], lo + 1, hi + n)
  }
  no_frame <- list(tile = integer(0), offset = numeric(0), score = numeric(0),
                   frame = character(0))
  lapply(stats::setNames(nm = names(no_frame)), function(col) {
    unlist(lapply(found, `[[`, col), use.names = FALSE) %||% no_frame[[col]]
  })
}

# Identifiers for `count` rows of a native call whose identifiers are not
# read: a deferred conversion of 1..count, which the routine hands back as
# the column without expanding it (a vector of blanks costs 8 bytes a row).
blank_ids <- function(count) as.character(seq_len(count))

# The bytes of each tile, counted once when the tiles are cut.
tiles_bytes <- function(tiles) tiles$bytes %||% nchar(tiles$text, type = "bytes")

# The most matrices of a task for which the minus strand is searched with
# turned matrices (bench/hits.R: one matrix over 2 kb regions 1.3x faster
# with them, 20 matrices over a genome 10% slower).
turned_matrices_max <- 2L

# The matrix `m` turned for the minus strand: row i of the turned matrix is
# row n + 1 - i of `m`, and a column of `m` scoring letter x becomes a column
# for every byte that `table` complements to x. Scanned over the plus text,
# it gives each footprint the weights that `m` gives the footprint's reverse
# complement, added in the other order: the same score up to rounding, within
# turned_slack(). NULL where that bound is not finite (the weights could
# overflow single precision), so that the minus text is scanned instead.
turned_matrix <- function(m, table) {
  slack <- turned_slack(m)
  if (!is.finite(slack)) return(NULL)
  turned <- complement_columns(m[rev(seq_len(nrow(m))), , drop = FALSE], table)
  attr(turned, "slack") <- slack
  turned
}

# A bound on how far two orders of adding a frame's weights can differ. A
# frame adds, per row, the columns of one letter: at most `k` additions in
# all, no partial sum beyond `total`, the sum over the rows of the largest
# absolute finite weight a letter adds there. Each addition rounds (through
# double) to single precision, off by less than 2^-23 of its result: one
# order is within k 2^-23 total of the exact sum, two orders twice that
# apart (with a percent to spare). Infinite and NaN weights give the same
# infinite or NaN score in any order, provided the finite ones cannot
# overflow single precision.
turned_slack <- function(m) {
  letter <- label_letters(colnames(m))
  w <- abs(m)
  w[!is.finite(w)] <- 0
  by_letter <- rowsum(t(w), letter)
  per_letter <- rowsum(rep(1, length(letter)), letter)
  total <- sum(apply(by_letter, 2, max))
  k <- nrow(m) * max(per_letter)
  if (total > 1e30) return(Inf)
  2.02 * k * 2^-23 * total + 1e-30
}

# The minus-strand frames of the plus tiles that `m` scores at least `cut`
# (and above -Inf), found with the turned matrix: every footprint whose
# turned score is within the slack of the cut is a candidate, and each
# candidate's reverse complement is scored with `m` itself, exactly as the
# minus text would score it. Gives its piece, the 0-based footprint start on
# the plus strand, the exact score and the frame as the minus strand reads it.
turned_search <- function(m, turned, tiles, cut, table) {
  got <- search_frames(turned, tiles, cut - attr(turned, "slack"))
  piece <- tiles$piece[got$tile]
  offset <- tiles$lo[got$tile] + got$offset
  if (!length(piece)) {
    return(list(piece = integer(0), offset = numeric(0), score = numeric(0),
                frame = character(0)))
  }
  minus <- reverse_complement_text(got$frame, table, engine = "base")
  exact <- score_sequence(m, minus, 0L, 0, blank_ids(length(minus)))
  list(piece = piece, offset = offset, score = exact$score, frame = exact$seq)
}

# Frames a passing window may hold before they are scored one by one.
hit_leaf_frames <- 8L

# The frames lo..hi of windows of the tiles, each a window of its own: its
# tile and its offset there.
leaf_windows <- function(tile, lo, hi) {
  size <- hi - lo + 1
  list(tile = rep(tile, size), lo = rep(lo, size) + sequence(size) - 1)
}

# Every frame of the texts scored one by one (each frame its own one-frame
# sequence), in blocks that bound the memory of the cut frames: its text, its
# 0-based offset there, its score and text.
every_frame <- function(m, text, block = 2^16) {
  n <- nrow(m)
  size <- pmax(0, nchar(text, type = "bytes") - n + 1)
  piece <- rep(seq_along(text), size)
  offset <- sequence(size) - 1
  score <- numeric(length(offset))
  frame <- character(length(offset))
  for (from in seq_len(ceiling(length(offset) / block)) * block - block + 1) {
    at <- seq.int(from, min(length(offset), from + block - 1))
    frame[at] <- substring(text[piece[at]], offset[at] + 1, offset[at] + n)
    score[at] <- score_sequence(m, frame[at], 0L, 0, blank_ids(length(at)))$score
  }
  list(piece = piece, offset = offset, score = score, frame = frame)
}

# --- tasks -----------------------------------------------------------------------

# The tasks of a scan, a chunk against a block of matrices each, chunks
# varying fastest. A task carries its chunk (the text itself for sequences
# in memory; where to read it for a FASTA file or a BSgenome) and is named by
# its matrices and the coordinates of its chunk.
hit_tasks <- function(source, pieces, lib, run, n_chunks, block_of, fingerprint) {
  if (!n_chunks) return(list())
  grid <- expand.grid(chunk = seq_len(n_chunks), block = unique(block_of))
  lapply(seq_len(nrow(grid)), function(t) {
    chunk_pieces <- pieces[pieces$chunk == grid$chunk[t], , drop = FALSE]
    k <- which(block_of == grid$block[t])
    task <- list(source = source_for_chunk(source, chunk_pieces, lazy = !fingerprint),
                 pieces = chunk_pieces,
                 mats = lib[k], index = k, cuts = run$cuts[k],
                 search_cuts = run$search_cuts[k], tiles = run$tiles[k],
                 strands = run$strands, tables = run$tables, table_of = run$table_of[k],
                 chunk = grid$chunk[t], n_chunks = n_chunks)
    task$label <- sprintf("%s on chunk %d of %d (%s)", matrices_label(k, names(lib)),
                          task$chunk, n_chunks, chunk_label(source, chunk_pieces))
    if (fingerprint) {
      # The process that read the source (by which a worker tells its own
      # FASTA handles apart) is not part of what a task is: a result that
      # the jobs of a killed session saved is this task's.
      held <- task
      held$source$session <- NULL
      task$fingerprint <- rlang::hash(held)
    }
    task
  })
}

matrices_label <- function(k, mat_names) {
  if (length(k) == 1) return(matrix_label(k, mat_names[k]))
  sprintf("matrices %d to %d (\"%s\" to \"%s\")", k[1], k[length(k)],
          show_text(mat_names[k[1]]), show_text(mat_names[k[length(k)]]))
}

# The bases a chunk owns, as sequence:start-end (the first and last of a
# chunk of many sequences).
chunk_label <- function(source, pieces) {
  n <- nrow(pieces)
  # Only the first and last pieces are named: a chunk of short regions holds
  # thousands.
  shown <- unique(c(1L, n))
  start <- source$regions$offset[pieces$region[shown]] + pieces$from[shown] + 1
  end <- start + pieces$own[shown] - 1
  where <- sprintf("%s:%s-%s",
                   show_text(source$seqnames[source$regions$seq[pieces$region[shown]]]),
                   format_count(start), format_count(end))
  if (n <= 2) return(paste(where, collapse = ", "))
  sprintf("%s to %s, %d pieces", where[1], where[2], n)
}

# Runs the tasks of a scan: in this session chunk by chunk (each read once,
# for all matrices), or on a BiocParallel backend. Gives the task results as
# a function of the task number.
run_hit_tasks <- function(tasks, BPPARAM, BPREDO, progress, call, on_result = NULL) {
  run_tasks(tasks, run_hit_task, BPPARAM, BPREDO, call, progress = progress,
            on_result = on_result)
}

# A task's work, wherever it runs: the hits of its chunk.
run_hit_task <- function(task) {
  score_hit_task(task)
}

# One chunk against the task's matrices: for each matrix, the frames that
# pass (region, 0-based offset in the region, strand, score and text), with
# an exact qValue the scores of every other frame, and the frames left out
# for touching a lowercase letter (`masked`, under maskLowercase). Each
# strand's text is made and cut into tiles once, for every matrix.
score_hit_task <- function(task) {
  if (identical(task$source$kind, "fasta") && task$source$session != Sys.getpid()) {
    on.exit(close_fastas())
  }
  used <- sort(unique(task$table_of))
  # With few matrices the minus strand is searched over the plus text with
  # each matrix turned (see turned_search()), and no reverse complement of
  # the chunk is made unless a matrix scores every frame or its turned scores
  # cannot be bounded. With more, the reverse complement, made once for all,
  # costs less than the candidates each turned search rescores.
  use_turned <- "-" %in% task$strands && length(task$mats) <= turned_matrices_max
  turned <- lapply(seq_along(task$mats), function(j) {
    if (!use_turned || task$search_cuts[j] == -Inf) return(NULL)
    scan_matrix <- if (identical(task$source$case, "mask")) {
      mask_lowercase_columns(task$mats[[j]])
    } else task$mats[[j]]
    turned_matrix(scan_matrix, task$tables[[task$table_of[j]]])
  })
  needs_minus <- "-" %in% task$strands && any(vapply(turned, is.null, logical(1)))
  # The text of the pieces themselves is needed only where every frame is
  # scored or lowercase letters are counted: elsewhere the strands may come
  # as Biostrings sets, cut into tiles directly.
  every <- any(task$search_cuts == -Inf)
  texts <- chunk_strands(task$source, task$pieces,
                         if (needs_minus) task$strands else "+", task$tables[used],
                         as_sets = !every && !identical(task$source$case, "mask"))
  marks <- if (is.character(texts$plus)) Encoding(texts$plus) else "unknown"
  if (any(marks != "unknown")) {
    Encoding(texts$plus) <- "bytes"
    texts$minus <- lapply(texts$minus, `Encoding<-`, "bytes")
  }
  overlap <- max(vapply(task$mats, nrow, integer(1))) - 1
  size <- min(task$tiles)
  if (isTRUE(texts$minus_of_plus)) {
    # One set at a time: the plus strand's tiles, then its reverse complement,
    # the plus set dropped before the minus strand's tiles are cut. The
    # strings and sets of a chunk are what R's heap holds beyond its base;
    # the fewer at once, the less it grows.
    plus <- strand_tiles(texts$plus, size, overlap)
    minus_set <- reverse_complement_set(texts$plus)
    bytes <- piece_bytes(texts$plus)
    texts$plus <- NULL
    minus <- strand_tiles(minus_set, size, overlap)
    rm(minus_set)
    tiled <- list(plus = plus, minus = rep(list(minus), length(used)))
    texts <- list(plus = bytes, minus = rep(list(bytes), length(used)))
  } else {
    tiled <- list(plus = strand_tiles(texts$plus, size, overlap),
                  minus = lapply(texts$minus, strand_tiles, size, overlap))
    # Sets are not read again once cut: only the bytes of their pieces are.
    if (!is.character(texts$plus)) {
      texts <- list(plus = piece_bytes(texts$plus), minus = lapply(texts$minus, piece_bytes))
    }
  }
  lapply(seq_along(task$mats), function(j) {
    tryCatch(scan_chunk(task, j, texts, tiled, match(task$table_of[j], used), marks,
                        turned[[j]]),
             error = function(e) {
               abort(sprintf("Scanning %s on chunk %d of %d failed: %s",
                             matrix_label(task$index[j], names(task$mats)[j]), task$chunk,
                             task$n_chunks, conditionMessage(e)),
                     class = "qorvan_task_error", parent = e)
             })
  })
}

scan_chunk <- function(task, j, texts, tiled, table, marks, turned = NULL) {
  m <- task$mats[[j]]
  n <- nrow(m)
  pieces <- task$pieces
  mask <- identical(task$source$case, "mask")
  scan_matrix <- if (mask) mask_lowercase_columns(m) else m
  cut <- task$search_cuts[j]
  parts <- lapply(task$strands, function(s) {
    if (s == "-" && !is.null(turned)) {
      got <- turned_search(scan_matrix, turned, tiled$plus, cut,
                           task$tables[[task$table_of[j]]])
      owned <- got$offset < pieces$own[got$piece]
      # Candidates below the cut are not frames known to the qValue: the
      # search of the other path never returns them.
      is_hit <- owned & got$score >= task$cuts[j] & got$score > -Inf
      frame <- got$frame[is_hit]
      if (length(frame) && any(marks != "unknown")) Encoding(frame) <- marks[got$piece[is_hit]]
      return(list(region = pieces$region[got$piece[is_hit]],
                  offset = pieces$from[got$piece[is_hit]] + got$offset[is_hit],
                  strand = rep(s, sum(is_hit)), score = got$score[is_hit], frame = frame,
                  others = numeric(0), others_strand = character(0)))
    }
    text <- if (s == "+") texts$plus else texts$minus[[table]]
    if (cut == -Inf) {
      got <- every_frame(scan_matrix, text)
      left_out <- if (mask) touches_lowercase(got$frame) else logical(length(got$frame))
    } else {
      tiles <- if (s == "+") tiled$plus else tiled$minus[[table]]
      got <- search_frames(scan_matrix, tiles, cut)
      got$piece <- tiles$piece[got$tile]
      got$offset <- tiles$lo[got$tile] + got$offset
      left_out <- logical(length(got$frame))
    }
    # Offsets on the minus strand are taken back to the plus-strand footprint.
    if (s == "-") got$offset <- piece_bytes(text)[got$piece] - got$offset - n
    # A piece keeps the frames that start in its own part.
    owned <- got$offset < pieces$own[got$piece]
    is_hit <- owned & got$score >= task$cuts[j] & got$score > -Inf
    frame <- got$frame[is_hit]
    if (length(frame) && any(marks != "unknown")) Encoding(frame) <- marks[got$piece[is_hit]]
    list(region = pieces$region[got$piece[is_hit]],
         offset = pieces$from[got$piece[is_hit]] + got$offset[is_hit],
         strand = rep(s, sum(is_hit)), score = got$score[is_hit], frame = frame,
         others = got$score[owned & !is_hit & !left_out],
         others_strand = rep(s, sum(owned & !is_hit & !left_out)))
  })
  out <- lapply(stats::setNames(nm = names(parts[[1]])), function(col) {
    unlist(lapply(parts, `[[`, col), use.names = FALSE) %||% parts[[1]][[col]]
  })
  out$masked <- if (mask) {
    length(task$strands) * sum(lowercase_frames(texts$plus, pieces$own, n))
  } else 0
  out$k <- task$index[j]
  out
}
