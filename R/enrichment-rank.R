# The ranked kinase test of kinaseEnrichment(method = "rank"): a running-sum
# enrichment score of each kinase's sites over every site ranked by fold
# change, its p-value from permutations of the site labels, and the sites
# behind each kinase's result (kinaseSites()).

# The ranked contrasts: for each, the sites with a fold change (indices into
# the sites of `scores`) and their fold changes, in the table's order.
ranked_sets <- function(foreground, background, sites, call) {
  if (!is.null(background)) {
    abort("`background` must be NULL with method = \"rank\": every site of `foreground` is ranked.",
          call)
  }
  tables <- if (is.data.frame(foreground)) list(ranked = foreground) else foreground
  if (!is.list(tables) || !length(tables) ||
      !all(vapply(tables, is.data.frame, logical(1)))) {
    abort(sprintf("`foreground` must be a data frame with the columns `seqId` and `logFC` with method = \"rank\", or a named list of them (one per contrast), not %s.",
                  describe_type(foreground)), call)
  }
  contrasts <- names(tables)
  if (is.null(contrasts) || anyNA(contrasts) || !all(nzchar(contrasts)) ||
      anyDuplicated(contrasts)) {
    abort("`foreground` as a list of tables must have unique, non-empty names: they name the contrasts.",
          call)
  }
  stats::setNames(lapply(contrasts, function(contrast) {
    arg <- if (is.data.frame(foreground)) "foreground" else sprintf("foreground$%s", contrast)
    ranked_set(tables[[contrast]], arg, sites, call)
  }), contrasts)
}

ranked_set <- function(table, arg, sites, call) {
  missing <- setdiff(c("seqId", "logFC"), names(table))
  if (length(missing)) {
    abort(sprintf("`%s` needs the columns `seqId` and `logFC` for the ranked test; it has no `%s`. Rename limma's or DESeq2's fold change (`log2FoldChange`) to `logFC`.",
                  arg, missing[1]), call)
  }
  if (!is.numeric(table$logFC)) {
    abort(sprintf("`%s$logFC` must be numeric, not %s.", arg, describe_type(table$logFC)), call)
  }
  ids <- as.character(table$seqId)
  dup <- anyDuplicated(ids)
  if (dup) abort(sprintf("`%s` holds the site \"%s\" twice: one row per site.", arg, ids[dup]), call)
  site_mask(ids, paste0(arg, "$seqId"), sites, call)
  known <- is.finite(table$logFC)
  if (sum(known) < 2) {
    abort(sprintf("`%s` has %d site%s with a finite `logFC`: the ranked test needs at least 2.",
                  arg, sum(known), if (sum(known) == 1) "" else "s"), call)
  }
  list(site = match(ids[known], sites), logFC = as.numeric(table$logFC[known]))
}

# The running-sum enrichment score of each set of sites (positions 1..n into
# `values`), the sites ranked by `values` from the highest down (ties in the
# given order). Walking down the ranking, a site of the set adds
# |value|^weight / (the sum of that over the set), any other site takes
# 1 / (n - k) away; the score is the walk's largest deviation from 0, the
# positive one on a tie. The walk's value at each hit (and just before it) is
# computed as one division of exact sums, so that one walk, however reached,
# gives one score. Gives the scores and, with `peaks`, each set's sites of
# the leading edge (the set's sites from the top down to the peak, or from
# the bottom up to the trough), most extreme first.
running_sum_scores <- function(values, sets, weight, peaks = FALSE) {
  n <- length(values)
  ranking <- order(-values, method = "radix")
  position <- integer(n)
  position[ranking] <- seq_len(n)
  ranked_weight <- abs(values[ranking])^weight
  one <- function(set) {
    k <- length(set)
    if (k == 0L || k == n) return(list(score = NA_real_, edge = integer(0)))
    at <- sort.int(position[set], method = "radix")
    w <- ranked_weight[at]
    total_after <- cumsum(w)
    total <- total_after[k]
    if (!(total > 0) || !is.finite(total)) return(list(score = NA_real_, edge = integer(0)))
    misses <- at - seq_len(k)
    others <- n - k
    denominator <- total * others
    after <- (total_after * others - misses * total) / denominator
    before <- (c(0, total_after[-k]) * others - misses * total) / denominator
    top <- max(after)
    bottom <- min(before)
    if (top >= -bottom) {
      list(score = top, edge = if (peaks) ranking[at[seq_len(which.max(after))]])
    } else {
      trough <- k + 1L - which.min(rev(before))
      list(score = bottom, edge = if (peaks) rev(ranking[at[seq.int(trough, k)]]))
    }
  }
  if (!peaks) return(vapply(sets, function(set) one(set)$score, numeric(1)))
  out <- lapply(sets, one)
  list(score = vapply(out, `[[`, numeric(1), "score"), edge = lapply(out, `[[`, "edge"))
}

# The permutation p-value and normalised score of each observed score from
# its null scores (a row per set): for a score of 0 or more, (1 + the null
# scores at least as high) / (1 + the null scores of 0 or more), and the
# score over the mean of those; for a negative one, the same below 0.
permutation_summary <- function(observed, null) {
  k <- length(observed)
  p <- nes <- rep(NA_real_, k)
  for (j in which(!is.na(observed))) {
    scores <- null[j, ]
    scores <- scores[!is.na(scores)]
    if (observed[j] >= 0) {
      side <- scores[scores >= 0]
      p[j] <- (1 + sum(side >= observed[j])) / (1 + length(side))
      if (length(side)) nes[j] <- observed[j] / mean(side)
    } else {
      side <- scores[scores < 0]
      p[j] <- (1 + sum(side <= observed[j])) / (1 + length(side))
      if (length(side)) nes[j] <- observed[j] / abs(mean(side))
    }
  }
  list(p = p, nes = nes)
}

# The ranked test of every kinase with rows in the table, contrast by
# contrast, and the sites of each kinase's set with their place in the
# ranking. Permutation b gives the fold changes to the ranked sites in the
# order of the b-th sample.int(n) drawn from `seed`.
rank_enrichment <- function(hits, table, ranked, weight, permutations, seed) {
  n_kinases <- length(table$kinases)
  present <- which(table$present)
  tables <- list()
  edges <- list()
  sites <- list()
  for (contrast in names(ranked)) {
    set <- ranked[[contrast]]
    n <- length(set$site)
    local <- integer(length(table$sites))
    local[set$site] <- seq_len(n)
    keep <- local[hits$site] > 0L
    members <- split(local[hits$site[keep]],
                     factor(hits$kinase[keep], levels = seq_len(n_kinases)))[present]
    observed <- running_sum_scores(set$logFC, members, weight, peaks = TRUE)
    draw <- function() {
      null <- matrix(NA_real_, length(present), permutations)
      for (b in seq_len(permutations)) {
        null[, b] <- running_sum_scores(set$logFC[sample.int(n)], members, weight)
      }
      null
    }
    null <- if (is.null(seed)) draw() else withr::with_seed(seed, draw())
    summary <- permutation_summary(observed$score, null)
    ids <- table$sites[set$site]
    tables[[contrast]] <- data.frame(
      kinase = table$kinases[present], contrast = rep(contrast, length(present)),
      size = lengths(members), sites = rep(n, length(present)), ES = observed$score,
      NES = summary$nes, pValue = summary$p, padj = stats::p.adjust(summary$p, "BH"),
      stringsAsFactors = FALSE)
    edges[[contrast]] <- lapply(observed$edge, function(e) ids[e])
    rank_of <- integer(n)
    rank_of[order(-set$logFC, method = "radix")] <- seq_len(n)
    sites[[contrast]] <- do.call(rbind, lapply(seq_along(present), function(j) {
      m <- members[[j]]
      m <- m[order(rank_of[m])]
      data.frame(kinase = rep(table$kinases[present[j]], length(m)),
                 contrast = rep(contrast, length(m)), seqId = ids[m], logFC = set$logFC[m],
                 rank = rank_of[m], leadingEdge = m %in% observed$edge[[j]],
                 stringsAsFactors = FALSE)
    }))
  }
  out <- do.call(rbind, unname(tables))
  rownames(out) <- NULL
  out$leadingEdge <- I(unname(unlist(unname(edges), recursive = FALSE)))
  site_table <- do.call(rbind, unname(sites))
  rownames(site_table) <- NULL
  list(table = out, sites = site_table)
}

#' The sites behind each kinase's result
#'
#' Gives, for a result of [kinaseEnrichment()], the sites each kinase's
#' counts or score come from: with the Fisher test, the foreground sites
#' assigned to the kinase (its `fgHits`); with `method = "rank"`, every
#' ranked site assigned to it (its `size`), with its fold change, its place
#' in the ranking and whether it is in the leading edge.
#'
#' @param x A result of [kinaseEnrichment()].
#' @param kinase `NULL` (default) for every kinase, or kinase names.
#' @param contrast `NULL` (default) for every contrast, or contrast names.
#' @return A data frame, one row per kinase and site, ordered by kinase (as in
#'   `x`), contrast and site: `kinase`, `contrast`, `seqId`; with
#'   `method = "rank"` also `logFC`, `rank` (1 for the highest fold change)
#'   and `leadingEdge` (logical), the sites in ranked order.
#' @seealso [kinaseEnrichment()].
#' @export
#' @examples
#' scores <- data.frame(
#'   matrix = factor(rep(c("A", "B"), each = 6)),
#'   seqId = rep(paste0("s", 1:6), 2),
#'   percentile = c(99, 98, 20, 10, 95, 5,  10, 20, 96, 97, 30, 98))
#' enrichment <- kinaseEnrichment(scores, c("s1", "s2", "s3"), by = "percentile")
#' kinaseSites(enrichment, kinase = "A")
kinaseSites <- function(x, kinase = NULL, contrast = NULL) {
  kinase_sites(x, kinase, contrast, call = sys.call())
}

kinase_sites <- function(x, kinase, contrast, call) {
  sites <- attr(x, "sites")
  if (!inherits(x, c("qorvan_enrichment", "qorvan_rank_enrichment")) || is.null(sites) ||
      !identical(names(x)[1], "kinase")) {
    abort(sprintf("`x` must be a result of kinaseEnrichment(), not %s.", describe_type(x)),
          call)
  }
  pick <- function(values, arg, known) {
    if (is.null(values)) return(rep(TRUE, nrow(sites)))
    if (!is.character(values) || anyNA(values)) {
      abort(sprintf("`%s` must be NULL or names (character), not %s.", arg,
                    describe_type(values)), call)
    }
    unknown <- setdiff(values, known)
    if (length(unknown)) {
      abort(sprintf("`%s` holds \"%s\", which is not a %s of `x`.", arg, unknown[1], arg), call)
    }
    sites[[arg]] %in% values
  }
  keep <- pick(kinase, "kinase", unique(x$kinase)) &
    pick(contrast, "contrast", unique(x$contrast))
  out <- sites[keep, , drop = FALSE]
  out <- out[order(match(out$kinase, unique(x$kinase)),
                   match(out$contrast, unique(x$contrast))), , drop = FALSE]
  rownames(out) <- NULL
  out
}

#' @rdname kinaseEnrichment
#' @export
print.qorvan_rank_enrichment <- function(x, n = 10, ...) {
  terms <- enrichment_terms(x)
  cat(sprintf("<kinase rank enrichment: %s kinases, hits at %s; %s permutations>\n",
              format_count(length(unique(x$kinase))), terms$rule,
              format_count(attr(x, "permutations"))))
  for (contrast in unique(x$contrast)) {
    part <- x[x$contrast == contrast, , drop = FALSE]
    n_significant <- sum(part$padj <= 0.05, na.rm = TRUE)
    cat(sprintf("%s: %s sites ranked by logFC; %d kinase%s at padj <= 0.05\n", contrast,
                format_count(part$sites[1]), n_significant, if (n_significant == 1) "" else "s"))
    top <- part[order(part$pValue, -abs(part$NES)), , drop = FALSE]
    top <- utils::head(top, n)
    shown <- data.frame(kinase = top$kinase, size = top$size, ES = top$ES, NES = top$NES,
                        pValue = top$pValue, padj = top$padj)
    if (!is.null(top$leadingEdge)) shown$leadingEdge <- lengths(top$leadingEdge)
    print(shown, digits = 3, row.names = FALSE, ...)
  }
  invisible(x)
}

#' @rdname kinaseEnrichment
#' @export
plot.qorvan_rank_enrichment <- function(x, alpha = 0.05, labels = 12, ...) {
  plot_enrichment(x, alpha, labels, ..., call = sys.call())
}
