# The windows of variant alleles and their scoring: which frames of an allele
# overlap its changed bases, and one native call per matrix that searches
# exactly those frames on both strands.
#
# A variant is trimmed first (trim_alleles()): the bases REF and ALT share
# at their ends are taken off, the shared last bases first, then the shared
# first bases (so a VCF indel's padding base goes, and a left-aligned indel
# stays where it is). What is left is the change: `c` bases on each allele
# (the REF's trimmed bases on the REF allele, the ALT's on the ALT allele),
# possibly none, at a junction: the REF allele of an insertion, the ALT
# allele of a deletion.
#
# Each allele is held as a window of the genome with up to `F` bases of
# flank on each side of the change (`fl` and `fr`, fewer at a sequence end),
# F being the longest matrix less one row. For a matrix of n rows the frames
# that overlap the change (that hold a changed base or, at a junction, the
# bases on both sides of it) are exactly the frames of the window cut down to
# min(n - 1, fl) bases on the left and min(n - 1, fr) on the right, searched
# with anchor 0: call it P, of w bases. One text serves each group of
# matrices of one length (and one complement table): P alone for the plus
# strand, its reverse complement M for the minus strand, and for both strands
# P, a separator byte and M, read by the matrix with a column of -Inf for the
# separator. A frame that touches the separator scores -Inf and never wins,
# so the one call searches P's frames and then M's, in that order: ties keep
# the plus strand and, among minus-strand frames, the one that comes first
# reading the minus strand, as scoreMatrices() keeps them.

# The bases shared at the ends of REF and ALT taken off (case ignored): the
# start of the change, and each allele's changed bases.
trim_alleles <- function(position, ref, alt) {
  r <- upper_case(ref)
  a <- upper_case(alt)
  lr <- nchar(r, type = "bytes")
  la <- nchar(a, type = "bytes")
  suffix <- integer(length(r))
  active <- which(lr > 0 & la > 0)
  while (length(active)) {
    same <- substr(r[active], lr[active] - suffix[active], lr[active] - suffix[active]) ==
      substr(a[active], la[active] - suffix[active], la[active] - suffix[active])
    active <- active[same]
    suffix[active] <- suffix[active] + 1L
    active <- active[lr[active] - suffix[active] > 0 & la[active] - suffix[active] > 0]
  }
  prefix <- integer(length(r))
  active <- which(lr - suffix > 0 & la - suffix > 0)
  while (length(active)) {
    same <- substr(r[active], prefix[active] + 1, prefix[active] + 1) ==
      substr(a[active], prefix[active] + 1, prefix[active] + 1)
    active <- active[same]
    prefix[active] <- prefix[active] + 1L
    active <- active[lr[active] - suffix[active] - prefix[active] > 0 &
                       la[active] - suffix[active] - prefix[active] > 0]
  }
  list(start = position + prefix, ref_length = lr - suffix - prefix,
       alt = substr(alt, prefix + 1, la - suffix), alt_length = la - suffix - prefix)
}

# The alleles of checked variants `v` (check_variants()) with their windows,
# read from the genome `source` (hit_source()) with `flank` bases on either
# side of each change: the genome's REF letters of each row, and a table of
# distinct alleles (`text`, `fl`, `c`, `fr`, `wstart` the genome position of
# the window's first base) that each row's REF (`ref_allele`) and ALT
# (`alt_allele`) point into. Duplicated variants and the ALTs of one record
# share their REF allele.
variant_alleles <- function(v, source, flank, fold) {
  trimmed <- trim_alleles(v$position, v$ref, v$alt)
  s <- trimmed$start
  lref <- trimmed$ref_length
  len <- source$seqlengths[v$seq]
  ref_len <- nchar(v$ref, type = "bytes")
  wstart <- pmax(1, s - flank)
  wend <- pmin(len, s + lref - 1 + flank)
  # One read per distinct REF allele, covering its window and its REF.
  ref_key <- site_key(v$seq, s, lref, s - v$position, ref_len)
  first <- which(!duplicated(ref_key))
  rstart <- pmin(v$position, wstart)[first]
  rend <- pmax(v$position + ref_len - 1, wend)[first]
  read <- read_windows(source, v$seq[first], rstart, rend - rstart + 1)
  if (fold) read <- fold_lowercase(read)
  at <- match(ref_key, ref_key[first])
  read <- read[at]
  rstart <- rstart[at]
  genome_ref <- substring(read, v$position - rstart + 1, v$position + ref_len - rstart)
  window <- substring(read, wstart - rstart + 1, wend - rstart + 1)
  fl <- s - wstart
  fr <- wend - (s + lref - 1)
  alt_bases <- if (fold) upper_case(trimmed$alt) else trimmed$alt
  alt_text <- paste0(substr(window, 1, fl), alt_bases,
                     substring(window, fl + lref + 1, nchar(window, type = "bytes")))
  # Distinct alleles: a REF allele by its window, an ALT by its window and
  # bases.
  ref_id <- site_key(v$seq, s, lref)
  alt_id <- complex(real = match(ref_id, ref_id), imaginary = match(alt_bases, alt_bases))
  ref_first <- which(!duplicated(ref_id))
  alt_first <- which(!duplicated(alt_id))
  alleles <- list(text = c(window[ref_first], alt_text[alt_first]),
                  fl = c(fl[ref_first], fl[alt_first]),
                  c = c(lref[ref_first], trimmed$alt_length[alt_first]),
                  fr = c(fr[ref_first], fr[alt_first]),
                  wstart = c(wstart[ref_first], wstart[alt_first]))
  list(genome_ref = genome_ref, alleles = alleles,
       ref_allele = match(ref_id, ref_id[ref_first]),
       alt_allele = length(ref_first) + match(alt_id, alt_id[alt_first]),
       start = s)
}

# A key per row of a sequence number, a position and up to three small whole
# numbers, for duplicated() and match(): equal rows, equal keys. Two exact
# doubles a row (a complex number) where the numbers fit, else text.
site_key <- function(seq, start, ...) {
  small <- list(...)
  fits <- length(small) <= 3 && max(seq, 0) <= 2^20 && max(start, 0) < 2^32 &&
    all(vapply(small, function(x) all(x >= 0 & x < 2^16 & x == trunc(x)), logical(1)))
  if (!fits) return(do.call(paste, c(list(seq, start), small)))
  low <- 0
  for (x in small) low <- low * 2^16 + x
  complex(real = (seq - 1) * 2^32 + start, imaginary = low)
}

# The genome's letters of `width` bases from `start` (1-based) of sequences
# `seq` of a hit source, as findHits() reads them.
read_windows <- function(source, seq, start, width) {
  if (!length(seq)) return(character(0))
  if (source$kind == "text") {
    # Only a sequence marked UTF-8 or latin1 is cut as bytes: marking a
    # whole chromosome as bytes copies it, once for each window.
    marked <- Encoding(source$text) != "unknown"
    text <- source$text
    if (any(marked)) Encoding(text[marked]) <- "bytes"
    out <- substring(text[seq], start, start + width - 1)
    if (any(marked)) Encoding(out) <- Encoding(source$text)[seq]
    return(unname(out))
  }
  source$regions <- data.frame(seq = seq, offset = start - 1, length = width)
  pieces <- data.frame(region = seq_along(seq), from = 0, read = width)
  if (source$kind == "fasta") on.exit(close_fastas(), add = TRUE)
  read_piece_text(source, pieces)
}

# The groups of a library that one text serves: the matrices of one length
# and one complement table (`table` 0 where the minus strand is not read).
variant_groups <- function(lib, strand) {
  rows <- vapply(lib, nrow, integer(1))
  table_of <- if (strand == "+") rep(0L, length(lib)) else complement_tables(lib)$table_of
  key <- paste(rows, table_of)
  first <- which(!duplicated(key))
  lapply(first, function(f) {
    list(n = rows[f], table = table_of[f], mats = which(key == key[f]))
  })
}

# The control bytes that are no matrix's letter and in none of `texts`.
free_bytes <- function(lib, texts) {
  used <- unique(unlist(lapply(lib, function(m) label_letters(colnames(m))), use.names = FALSE))
  # Few texts, if any, hold a control byte: only those are read byte by byte.
  texts <- texts[grepl("[\001-\037\177]", texts, perl = TRUE, useBytes = TRUE)]
  Encoding(texts) <- "bytes"
  present <- unique(charToRaw(paste(texts, collapse = "")))
  codes <- as.raw(c(1:31, 127))
  bytes <- vapply(codes, rawToChar, character(1))
  bytes[!bytes %in% used & !codes %in% present]
}

# The separator of the two strands: the first free byte.
separator_byte <- function(free, call) {
  if (!length(free)) {
    abort("The variants' windows hold every control byte, one of which must stay free to part the two strands: score the strands one at a time (strand = \"+\", then \"-\").",
          call)
  }
  free[1]
}

# The byte that stands for either allele in a bound window (bound_pairs()):
# a free byte other than the separator, one that every complement table
# leaves as it is. NULL where there is none, and then every allele is scored
# exactly.
wildcard_byte <- function(free, separator, tables) {
  for (byte in setdiff(free, separator)) {
    code <- as.integer(charToRaw(byte)) + 1L
    kept <- vapply(tables, function(tb) as.integer(tb[code]) + 1L == code, logical(1))
    if (all(kept)) return(byte)
  }
  NULL
}

# Where each allele's frames are in its window for matrices of `n` rows: the
# plus-strand length `w` of the part searched, the bases cut off the
# window's left (`cut`) and whether the allele has a frame to search.
allele_geometry <- function(alleles, n) {
  f_l <- pmin(n - 1, alleles$fl)
  f_r <- pmin(n - 1, alleles$fr)
  w <- f_l + alleles$c + f_r
  list(w = w, cut = alleles$fl - f_l,
       has_frame = w >= n & (alleles$c > 0 | (f_l >= 1 & f_r >= 1)))
}

# The text searched for alleles `at` (each with a frame; see the head of this
# file). `minus` is the reverse complement of every allele's whole window
# through the group's table, made once per table: the minus strand of P is
# the matching part of it.
allele_texts <- function(alleles, geom, at, strand, minus, separator) {
  from <- geom$cut[at] + 1
  to <- geom$cut[at] + geom$w[at]
  if (strand != "+") {
    len <- alleles$fl[at] + alleles$c[at] + alleles$fr[at]
    minus_text <- substring(minus[at], len - to + 1, len - from + 1)
  }
  switch(strand,
    "+" = substring(alleles$text[at], from, to),
    "-" = minus_text,
    both = paste0(substring(alleles$text[at], from, to), separator, minus_text))
}

# The pairs of alleles that one window bounds. Where REF and ALT have windows
# of one shape (an SNV, or an MNV: the same flanks and as many changed bases)
# they differ only in the changed bases; the bound window is the REF window
# with those bases replaced by `wildcard`, read by a matrix that gives the
# wildcard, at each row, the largest weight of the row (and no less than 0,
# what a letter without a column adds). Adding a weight no smaller never
# lowers a single-precision sum, whatever the rounding, so each frame of the
# bound window scores at least as much as that frame on either allele, and
# the window's best at least either allele's best: a pair whose bound is
# below a matrix's floor has no allele that passes. Gives the distinct
# pairs (`ref`, `alt`), their bound windows as alleles, and which rows of
# the task they cover; NULL where every pair is kept, or there is no
# wildcard.
bound_pairs <- function(task) {
  alleles <- task$alleles
  if (task$keep_all || is.null(task$wildcard)) return(NULL)
  r <- task$ref_allele
  a <- task$alt_allele
  same <- alleles$fl[r] == alleles$fl[a] & alleles$c[r] == alleles$c[a] &
    alleles$fr[r] == alleles$fr[a]
  if (!any(same)) return(NULL)
  key <- paste(r, a)
  first <- which(same & !duplicated(key))
  pr <- r[first]
  text <- alleles$text[pr]
  Encoding(text) <- "bytes"
  fl <- alleles$fl[pr]
  ch <- alleles$c[pr]
  bound <- paste0(substr(text, 1, fl), strrep(task$wildcard, ch),
                  substring(text, fl + ch + 1, nchar(text, type = "bytes")))
  list(ref = pr, alt = a[first], covered = same,
       alleles = list(text = bound, fl = fl, c = ch, fr = alleles$fr[pr]))
}

# The matrix that reads a bound window (see bound_pairs()), or NULL for a
# matrix in which some byte has several columns: each of its letters adds
# several weights, which one weight does not bound rounding for rounding.
bound_matrix <- function(m, wildcard, separator) {
  letters <- label_letters(colnames(m))
  letters <- letters[nzchar(letters)]
  if (anyDuplicated(letters)) return(NULL)
  top <- apply(cbind(m, 0), 1, function(row) max(row, na.rm = TRUE))
  out <- cbind(m, top, if (!separator %in% letters) -Inf)
  colnames(out)[ncol(m) + 1] <- wildcard
  if (ncol(out) > ncol(m) + 1) colnames(out)[ncol(out)] <- separator
  out
}

# Bound windows per block: most pairs' bounds are below the floor, and a
# native call costs far more per text than per frame, so the bound windows
# are first searched `bound_block_size` at a time, joined by the separator
# (a frame that touches it scores -Inf or NaN, and never wins): a block
# whose best is below the floor has no window that reaches it.
bound_block_size <- 16L

bound_blocks <- function(text, separator, size = bound_block_size) {
  block <- (seq_along(text) - 1L) %/% size + 1L
  pad <- (-length(text)) %% size
  cells <- matrix(c(text, rep("", pad)), nrow = size)
  list(text = do.call(paste, c(lapply(seq_len(size), function(j) cells[j, ]), sep = separator)),
       of = block)
}

# The bound windows (by position in `text`) whose best reaches `floor`:
# the blocks' bests first, then the windows of the blocks that reach it.
open_bounds <- function(bm, text, blocks, floor) {
  top <- score_sequence(bm, blocks$text, 0L, 0, character(length(blocks$text)))$score
  members <- which(blocks$of %in% which(top >= floor & top > -Inf))
  if (!length(members)) return(integer(0))
  b <- score_sequence(bm, text[members], 0L, 0, character(length(members)))$score
  members[b >= floor & b > -Inf]
}

# One task: a chunk of variant rows against every matrix. Returns, for the
# pairs kept, the row (`row`, within the chunk), the matrix (`k`) and each
# allele's best frame: score, strand, start, frame and pBest. Unless every
# pair is kept, the pairs that a bound window covers (bound_pairs()) are
# scored through it first, and their alleles exactly only where the bound
# reaches the matrix's floor. Only the kept pairs' frames are decoded
# (allele_frames()).
variant_task <- function(task) {
  alleles <- task$alleles
  n_alleles <- length(alleles$text)
  ref_a <- task$ref_allele
  alt_a <- task$alt_allele
  both <- task$strand == "both"
  kept <- list()
  bound <- bound_pairs(task)
  # The alleles scored exactly for every matrix: those of the rows no bound
  # window covers.
  always <- if (is.null(bound)) seq_len(n_alleles) else
    sort(unique(c(ref_a[!bound$covered], alt_a[!bound$covered])))
  # Each allele's whole window reverse-complemented once per table.
  minus <- lapply(task$tables, function(table) reverse_complement_text(alleles$text, table, engine = "base"))
  bound_minus <- if (!is.null(bound)) {
    lapply(task$tables, function(table) {
      reverse_complement_text(bound$alleles$text, table, engine = "base")
    })
  }
  for (g in task$groups) {
    geom <- allele_geometry(alleles, g$n)
    texts_of <- function(at) {
      allele_texts(alleles, geom, at, task$strand, if (g$table > 0) minus[[g$table]],
                   task$separator)
    }
    fixed <- always[geom$has_frame[always]]
    fixed_text <- texts_of(fixed)
    if (!is.null(bound)) {
      bound_geom <- allele_geometry(bound$alleles, g$n)
      bound_has <- which(bound_geom$has_frame)
      bound_text <- allele_texts(bound$alleles, bound_geom, bound_has, task$strand,
                                 if (g$table > 0) bound_minus[[g$table]], task$separator)
      blocks <- bound_blocks(bound_text, task$separator)
    }
    for (k in g$mats) {
      m <- task$lib[[k]]
      if (both) {
        m <- cbind(m, -Inf)
        colnames(m)[ncol(m)] <- task$separator
      }
      score <- rep(NA_real_, n_alleles)
      index <- rep(NA_integer_, n_alleles)
      frame <- rep(NA_character_, n_alleles)
      scored <- logical(n_alleles)
      done <- integer(0)
      score_alleles <- function(at) {
        if (!length(at)) return(invisible())
        res <- score_sequence(m, if (identical(at, fixed)) fixed_text else texts_of(at), 0L, 0,
                              character(length(at)))
        score[at] <<- res$score
        index[at] <<- res$index
        frame[at] <<- res$seq
        scored[at] <<- TRUE
        done <<- c(done, at)
      }
      score_alleles(fixed)
      if (!is.null(bound)) {
        bm <- if (length(bound_has)) bound_matrix(m, task$wildcard, task$separator)
        open <- if (is.null(bm)) seq_along(bound$ref) else {
          bound_has[open_bounds(bm, bound_text, blocks, task$floor[k])]
        }
        need <- unique(c(bound$ref[open], bound$alt[open]))
        score_alleles(need[!scored[need] & geom$has_frame[need]])
      }
      # Only a score at or above the matrix's floor can pass (floors_of()):
      # the p-values are computed for those, then for the kept pairs.
      candidate <- done[score[done] >= task$floor[k] & score[done] > -Inf]
      passes <- logical(n_alleles)
      if (length(candidate)) {
        passes[candidate] <- if (task$cut$by == "score") TRUE else
          allele_p(score, candidate, geom$w, task, k, both) <= task$cut$value[k]
      }
      rows <- if (task$keep_all) seq_along(ref_a) else which(passes[ref_a] | passes[alt_a])
      if (!length(rows)) next
      r <- ref_a[rows]
      a <- alt_a[rows]
      used <- unique(c(r, a))
      p <- rep(NA_real_, n_alleles)
      p[used] <- allele_p(score, used, geom$w, task, k, both)
      res <- list(index = index, score = score, seq = frame)
      slot <- seq_len(n_alleles)
      slot[!scored] <- NA_integer_
      ref_best <- allele_frames(res, slot[r], geom, alleles, r, g$n, task$strand)
      alt_best <- allele_frames(res, slot[a], geom, alleles, a, g$n, task$strand)
      kept[[length(kept) + 1L]] <- list(
        row = rows, k = rep.int(k, length(rows)),
        refScore = score[r], altScore = score[a],
        refStrand = ref_best$strand, altStrand = alt_best$strand,
        refStart = ref_best$start, altStart = alt_best$start,
        refFrame = ref_best$frame, altFrame = alt_best$frame,
        pRef = p[r], pAlt = p[a], refPass = passes[r], altPass = passes[a])
    }
  }
  gather_columns(kept, variant_task_columns)
}

# pBest of the alleles `at` for matrix `k`, by scoreMatrices()' rule over
# the frames each searches (p_columns(), with the plus-strand window length
# of each allele as its sequence length and anchor 0).
allele_p <- function(score, at, w, task, k, both) {
  p_columns(matrix(score[at], ncol = 1), task$lib[k], list(len = w[at]),
            list(anchor = 0L, rows = NA_integer_),
            list(dists = task$dists[k],
                 dists_minus = if (!is.null(task$dists_minus)) task$dists_minus[k]),
            both, FALSE)$pBest[, 1]
}

# The lowest score that can pass each matrix's cut: `minScore`, or under
# `maxP` the lowest score whose pFrame is at most maxP (on either strand's
# chain), since pBest is never below pFrame. Inf where none can.
floors_of <- function(cut, dists, dists_minus) {
  if (cut$by == "score") return(cut$value)
  vapply(seq_along(dists), function(k) {
    floor <- score_threshold(dists[[k]], cut$value[k])
    if (!is.null(dists_minus)) floor <- min(floor, score_threshold(dists_minus[[k]], cut$value[k]))
    if (is.na(floor)) Inf else floor
  }, numeric(1))
}

# The columns of a task's result, each with an empty vector of its type.
variant_task_columns <- list(row = integer(0), k = integer(0), refScore = numeric(0),
                             altScore = numeric(0), refStrand = character(0),
                             altStrand = character(0), refStart = numeric(0),
                             altStart = numeric(0), refFrame = character(0),
                             altFrame = character(0), pRef = numeric(0), pAlt = numeric(0),
                             refPass = logical(0), altPass = logical(0))

gather_columns <- function(parts, columns) {
  lapply(stats::setNames(nm = names(columns)), function(col) {
    c(columns[[col]], unlist(lapply(parts, `[[`, col), use.names = FALSE))
  })
}

# The best frames of alleles `al` from the native call `res` on the group's
# texts (`at` their rows in it, NA without a frame): strand, start (the
# genome position, on the allele, of the frame's leftmost base) and the frame
# as its strand reads it. An allele without a frame gets NA; one whose frames
# all score -Inf no strand or start, and the frame "".
allele_frames <- function(res, at, texts, alleles, al, n, strand) {
  idx <- res$index[at]
  won <- !is.na(at) & res$score[at] > -Inf
  w <- texts$w[al]
  on_plus <- switch(strand, "+" = rep(TRUE, length(idx)), "-" = rep(FALSE, length(idx)),
                    both = idx <= w - n + 1)
  minus_at <- if (strand == "both") idx - w - 1 else idx
  offset <- ifelse(on_plus, idx - 1, w - minus_at - n + 1)
  start <- alleles$wstart[al] + texts$cut[al] + offset
  start[!won] <- NA_real_
  side <- c("-", "+")[on_plus + 1L]
  side[!won] <- NA_character_
  list(strand = side, start = as.numeric(start), frame = res$seq[at])
}
