# One hit per site: the rules that thin the hits of a scan where frames report
# the same site twice. "bestStrand" keeps, of a frame and the opposite-strand
# frame on its footprint, the better; "best" keeps, of the hits of one matrix
# that overlap on one sequence, the best, chosen greedily from the best down.
# Each rule takes the hits' columns and gives the rows kept, in their order.

overlap_rules <- list(
  all = function(matrix, seq_id, start, end, strand, score) seq_along(score),
  bestStrand = function(matrix, seq_id, start, end, strand, score) {
    best_strand_rows(matrix, seq_id, start, strand, score)
  },
  best = function(matrix, seq_id, start, end, strand, score) {
    best_site_rows(matrix, seq_id, start, end, strand, score)
  }
)

# The hit columns (hit-table.R) every rule reads, in the order it takes them.
overlap_columns <- c("matrix", "seqId", "start", "end", "strand", "score")

# The hits (a data frame or a GRanges of findHits()) thinned by `rule`, with
# the count of hits of each matrix in the thresholds brought up to date.
apply_overlap_rule <- function(hits, rule) {
  if (rule == "all") return(hits)
  cols <- lapply(stats::setNames(nm = overlap_columns), hit_column, hits = hits)
  keep <- overlap_rules[[rule]](cols$matrix, cols$seqId, cols$start, cols$end, cols$strand,
                                cols$score)
  if (methods::is(hits, "GRanges")) {
    out <- hits[keep]
    meta <- S4Vectors::metadata(out)
    meta$thresholds$hits <- tabulate(as.integer(cols$matrix[keep]), nrow(meta$thresholds))
    S4Vectors::metadata(out) <- meta
    return(out)
  }
  thresholds <- attr(hits, "thresholds")
  backgrounds <- attr(hits, "background")
  out <- hits[keep, , drop = FALSE]
  rownames(out) <- NULL
  thresholds$hits <- tabulate(as.integer(hits$matrix[keep]), nrow(thresholds))
  attr(out, "thresholds") <- thresholds
  attr(out, "background") <- backgrounds
  out
}

# Of a plus and a minus frame of one matrix on one footprint, the row of the
# lower score is dropped; on a tie the minus frame is.
best_strand_rows <- function(matrix, seq_id, start, strand, score) {
  n <- length(score)
  if (n < 2) return(seq_len(n))
  o <- order(as.integer(matrix), seq_id, start, strand == "-")
  same_site <- as.integer(matrix[o][-1]) == as.integer(matrix[o][-n]) &
    seq_id[o][-1] == seq_id[o][-n] & start[o][-1] == start[o][-n]
  # After the sort a pair is a plus row followed by a minus row.
  pair <- which(same_site)
  plus <- o[pair]
  minus <- o[pair + 1L]
  drop <- ifelse(score[plus] >= score[minus], minus, plus)
  setdiff(seq_len(n), drop)
}

# The greedy choice, made in rounds: a hit ahead of every undecided hit that
# overlaps it is one the greedy walk from the best down keeps (each hit ahead
# of it that overlaps it was dropped), so all such hits are kept at once and
# the hits they overlap dropped, until no hit is undecided. A hit is ahead of
# another when it scores more, or as much and comes first in the table's
# order (the earlier start, then the plus strand).
best_site_rows <- function(matrix, seq_id, start, end, strand, score) {
  n <- length(score)
  if (n < 2) return(seq_len(n))
  rank_of <- integer(n)
  rank_of[order(-score, as.integer(matrix), seq_id, start, strand == "-")] <- seq_len(n)
  # Sorted by group (matrix and sequence) and start: the hits that overlap a
  # hit lie next to it, before the first that starts after it ends.
  o <- order(as.integer(matrix), seq_id, start, strand == "-")
  group <- cumsum(c(TRUE, as.integer(matrix[o][-1]) != as.integer(matrix[o][-n]) |
                          seq_id[o][-1] != seq_id[o][-n]))
  s <- start[o]
  e <- end[o]
  r <- rank_of[o]
  state <- integer(n) # 0 undecided, 1 kept, 2 dropped
  # Overlaps to either side among the next `reach` rows: every hit of one
  # matrix has one width, so at most two rows (one per strand) per start.
  width <- max(e - s + 1)
  reach <- 2L * width
  neighbours <- function(d) {
    ahead <- seq_len(n - d)
    list(a = ahead, b = ahead + d,
         overlap = group[ahead] == group[ahead + d] & s[ahead + d] <= e[ahead])
  }
  pairs <- lapply(seq_len(min(reach, n - 1L)), neighbours)
  pairs <- lapply(pairs, function(p) list(a = p$a[p$overlap], b = p$b[p$overlap]))
  pairs <- pairs[vapply(pairs, function(p) length(p$a) > 0, logical(1))]
  a <- unlist(lapply(pairs, `[[`, "a"), use.names = FALSE) %||% integer(0)
  b <- unlist(lapply(pairs, `[[`, "b"), use.names = FALSE) %||% integer(0)
  while (any(state == 0L)) {
    open <- state[a] == 0L & state[b] == 0L
    ia <- a[open]
    ib <- b[open]
    # A hit is beaten when an undecided overlapping hit is ahead of it.
    beaten <- logical(n)
    beaten[ifelse(r[ia] < r[ib], ib, ia)] <- TRUE
    kept <- which(state == 0L & !beaten)
    state[kept] <- 1L
    # The undecided hits overlapping a hit just kept are dropped.
    now_kept <- state[a] == 1L & state[b] == 0L
    state[b[now_kept]] <- 2L
    now_kept <- state[b] == 1L & state[a] == 0L
    state[a[now_kept]] <- 2L
  }
  sort(o[state == 1L])
}
