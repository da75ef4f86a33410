# Kinase enrichment: which kinases fit a set of sites more often than a
# background of sites, by one-sided Fisher exact tests.

#' Kinases enriched among a set of sites
#'
#' Tests, kinase by kinase, whether the sites of a foreground are assigned to
#' the kinase more often (or less often) than the sites of a background, as
#' kinase atlases do it (Johnson et al. 2023, Nature 613:759). A site is
#' assigned to each kinase whose matrix it passes by `by` and `cutoff`.
#'
#' @section Assigning sites to kinases:
#' Each row of `scores` is one kinase (`matrix`) and one site (`seqId`). A site
#' is a hit of a kinase when its row passes the cut-off:
#'
#' | `by` | the site is a hit when | default `cutoff` |
#' |---|---|---|
#' | `"percentileRank"` | `rank <= cutoff`, where `rank` orders the site's kinases by `percentile` (needs `percentile` and `rank`, as `scoreMatrices(reference = )` gives them) | `15` |
#' | `"percentile"` | `percentile >= cutoff` | `90` |
#' | `"rank"` | `rank <= cutoff`, whatever the ranks come from (by `pBest` without a reference) | `15` |
#' | `"score"` | `score >= cutoff` | none: `cutoff` must be given |
#'
#' The defaults of `"percentileRank"` (a kinase among the site's top 15) and of
#' `"percentile"` (at least the 90th percentile) are those of the kinase
#' atlas's enrichment analyses. Ranks are those of the call that made
#' `scores`, among all the matrices it scored. A row with `NA` in the column
#' used (a site too short for the matrix) is not a hit, but its site counts
#' among the sites.
#'
#' @section The test:
#' For each kinase, with `a` of the `n1` foreground sites and `b` of the `n0`
#' background sites its hits:
#' * `log2FF`, the log2 frequency factor, is `log2((a / n1) / (b / n0))`, with
#'   `0.5` in place of `a` or `b` when it is 0;
#' * `pEnriched` is the one-sided Fisher exact p-value for more foreground hits
#'   than chance, `fisher.test(matrix(c(a, b, n1 - a, n0 - b), 2),
#'   alternative = "greater")$p.value`, computed from the hypergeometric
#'   distribution (`phyper()`) for all kinases at once; `pDepleted` the same
#'   for fewer (`alternative = "less"`);
#' * `padjEnriched` and `padjDepleted` are Benjamini-Hochberg adjusted over the
#'   kinases (`p.adjust(method = "BH")`), within each contrast.
#'
#' Foreground and background must not share sites.
#'
#' @section Differential data:
#' `foreground` may be a table of the sites of an experiment, with their log2
#' fold change and p-value: a data frame with the columns `seqId`, `logFC` and
#' `pvalue` (rename limma's `logFC` and `P.Value`, or DESeq2's
#' `log2FoldChange` and `pvalue`; pass adjusted p-values under `pvalue` if
#' those are the ones to threshold). Its sites are split into
#' * up-regulated: `logFC >= logFC` (the argument, default 1: a two-fold
#'   change) and `pvalue <= pvalue` (default 0.05);
#' * down-regulated: `logFC <= -logFC` and `pvalue <= pvalue`;
#' * unchanged: the other sites of the table; sites with a missing fold change
#'   or p-value are left out.
#'
#' Two contrasts are then tested: up-regulated against unchanged (`contrast =
#' "up"`) and down-regulated against unchanged (`"down"`). The table's sites
#' must be sites of `scores`; `background` must be `NULL`. The defaults,
#' |log2 fold change| of at least 1 at p at most 0.05, are the usual choice
#' for calling changed sites, not a rule: pass the thresholds of the study.
#'
#' @section The ranked test:
#' `method = "rank"` tests each kinase over every site of an experiment, not
#' only the changed ones, as gene set enrichment analysis does (Subramanian
#' et al. 2005, PNAS 102:15545). `foreground` is a table of the sites with
#' their `logFC` (a `pvalue` column is not needed), or a named list of such
#' tables, one per contrast. The sites with a finite `logFC` are ranked from
#' the highest fold change down (ties in the table's order), and each
#' kinase's set is its hits among them, by `by` and `cutoff` as above.
#' * The running sum walks down the ranking: a site of the set adds
#'   `|logFC|^weight` over the sum of that over the set, any other site
#'   takes `1 / (n - k)` away (`n` sites ranked, `k` in the set). `weight = 1`
#'   (default) is the weighted score of GSEA; `weight = 0` the unweighted
#'   (Kolmogorov-Smirnov) one. `ES` is the walk's largest deviation from 0,
#'   the positive one on a tie: above 0 the kinase's sites gather at the top
#'   of the ranking (up-regulated), below 0 at the bottom.
#' * Each of `permutations` permutations (default 1,000) gives the fold
#'   changes to the ranked sites in a random order, `logFC[sample.int(n)]`,
#'   the same permutation for every kinase; the draws are made with `seed`
#'   (the session's random numbers are left as they were). For `ES >= 0`,
#'   `pValue` is `(1 + b) / (1 + m)`, with `m` the permuted scores of 0 or
#'   more and `b` those of them at least `ES`, and `NES` is `ES` over the
#'   mean of those `m` scores;
#'   for `ES < 0` the same with the permuted scores below 0 (`NES` then
#'   over the absolute mean, so negative). A `pValue` is thus never below
#'   `1 / (permutations + 1)`: to resolve smaller ones, permute more.
#' * `padj` is the Benjamini-Hochberg adjusted `pValue` over the kinases,
#'   within each contrast.
#' * The leading edge is the set's sites from the top of the ranking down to
#'   the walk's peak (for `ES >= 0`), or from the bottom up to its trough:
#'   the sites that make the score. [kinaseSites()] gives every site of each
#'   kinase's set, with its rank and whether it is in the leading edge.
#'
#' A kinase without a site among the ranked ones, or with every ranked site,
#' has no score (`NA`). The work is about `permutations` times the sites of
#' every kinase's set: 1,000 permutations of 3,600 sites and 24 kinases take
#' about a second.
#'
#' @section Speed:
#' A table straight from [scoreMatrices()] (each matrix's rows together, the
#' same sites in the same order for every matrix) is read without looking up
#' its site ids row by row; any other table of one row per kinase and site is
#' read too, more slowly.
#'
#' @param scores The long table of [scoreMatrices()]: a data frame with the
#'   columns `matrix` (the kinase) and `seqId` (the site), and the column(s)
#'   that `by` uses, numeric (a column of text or a factor is refused, naming
#'   it: as text, "100" sorts before "90"). One row per kinase and site.
#' @param foreground The foreground sites: a character vector of site ids
#'   (`seqId` values), a logical vector with one value per site of `scores` (in
#'   the order they first appear), or a data frame of differential data (see
#'   Differential data).
#' @param background `NULL` (default) for every site of `scores` that is not in
#'   the foreground, or the background sites, given as `foreground` is (ids or
#'   logical).
#' @param by `"percentileRank"` (default), `"percentile"`, `"rank"` or
#'   `"score"`: how a site is assigned to kinases (see Assigning sites to
#'   kinases).
#' @param cutoff `NULL` (default) for the default of `by` (15 for the ranks,
#'   90 for the percentile), or a single number. Required with `by = "score"`.
#' @param logFC Single positive number, default `1`: the least absolute log2
#'   fold change of a changed site, with differential data.
#' @param pvalue Single number in (0, 1], default `0.05`: the largest p-value
#'   of a changed site, with differential data.
#' @param method `"fisher"` (default) for the Fisher tests of a foreground
#'   against a background, or `"rank"` for the ranked test over every site of
#'   an experiment (see The ranked test). `logFC` and `pvalue` go with
#'   `"fisher"` only, `permutations`, `seed` and `weight` with `"rank"` only.
#' @param permutations Single whole number, default `1000`: the permutations
#'   of the site labels of the ranked test.
#' @param seed `NULL` for the session's random numbers, or a single whole
#'   number, default `1`: the seed of the permutations.
#' @param weight Single number, 0 or more, default `1`: the power of
#'   `|logFC|` that a site of the set adds to the running sum (0 for the
#'   unweighted score).
#' @return A data frame of class `qorvan_enrichment`, one row per kinase (those
#'   with rows in `scores`, in the order of its `matrix` levels) and contrast:
#'   * `kinase` (character): the matrix's name;
#'   * `contrast` (character): `"foreground"`, or `"up"` and `"down"` with
#'     differential data;
#'   * `fgHits`, `fgTotal` (integer): the foreground sites assigned to the
#'     kinase, and all foreground sites;
#'   * `bgHits`, `bgTotal` (integer): the same for the background;
#'   * `log2FF` (double): the log2 frequency factor;
#'   * `pEnriched`, `padjEnriched` (double): the one-sided Fisher p-value for
#'     enrichment and its Benjamini-Hochberg adjusted value;
#'   * `pDepleted`, `padjDepleted` (double): the same for depletion.
#'
#'   Its `print()` method shows the most enriched kinases of each contrast,
#'   its `plot()` method a volcano plot, [plotEnrichmentBubbles()] a map of
#'   kinases by contrasts, and [kinaseSites()] the foreground sites behind
#'   each kinase's `fgHits`.
#'
#'   With `method = "rank"`, a data frame of class `qorvan_rank_enrichment`,
#'   one row per kinase and contrast (`"ranked"` for one table, else the
#'   list's names):
#'   * `kinase`, `contrast` (character);
#'   * `size` (integer): the kinase's sites among the ranked ones;
#'   * `sites` (integer): the sites ranked;
#'   * `ES`, `NES` (double): the enrichment score and the normalised one;
#'   * `pValue`, `padj` (double): the permutation p-value and its
#'     Benjamini-Hochberg adjusted value;
#'   * `leadingEdge` (list of character): the leading-edge sites, the most
#'     extreme first.
#'
#'   Its attributes `permutations`, `seed` and `weight` say how it was made.
#' @seealso [phosphoSites()] for the sites, [scoreReference()] and
#'   [scoreMatrices()] for their percentiles and ranks, [kinaseSites()],
#'   [plotEnrichmentBubbles()].
#' @export
#' @examples
#' # Three kinases and eight sites: the foreground sites fit kinase "A".
#' scores <- data.frame(
#'   matrix = factor(rep(c("A", "B", "C"), each = 8)),
#'   seqId = rep(paste0("s", 1:8), 3),
#'   percentile = c(99, 98, 97, 20, 10, 30, 95, 5,
#'                  10, 20, 30, 96, 97, 98, 10, 20,
#'                  50, 50, 50, 50, 50, 50, 50, 50))
#' scores$rank <- ave(-scores$percentile, scores$seqId, FUN = rank)
#' enrichment <- kinaseEnrichment(scores, foreground = c("s1", "s2", "s3"),
#'                                by = "percentile")
#' enrichment
#' plot(enrichment, alpha = 0.5)
#'
#' # Differential data: up- and down-regulated sites against unchanged ones.
#' changes <- data.frame(seqId = paste0("s", 1:8),
#'                       logFC = c(2, 1.5, 3, -2, -1.2, -3, 0.1, -0.2),
#'                       pvalue = c(0.01, 0.02, 0.001, 0.01, 0.03, 0.04, 0.8, 0.5))
#' kinaseEnrichment(scores, changes, by = "percentile")
#'
#' # The ranked test over every site, by fold change.
#' ranked <- kinaseEnrichment(scores, changes[, c("seqId", "logFC")], by = "percentile",
#'                            method = "rank", permutations = 200)
#' ranked
#' ranked$leadingEdge
kinaseEnrichment <- function(scores, foreground, background = NULL,
                             by = c("percentileRank", "percentile", "rank", "score"),
                             cutoff = NULL, logFC = 1, pvalue = 0.05,
                             method = c("fisher", "rank"), permutations = 1000L, seed = 1L,
                             weight = 1) {
  given <- c(logFC = !missing(logFC), pvalue = !missing(pvalue),
             permutations = !missing(permutations), seed = !missing(seed),
             weight = !missing(weight))
  kinase_enrichment(scores, foreground, background, by, cutoff, logFC, pvalue, method,
                    permutations, seed, weight, given, call = sys.call())
}

# The column each way of assigning sites reads, whether a hit is at most or
# at least the cut-off, and the default cut-off.
enrichment_rules <- list(
  percentileRank = list(column = "rank", also = "percentile", at_most = TRUE, cutoff = 15),
  percentile = list(column = "percentile", also = NULL, at_most = FALSE, cutoff = 90),
  rank = list(column = "rank", also = NULL, at_most = TRUE, cutoff = 15),
  score = list(column = "score", also = NULL, at_most = FALSE, cutoff = NULL)
)

kinase_enrichment <- function(scores, foreground, background, by, cutoff, logFC, pvalue,
                              method = "fisher", permutations = 1000L, seed = 1L, weight = 1,
                              given = NULL, call) {
  method <- check_choice(method, "method", c("fisher", "rank"), call)
  check_method_arguments(method, given, call)
  by <- check_choice(by, "by", names(enrichment_rules), call)
  rule <- enrichment_rules[[by]]
  table <- check_scores_table(scores, c(rule$column, rule$also), by, call)
  cutoff <- check_cutoff(cutoff, by, rule, call)
  if (method == "rank") {
    ranked <- ranked_sets(foreground, background, table$sites, call)
    permutations <- check_count(permutations, "permutations", call, min = 1,
                                note = "the permutations of the site labels")
    seed <- check_count(seed, "seed", call, min = -Inf, null_ok = TRUE)
    weight <- check_number(weight, "weight", call, min = 0, finite = TRUE,
                           note = "the power of |logFC| a site weighs in the running sum")
  } else {
    sets <- site_sets(foreground, background, table$sites, logFC, pvalue, call)
  }

  value <- scores[[rule$column]]
  # An integer column (the ranks) is compared with a whole cut-off as an
  # integer: the same rows, without a double copy of the column.
  bound <- if (is.integer(value) && cutoff == round(cutoff) &&
               abs(cutoff) <= .Machine$integer.max) as.integer(cutoff) else cutoff
  hit_rows <- which(if (rule$at_most) value <= bound else value >= bound)
  hits <- hit_sites(table, hit_rows, scores$seqId, call)
  if (method == "rank") {
    out <- rank_enrichment(hits, table, ranked, weight, permutations, seed)
    return(structure(out$table, class = c("qorvan_rank_enrichment", "data.frame"), by = by,
                     cutoff = cutoff, permutations = as.integer(permutations), seed = seed,
                     weight = weight, sites = out$sites))
  }
  out <- lapply(names(sets), function(contrast) {
    set <- sets[[contrast]]
    enrichment_counts(hits, set$fg, set$bg, table$kinases, table$present, contrast)
  })
  out <- do.call(rbind, out)
  rownames(out) <- NULL
  structure(out, class = c("qorvan_enrichment", "data.frame"), by = by, cutoff = cutoff,
            sites = foreground_hit_sites(hits, sets, table))
}

# The arguments of one method refused with the other, which would ignore
# them.
check_method_arguments <- function(method, given, call) {
  unused <- list(fisher = c("permutations", "seed", "weight"), rank = c("logFC", "pvalue"))
  ignored <- intersect(names(given)[given], unused[[method]])
  if (length(ignored)) {
    abort(sprintf("`%s` is not used by method = \"%s\": %s.", ignored[1], method,
                  if (method == "rank") {
                    "the ranked test takes every site with a fold change, changed or not"
                  } else {
                    "it belongs to method = \"rank\""
                  }), call)
  }
}

# The foreground sites behind each kinase's hits, contrast by contrast: the
# table kinaseSites() reads.
foreground_hit_sites <- function(hits, sets, table) {
  parts <- lapply(names(sets), function(contrast) {
    keep <- sets[[contrast]]$fg[hits$site]
    kinase <- hits$kinase[keep]
    site <- hits$site[keep]
    o <- order(kinase, site)
    data.frame(kinase = table$kinases[kinase[o]], contrast = rep(contrast, length(o)),
               seqId = table$sites[site[o]], stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  out
}

# The kinases and sites of a scores table: kinase codes per row, the kinase
# names, the site ids, and whether the table has the layout of scoreMatrices()
# (each kinase's rows together, the same sites in the same order), where a
# row's site follows from its position.
check_scores_table <- function(scores, columns, by, call) {
  if (!is.data.frame(scores)) {
    abort(sprintf("`scores` must be the data frame of scoreMatrices(), not %s.",
                  describe_type(scores)), call)
  }
  needed <- c("matrix", "seqId", columns)
  missing <- setdiff(needed, names(scores))
  if (length(missing)) {
    hint <- switch(missing[1],
                   percentile = " score the sites with `reference = scoreReference(...)`.",
                   rank = " score the sites with `reference = scoreReference(...)` (or `pvalues = TRUE` for ranks by pBest).",
                   " pass the long table of scoreMatrices() (no `value`).")
    abort(sprintf("`scores` has no `%s` column, which by = \"%s\" needs:%s", missing[1], by,
                  hint), call)
  }
  not_numeric <- columns[!vapply(scores[columns], is.numeric, logical(1))]
  if (length(not_numeric)) {
    column <- scores[[not_numeric[1]]]
    abort(sprintf("`scores$%s` must be numeric, which by = \"%s\" compares with `cutoff`, not %s.%s",
                  not_numeric[1], by, describe_type(column),
                  if (is.character(column) || is.factor(column)) {
                    " Convert it with as.numeric(), through as.character() for a factor."
                  } else ""), call)
  }
  ids <- scores$seqId
  if (!is.character(ids)) {
    abort(sprintf("`scores$seqId` must be character site ids, not %s.", describe_type(ids)), call)
  }
  kinase <- scores$matrix
  if (!is.factor(kinase)) kinase <- factor(kinase, levels = unique(kinase))
  codes <- as.integer(kinase)
  n_rows <- length(codes)
  n_levels <- nlevels(kinase)
  # is.unsorted() is NA where a code is NA, so FALSE proves the codes sorted
  # and complete (a single code is tested alone, as is.unsorted() does not
  # look at it). Sorted codes whose blocks of `n` rows each begin and end with
  # their kinase's code are the layout of scoreMatrices(), every kinase in n
  # rows: their counts need no other pass over the rows.
  sorted <- isFALSE(is.unsorted(codes)) && !anyNA(codes[1])
  n <- if (n_levels) n_rows %/% n_levels else 0L
  block_ends <- seq_len(n_levels) * n
  full_blocks <- sorted && n > 0 && n * n_levels == n_rows &&
    all(codes[block_ends - n + 1L] == seq_len(n_levels)) &&
    all(codes[block_ends] == seq_len(n_levels))
  per_kinase <- if (full_blocks) {
    rep.int(n, n_levels)
  } else {
    # tabulate() leaves NA codes out: a row without its kinase is a row not
    # counted, found without another pass over the rows.
    tabulate(codes, n_levels)
  }
  has_kinase <- sum(per_kinase) == n_rows
  present <- per_kinase > 0
  n <- if (any(present)) per_kinase[present][1] else 0L
  blocked <- sorted && n > 0 && all(per_kinase[present] == n)
  if (blocked) {
    # Every row equal to a first block without NA holds no NA either, so the
    # rows are searched for NA only when the layout is not that of
    # scoreMatrices().
    first <- ids[seq_len(n)]
    blocked <- !anyNA(first) && !anyDuplicated(first) && isTRUE(all(ids == first))
  }
  if (!blocked && anyNA(ids)) {
    abort("`scores$seqId` holds NA: every row needs its site's id.", call)
  }
  if (!has_kinase) abort("`scores$matrix` holds NA: every row needs its kinase.", call)
  sites <- if (blocked) first else unique(ids)
  if (!blocked && any(per_kinase > length(sites))) {
    k <- which(per_kinase > length(sites))[1]
    abort(sprintf("`scores` holds %s rows for kinase \"%s\" but only %s sites: one row per kinase and site.",
                  format_count(per_kinase[k]), show_text(levels(kinase)[k]),
                  format_count(length(sites))),
          call)
  }
  if (!length(sites)) abort("`scores` has no rows.", call)
  list(codes = codes, kinases = levels(kinase), present = present, sites = sites,
       blocked = blocked, n_rows = n_rows)
}

check_cutoff <- function(cutoff, by, rule, call) {
  if (is.null(cutoff)) {
    if (is.null(rule$cutoff)) {
      abort(sprintf("`cutoff` is needed with by = \"%s\": the least score of a hit.", by), call)
    }
    return(rule$cutoff)
  }
  check_number(cutoff, "cutoff", call, null_ok = TRUE, note = "NULL takes the default of `by`")
  if (rule$at_most && (cutoff < 1 || cutoff != round(cutoff))) {
    abort(sprintf("`cutoff` must be a whole number of at least 1 with by = \"%s\": the last rank of a hit.",
                  by), call)
  }
  if (by == "percentile" && (cutoff < 0 || cutoff > 100)) {
    abort("`cutoff` must lie between 0 and 100 with by = \"percentile\".", call)
  }
  cutoff
}

# The contrasts to test: for each, logical foreground and background masks
# over the sites.
site_sets <- function(foreground, background, sites, logFC, pvalue, call) {
  if (is.data.frame(foreground)) {
    if (!is.null(background)) {
      abort("`background` must be NULL with differential data: the unchanged sites are the background.",
            call)
    }
    return(differential_sets(foreground, sites, logFC, pvalue, call))
  }
  fg <- site_mask(foreground, "foreground", sites, call)
  bg <- if (is.null(background)) !fg else site_mask(background, "background", sites, call)
  shared <- which(fg & bg)
  if (length(shared)) {
    abort(sprintf("`foreground` and `background` share %s site%s, such as \"%s\": the background must be other sites.",
                  format_count(length(shared)), if (length(shared) == 1) "" else "s",
                  show_text(sites[shared[1]])), call)
  }
  check_not_empty(fg, "foreground", call)
  check_not_empty(bg, "background", call)
  list(foreground = list(fg = fg, bg = bg))
}

check_not_empty <- function(mask, arg, call) {
  if (!any(mask)) abort(sprintf("`%s` holds no site of `scores`.", arg), call)
}

# Site ids or a logical vector over the sites, as a logical mask.
site_mask <- function(x, arg, sites, call) {
  if (is.logical(x)) {
    if (length(x) != length(sites) || anyNA(x)) {
      abort(sprintf("`%s` as a logical vector must hold TRUE or FALSE for each of the %s sites of `scores`, not %s values%s.",
                    arg, format_count(length(sites)), format_count(length(x)),
                    if (anyNA(x)) " with NA" else ""), call)
    }
    return(x)
  }
  if (is.factor(x)) x <- as.character(x)
  if (!is.character(x)) {
    abort(sprintf("`%s` must be site ids (character) or a logical vector, not %s.", arg,
                  describe_type(x)), call)
  }
  k <- match(x, sites)
  unknown <- which(is.na(k))
  if (length(unknown)) {
    abort(sprintf("`%s` holds %s id%s that %s not in `scores$seqId`, such as \"%s\".", arg,
                  format_count(length(unknown)), if (length(unknown) == 1) "" else "s",
                  if (length(unknown) == 1) "is" else "are", show_text(x[unknown[1]])), call)
  }
  mask <- logical(length(sites))
  mask[k] <- TRUE
  mask
}

differential_sets <- function(table, sites, logFC, pvalue, call) {
  check_number(logFC, "logFC", call, min = 0, min_open = TRUE,
               note = "the least absolute log2 fold change of a changed site")
  check_number(pvalue, "pvalue", call, min = 0, max = 1, min_open = TRUE,
               note = "the largest p-value of a changed site")
  missing <- setdiff(c("seqId", "logFC", "pvalue"), names(table))
  if (length(missing)) {
    abort(sprintf("`foreground` as differential data needs the columns `seqId`, `logFC` and `pvalue`; it has no `%s`. Rename limma's `P.Value` or DESeq2's `log2FoldChange` to these.",
                  missing[1]), call)
  }
  if (!is.numeric(table$logFC) || !is.numeric(table$pvalue)) {
    abort("`foreground$logFC` and `foreground$pvalue` must be numeric.", call)
  }
  ids <- as.character(table$seqId)
  dup <- anyDuplicated(ids)
  if (dup) {
    abort(sprintf("`foreground` holds the site \"%s\" twice: one row per site.",
                  show_text(ids[dup])), call)
  }
  site_mask(ids, "foreground$seqId", sites, call)
  k <- match(ids, sites)
  known <- !is.na(table$logFC) & !is.na(table$pvalue)
  changed <- known & table$pvalue <= pvalue
  up <- changed & table$logFC >= logFC
  down <- changed & table$logFC <= -logFC
  unchanged <- known & !up & !down
  mask <- function(keep) {
    m <- logical(length(sites))
    m[k[keep]] <- TRUE
    m
  }
  sets <- list(up = list(fg = mask(up), bg = mask(unchanged)),
               down = list(fg = mask(down), bg = mask(unchanged)))
  if (!any(unchanged)) {
    abort("`foreground` has no unchanged site: there is no background to test against.", call)
  }
  if (!any(up) && !any(down)) {
    abort(sprintf("`foreground` has no changed site at |logFC| >= %s and pvalue <= %s.",
                  format(logFC), format(pvalue)), call)
  }
  sets
}

# The site and kinase of each hit row.
hit_sites <- function(table, rows, ids, call) {
  n_kinases <- length(table$kinases)
  if (table$blocked) {
    n <- length(table$sites)
    site <- (rows - 1L) %% n + 1L
  } else {
    site <- match(ids[rows], table$sites)
    kinase <- table$codes[rows]
    dup <- anyDuplicated((site - 1) * n_kinases + kinase)
    if (dup) {
      abort(sprintf("`scores` holds site \"%s\" twice for kinase \"%s\": one row per kinase and site.",
                    show_text(table$sites[site[dup]]), show_text(table$kinases[kinase[dup]])),
            call)
    }
  }
  list(site = site, kinase = table$codes[rows])
}

# The hits of each kinase among the sites of `mask`.
hits_among <- function(hits, mask, n_kinases) {
  tabulate(hits$kinase[mask[hits$site]], n_kinases)
}

# Counts, frequency factors and Fisher p-values of every kinase that has rows
# in the table, for one foreground and background. A background of every site
# outside the foreground has the hits the foreground does not.
enrichment_counts <- function(hits, fg, bg, kinases, present, contrast) {
  n_kinases <- length(kinases)
  fg_hits <- hits_among(hits, fg, n_kinases)
  bg_hits <- if (identical(bg, !fg)) {
    tabulate(hits$kinase, n_kinases) - fg_hits
  } else {
    hits_among(hits, bg, n_kinases)
  }
  enrichment_table(kinases[present], "kinase", contrast, fg_hits[present], sum(fg),
                   bg_hits[present], sum(bg))
}

# --- shared by the enrichment tests: the table, its print and plot ------------

# The enrichment of each item (a kinase, a motif) from its hits among the
# `fg_total` foreground and `bg_total` background members: the frequency
# factor with 0.5 in place of no hit, one-sided Fisher p-values, and their
# Benjamini-Hochberg adjustment over the items. The items' names go in the
# column `label`.
enrichment_table <- function(items, label, contrast, fg_hits, fg_total, bg_hits, bg_total) {
  k <- length(items)
  ff <- (pmax(fg_hits, 0.5) / fg_total) / (pmax(bg_hits, 0.5) / bg_total)
  # The 2 x 2 table (fg_hits, fg_total - fg_hits; bg_hits, bg_total - bg_hits):
  # the foreground hits are hypergeometric given the margins.
  all_hits <- fg_hits + bg_hits
  others <- fg_total + bg_total - all_hits
  p_enriched <- stats::phyper(fg_hits - 1, all_hits, others, fg_total, lower.tail = FALSE)
  p_depleted <- stats::phyper(fg_hits, all_hits, others, fg_total)
  out <- data.frame(item = items, contrast = rep(contrast, k), fgHits = as.integer(fg_hits),
                    fgTotal = rep(as.integer(fg_total), k), bgHits = as.integer(bg_hits),
                    bgTotal = rep(as.integer(bg_total), k), log2FF = log2(ff),
                    pEnriched = p_enriched, padjEnriched = stats::p.adjust(p_enriched, "BH"),
                    pDepleted = p_depleted, padjDepleted = stats::p.adjust(p_depleted, "BH"),
                    stringsAsFactors = FALSE)
  names(out)[1] <- label
  out
}

# What an enrichment table tests, for its print: the items (its first
# column, "kinase" or "motif"), the members of its sets and the rule of a hit.
enrichment_terms <- function(x) {
  by <- attr(x, "by")
  cutoff <- attr(x, "cutoff")
  rule <- attr(x, "rule") %||% if (!is.null(by)) {
    switch(by, percentileRank = sprintf("percentile rank <= %s", format(cutoff)),
           percentile = sprintf("percentile >= %s", format(cutoff)),
           rank = sprintf("rank <= %s", format(cutoff)),
           score = sprintf("score >= %s", format(cutoff)))
  }
  list(item = names(x)[1], members = attr(x, "members") %||% "sites", rule = rule)
}

#' @rdname kinaseEnrichment
#' @param x A `qorvan_enrichment`, as `kinaseEnrichment()` returns it.
#' @param n Single whole number, default `10`: the kinases shown per contrast,
#'   most enriched first.
#' @param ... Passed to `print.data.frame()`, or, for `plot()`, to
#'   [graphics::plot()] where base graphics draw the figure (refused
#'   otherwise).
#' @export
print.qorvan_enrichment <- function(x, n = 10, ...) {
  terms <- enrichment_terms(x)
  items <- x[[terms$item]]
  contrasts <- unique(x$contrast)
  cat(sprintf("<%s enrichment: %s %ss%s>\n", terms$item, format_count(length(unique(items))),
              terms$item, if (!is.null(terms$rule)) paste0(", hits at ", terms$rule) else ""))
  for (contrast in contrasts) {
    part <- x[x$contrast == contrast, , drop = FALSE]
    n_significant <- sum(part$padjEnriched <= 0.05)
    cat(sprintf("%s: %s foreground against %s background %s; %d %s%s at padjEnriched <= 0.05\n",
                contrast, format_count(part$fgTotal[1]), format_count(part$bgTotal[1]),
                terms$members, n_significant, terms$item, if (n_significant == 1) "" else "s"))
    top <- part[order(part$pEnriched, -part$log2FF), , drop = FALSE]
    top <- utils::head(top, n)
    shown <- data.frame(item = top[[terms$item]], fg = paste0(top$fgHits, "/", top$fgTotal),
                        bg = paste0(top$bgHits, "/", top$bgTotal), log2FF = top$log2FF,
                        pEnriched = top$pEnriched, padjEnriched = top$padjEnriched,
                        padjDepleted = top$padjDepleted)
    names(shown)[1] <- terms$item
    print(shown, digits = 3, row.names = FALSE, ...)
  }
  gc_match <- attr(x, "gcMatch")
  if (!is.null(gc_match)) print_gc_match(gc_match)
  invisible(x)
}

#' @rdname kinaseEnrichment
#' @param alpha Single number, default `0.05`: kinases whose adjusted p-value,
#'   for enrichment where `log2FF > 0` and for depletion where it is below 0
#'   (with `method = "rank"`, `padj`), is at most `alpha` are drawn in colour
#'   and labelled.
#' @param labels Single whole number, default `12`: at most this many of the
#'   significant kinases of each contrast, the most significant, are labelled.
#' @details `plot()` draws, for each contrast, the log2 frequency factor (with
#'   `method = "rank"`, the `NES`) against `-log10` of the adjusted p-value in
#'   its direction, the enriched kinases in red and the depleted ones in blue
#'   (with `method = "rank"`: positive `NES`, the kinase's sites near the top
#'   of the ranking, in red). The labels of the significant kinases are placed
#'   by ggrepel so that none overlaps another or a point, with a line to
#'   their point where they had to move. It draws the figure and returns it
#'   invisibly, a ggplot; without ggplot2 and ggrepel installed it draws with
#'   base graphics (labels moved apart vertically) and returns `x` invisibly.
#' @export
plot.qorvan_enrichment <- function(x, alpha = 0.05, labels = 12, ...) {
  plot_enrichment(x, alpha, labels, ..., call = sys.call())
}
