#' Turn a motif into a score matrix
#'
#' Turns a motif in one of the field's usual forms into the positions x letters
#' score matrix that [scoreMatrices()] takes. A list of motifs becomes a named
#' list.
#'
#' @section Layout:
#' A matrix with single letters as row names is taken as letters x positions
#' (the layout of JASPAR, Biostrings and TFBSTools) and transposed; one with
#' single letters as column names is taken as positions x letters. Digits do
#' not count as letters here, so positions numbered `1` to `9` are not
#' mistaken for letters. A data frame of numeric columns is taken as a matrix.
#'
#' @section What the values are (`type`):
#' * `"counts"`: numbers of sites per letter and position (0 or more; they may
#'   be non-integers, as in rescaled matrices). They become log2-odds scores
#'   `log2((n + p * b) / (N + p) / b)`, where `n` is the letter's count at the
#'   position, `N` the position's total, `p` the `pseudocount` and `b` the
#'   letter's background probability.
#' * `"probabilities"`: each position sums to 1 within 0.01 (values rounded to
#'   three decimals sum to 0.999 to 1.009, say). Each position is first
#'   rescaled to sum to exactly 1, then taken as counts of `sites` sites.
#' * `"weights"`: scores already (log-odds, a Biostrings `PWM()` result, a
#'   TFBSTools `PWMatrix`): kept as they are, and checked as [scoreMatrices()]
#'   checks a matrix, with the same messages. `NA` is refused; `NaN` keeps the
#'   meaning [scoreSequence()] gives it. `"auto"` recognises only Biostrings'
#'   rescaled form: give `type = "weights"` for other score matrices.
#' * `"odds"`: positive odds ratios, as kinase atlases publish them (positions
#'   x amino acids, 1 meaning no preference). The scores are `log2(value)` of
#'   the values as published: they are not rescaled.
#' * `"densitometry"`: positive densitometry (or any other positive, relative)
#'   values, not centred at 1. Each position is first divided by its mean over
#'   the letters, so that a position with no preference scores 0, then the
#'   scores are `log2` of the ratios, computed on the log scale: values far
#'   apart (`1e308` and `1e-308`) give finite scores.
#'
#'   For both, a value of 0, below 0 or missing is refused, naming the
#'   position and the letter: drop such a position (such as the central
#'   phospho-acceptor position of a kinase matrix, when it holds zeros) or
#'   give it a value. Kinase atlases use the log2 odds as published, hence
#'   `"odds"` for their tables; `"densitometry"` is for raw intensities.
#' * `"auto"` (default) decides by these rules, in this order:
#'   1. a value that is `NA`, `NaN` or infinite is refused, naming the position
#'      and the letter;
#'   2. whole numbers, all 0 or more, are counts, whatever the positions'
#'      totals. As they could be scores (`c(0, 2)` weights) or odds as well,
#'      a message (class `"qorvan_auto_counts"`) names the matrices so read
#'      and points to `type = "weights"`; give `type = "counts"` to say they
#'      are counts;
#'   3. values of 0 or more whose every position sums to 1 within 0.01 are
#'      probabilities;
#'   4. values rescaled as Biostrings' `PWM()` leaves them (the lowest values
#'      of the positions add up to 0 and the highest to 1) are weights;
#'   5. anything else is refused, with the choices named: give `type`.
#'
#'   A TFBSTools `PFMatrix` holds counts and a `PWMatrix` weights. An
#'   `ICMatrix` is refused: its values are information content (letter
#'   probability times the position's information), which neither are scores
#'   nor give back the counts exactly, as `toICM()` adds pseudocounts first;
#'   pass the `PFMatrix` it was made from.
#'
#' @section Defaults:
#' The defaults follow TFBSTools' `toPWM()`: pseudocount 0.8 and a uniform
#' background over the matrix's letters. Biostrings' `PWM()` differs: it
#' spreads a prior and rescales the scores. `sites = 20` for probabilities
#' without a site count is this package's choice; give the true number where
#' it is known (MEME files carry it as `nsites`).
#'
#' @section Letters the matrix has no column for:
#' The matrix scores exactly the letters it has columns for. In a sequence, a
#' lowercase letter scores 0 at every position unless `ignoreCase = TRUE`
#' (here or in [scoreMatrices()]) copies the columns to lowercase; `N`, or any
#' other letter without a column, adds 0 to a frame, which can be more than
#' the worst real letter at that position scores. [scoreMatrices()] warns of
#' such letters.
#'
#' @param x A matrix or data frame, a TFBSTools matrix or matrix list, or a list
#'   of them.
#' @param pseudocount Number, default `0.8`: the pseudocount `p` added to each
#'   position's total and spread over the letters by their background, for
#'   counts and probabilities.
#' @param background `NULL` (default) for a uniform background over the
#'   matrix's letters (a `PFMatrix`'s own), or a named vector of letter
#'   probabilities such as [letterBackground()] gives, checked as every
#'   function of the package checks a background (see the Background section
#'   of [scoreDistribution()]); in addition, each letter of the matrix must
#'   have a probability above 0. Letters the matrix has no column for are
#'   dropped and the others scaled to sum to 1.
#'   Checked whenever given, also where `type` does not use it.
#' @param sites Number above 0, default `20`: how many sites a probability
#'   matrix stands for.
#' @param type `"auto"` (default), `"counts"`, `"probabilities"`,
#'   `"weights"`, `"odds"` or `"densitometry"`: what the values are (see
#'   above).
#' @param ignoreCase Logical, default `FALSE`: `TRUE` adds a copy of each
#'   column under its label's other case, so that the matrix scores a letter
#'   the same in either case; see [case].
#' @return A positions x letters numeric matrix of scores, letters as column
#'   names, or a named list of them. A matrix built with a background (the
#'   argument, or a `PFMatrix`'s own for counts and probabilities) carries it
#'   as its attribute `background`, which the p-values of
#'   [scoreDistribution()], [scoreMatrices()] and [findHits()] then use.
#'   A matrix made of counts keeps them as its attribute `counts`; one made
#'   of probabilities keeps them as its attribute `probabilities` (as given,
#'   before each position is rescaled to 1), with the number of sites they
#'   stand for as its attribute `sites`. Both are positions x letters
#'   matrices with the letters of `x` (without the lowercase copies of
#'   `ignoreCase`), from which [plotLogo()] draws bits and probabilities.
#'   They leave the scores as they are: every function that takes a score
#'   matrix drops them, and scores and fingerprints it as it would without
#'   them.
#' @export
#' @examples
#' counts <- rbind(A = c(4, 19, 0, 0, 0, 0), C = c(16, 0, 20, 0, 0, 0),
#'                 G = c(0, 1, 0, 20, 0, 20), T = c(0, 0, 0, 0, 20, 0))
#' round(asScoreMatrix(counts), 2)
#' # Probabilities rounded to three decimals are rescaled, then taken as 20 sites.
#' round(asScoreMatrix(round(counts / 20, 3)), 2)
#' # Odds ratios of a kinase matrix (positions x amino acids) become log2 scores.
#' odds <- rbind(c(R = 2, K = 1.5, D = 0.5, E = 0.4), c(2.5, 1, 0.3, 0.8))
#' asScoreMatrix(odds, type = "odds")
#' if (requireNamespace("Biostrings", quietly = TRUE)) {
#'   sites <- Biostrings::DNAStringSet(c("TATAAA", "TATAAT", "TATATA", "CATAAA"))
#'   asScoreMatrix(Biostrings::PWM(sites))
#' }
asScoreMatrix <- function(x, pseudocount = 0.8, background = NULL, sites = 20,
                          type = c("auto", "counts", "probabilities", "weights", "odds",
                                   "densitometry"),
                          ignoreCase = FALSE) {
  call <- sys.call()
  as_score_matrix(x, pseudocount, background, sites, type, ignoreCase, call)
}

score_types <- c("auto", "counts", "probabilities", "weights", "odds", "densitometry")

as_score_matrix <- function(x, pseudocount, background, sites, type, ignore_case, call) {
  opts <- check_motif_options(pseudocount, sites, type, ignore_case, call)
  background <- as_background(background, call)
  if (methods::is(x, "XMatrixList")) x <- as.list(x)
  if (is.list(x) && !is.data.frame(x)) {
    # Unnamed elements are named by their matrix ID, else their position.
    labels <- names(x) %||% rep("", length(x))
    unnamed <- which(is.na(labels) | labels == "")
    labels[unnamed] <- vapply(unnamed, function(i) motif_id(x[[i]]) %||% as.character(i),
                              character(1))
      what <- sprintf("`x[[%d]]`", seq_along(x))
    out <- lapply(seq_along(x), function(i) {
      motif_to_scores(x[[i]], what[i], background, opts, call)
    })
    by_auto <- vapply(x, read_as_counts_by_auto, logical(1))
    if (opts$type == "auto" && any(by_auto)) {
      note_auto_counts(list_some(sprintf("%s (\"%s\")", what, show_text(labels))[by_auto]))
    }
    return(stats::setNames(out, labels))
  }
  scores <- motif_to_scores(x, "`x`", background, opts, call)
  if (opts$type == "auto" && read_as_counts_by_auto(x)) note_auto_counts("`x`")
  scores
}

# Whether type = "auto" reads the plain matrix or data frame `m` as counts
# by its whole numbers alone (a TFBSTools matrix says what it holds).
read_as_counts_by_auto <- function(m) {
  if (is.data.frame(m)) {
    if (!all(vapply(m, is.numeric, logical(1)))) return(FALSE)
    m <- as.matrix(m)
  }
  is.numeric(m) && length(m) > 0 && all(is.finite(m)) && all(m >= 0) && all(m == round(m))
}

# "a, b, c and 12 more"
list_some <- function(x, n = 3) {
  if (length(x) <= n) return(paste(x, collapse = ", "))
  sprintf("%s and %d more", paste(x[seq_len(n)], collapse = ", "), length(x) - n)
}

# Whole numbers of 0 or more are counts for type = "auto", but they could be
# scores or odds as well: one message names the matrices so read (`shown`)
# and how to say otherwise.
note_auto_counts <- function(shown) {
  inform(sprintf("type = \"auto\" read the whole numbers of %s as counts of sites and made log2-odds scores of them. If they are scores already, give type = \"weights\" (\"odds\" or \"densitometry\" for ratios); type = \"counts\" says they are counts.",
                 shown), class = "qorvan_auto_counts")
}

# The conversion options, checked once: pseudocount, sites, type, ignore_case.
check_motif_options <- function(pseudocount, sites, type, ignore_case, call) {
  type <- check_choice(type, "type", score_types, call)
  ignore_case <- check_flag(ignore_case, "ignoreCase", call)
  check_number(pseudocount, "pseudocount", call, min = 0, finite = TRUE)
  check_number(sites, "sites", call, min = 0, min_open = TRUE, finite = TRUE,
               note = "how many sites a probability matrix stands for")
  list(pseudocount = as.double(pseudocount), sites = as.double(sites), type = type,
       ignore_case = ignore_case)
}

motif_id <- function(m) if (methods::is(m, "XMatrix")) methods::slot(m, "ID") else NULL

# One motif as a positions x letters score matrix. `what` names it in errors.
motif_to_scores <- function(m, what, background, opts, call) {
  type <- opts$type
  object_background <- NULL
  if (methods::is(m, "XMatrix")) {
    if (methods::is(m, "ICMatrix")) {
      abort(sprintf("%s is a TFBSTools ICMatrix: its values are information content, neither scores nor counts. Pass the PFMatrix it was made from.",
                    what), call)
    }
    if (methods::is(m, "PFMatrix")) {
      object_background <- as_background(methods::slot(m, "bg"), call,
                                      sprintf("the background of %s", what))
    }
    if (type == "auto") type <- if (methods::is(m, "PWMatrix")) "weights" else "counts"
    m <- methods::slot(m, "profileMatrix")
  }
  # Weights go through the check every door makes of a score matrix.
  weights <- type == "weights"
  m <- orient_motif(m, what, call, weights)
  if (weights) m <- as_weights(m, what, call)
  letters <- colnames(m)
  # The background the weights are built from, which the matrix then carries
  # for its p-values.
  used <- background %||% if (type %in% c("counts", "probabilities")) object_background
  b <- background_for_weights(used, letters, what, call)
  if (type == "auto") type <- detect_score_type(m, what, call)
  scores <- switch(type,
    counts = counts_to_scores(check_counts(m, what, call), b, opts$pseudocount, what, call),
    probabilities = counts_to_scores(check_probabilities(m, what, call) * opts$sites, b,
                                     opts$pseudocount, what, call),
    weights = if (weights) m else as_weights(m, what, call),
    odds = log2(check_odds(m, what, call)),
    densitometry = densitometry_scores(check_odds(m, what, call))
  )
  rownames(scores) <- NULL
  if (opts$ignore_case) scores <- case_matrix(scores, "fold", what, FALSE, call)
  carry_source(carry_background(scores, used), type, m, opts$sites)
}

# --- what a score matrix was made from -------------------------------------------

# The attributes that keep what a score matrix of counts or probabilities was
# made of: "counts", or "probabilities" and the "sites" they stand for. The
# scores are the same with them or without; every door takes the matrix
# without them (prepare_matrix() drops them), so that they change neither a
# result nor a task's fingerprint.
motif_source_attributes <- c("counts", "probabilities", "sites")

# Score matrix `scores` with the values it was made of, when `type` is
# "counts" or "probabilities": `values` (positions x letters, as given, before
# probabilities are rescaled) as attribute `type`, and for probabilities
# `sites`. They come after the background, so that dropping them leaves the
# matrix exactly as it was without them.
carry_source <- function(scores, type, values, sites) {
  if (!type %in% c("counts", "probabilities")) return(scores)
  attr(scores, type) <- matrix(as.double(values), nrow(values), ncol(values),
                               dimnames = list(NULL, colnames(values)))
  if (type == "probabilities") attr(scores, "sites") <- as.double(sites)
  scores
}

# Matrix `m` without the attributes of motif_source_attributes.
drop_motif_source <- function(m) {
  for (a in motif_source_attributes) attr(m, a) <- NULL
  m
}

# A weights matrix as scoreMatrices() takes one, checked by the same rules.
as_weights <- function(m, what, call) {
  m <- prepare_matrix(m, 1L, NULL, FALSE, FALSE, call, what = what)
  storage.mode(m) <- "double"
  m
}

# Letters here are single characters that are not digits, so that positions
# numbered 1 to 9 are not taken for letters.
is_motif_letter <- function(x) is_single_letter(x) & !grepl("^[0-9]$", x)

# A positions x letters double matrix with letters as column names. Row names,
# where given, are position labels for messages. With `weights`, a matrix with
# letters as row names only is turned, and the rest is left to
# prepare_matrix(), as every door that takes score matrices checks them.
orient_motif <- function(m, what, call, weights = FALSE) {
  if (weights) {
    if (is.data.frame(m) && all(vapply(m, is.numeric, logical(1)))) m <- as.matrix(m)
    if (!is.matrix(m) || !is.numeric(m)) return(m)
    row_letters <- !is.null(rownames(m)) && all(is_motif_letter(rownames(m)))
    col_letters <- !is.null(colnames(m)) && all(is_motif_letter(colnames(m)))
    if (row_letters && col_letters) {
      abort(sprintf("%s has single letters as both row and column names: remove the names of the positions (rownames(x) <- NULL if positions are rows).",
                    what), call)
    }
    if (row_letters) m <- t(m)
    storage.mode(m) <- "double"
    return(m)
  }
  if (is.data.frame(m)) {
    numeric_col <- vapply(m, is.numeric, logical(1))
    if (!all(numeric_col)) {
      abort(sprintf("%s is a data frame whose column \"%s\" is not numeric: pass the values only.",
                    what, show_text(names(m)[!numeric_col][1])), call)
    }
    m <- as.matrix(m)
  }
  if (!is.matrix(m) || !is.numeric(m)) {
    abort(sprintf("%s must be a numeric matrix or a TFBSTools matrix, not %s.", what,
                  describe_type(m)), call)
  }
  row_letters <- !is.null(rownames(m)) && all(is_motif_letter(rownames(m)))
  col_letters <- !is.null(colnames(m)) && all(is_motif_letter(colnames(m)))
  if (row_letters && col_letters) {
    abort(sprintf("%s has single letters as both row and column names: remove the names of the positions (rownames(x) <- NULL if positions are rows).",
                  what), call)
  }
  if (row_letters) {
    m <- t(m)
  } else if (!col_letters) {
    abort(sprintf("%s needs its letters as row names (letters x positions) or column names.",
                  what), call)
  }
  if (nrow(m) == 0 || ncol(m) == 0) {
    abort(sprintf("%s has no %s.", what, if (nrow(m) == 0) "positions" else "letters"), call)
  }
  dup <- anyDuplicated(colnames(m))
  if (dup) abort(sprintf("%s has the letter \"%s\" twice.", what, show_text(colnames(m)[dup])), call)
  storage.mode(m) <- "double"
  m
}

# "position 3, letter \"C\"" for the first TRUE cell of `bad`.
cell_label <- function(m, bad) {
  at <- which(bad, arr.ind = TRUE)
  at <- at[order(at[, 1], at[, 2]), , drop = FALSE][1, ]
  position <- if (is.null(rownames(m))) at[1] else rownames(m)[at[1]]
  sprintf("position %s, letter \"%s\" (%s)", show_text(position), show_text(colnames(m)[at[2]]),
          format(m[at[1], at[2]]))
}

position_label <- function(m, i) if (is.null(rownames(m))) i else show_text(rownames(m)[i])

detect_score_type <- function(m, what, call) {
  if (anyNA(m) || any(is.infinite(m))) {
    abort(sprintf("%s has a missing or infinite value at %s: counts, probabilities and odds have none. Fill it in or drop the position; type = \"weights\" keeps scores as they are.",
                  what, cell_label(m, !is.finite(m))), call)
  }
  non_negative <- all(m >= 0)
  if (non_negative && all(m == round(m))) return("counts")
  totals <- rowSums(m)
  if (non_negative && all(abs(totals - 1) <= 0.01)) return("probabilities")
  lowest <- sum(apply(m, 1, min))
  highest <- sum(apply(m, 1, max))
  if (abs(lowest) <= 1e-9 && abs(highest - 1) <= 1e-9) return("weights")
  why <- if (!non_negative) {
    sprintf("it has values below 0 (%s)", cell_label(m, m < 0))
  } else {
    off <- which(abs(totals - 1) > 0.01)[1]
    sprintf("it has values that are not whole numbers (%s) and position %s sums to %s, not 1",
            cell_label(m, m != round(m)), position_label(m, off), format(totals[off]))
  }
  abort(sprintf("%s is neither counts (whole numbers, 0 or more) nor probabilities (each position summing to 1 within 0.01): %s. Say what it holds: type = \"counts\", \"probabilities\", \"weights\" (scores, kept as they are), \"odds\" or \"densitometry\".",
                what, why), call)
}

check_counts <- function(m, what, call) {
  bad <- !is.finite(m) | m < 0
  if (any(bad, na.rm = TRUE) || anyNA(m)) {
    bad[is.na(bad)] <- TRUE
    abort(sprintf("%s has a count that is missing, infinite or below 0 at %s: counts are numbers of sites.",
                  what, cell_label(m, bad)), call)
  }
  totals <- rowSums(m)
  if (any(m != round(m)) && all(abs(totals - 1) <= 0.01)) {
    abort(sprintf("%s holds probabilities (each position sums to 1), not counts: use type = \"probabilities\", which takes them as `sites` sites.",
                  what), call)
  }
  m
}

check_probabilities <- function(m, what, call) {
  bad <- !is.finite(m) | m < 0
  bad[is.na(bad)] <- TRUE
  if (any(bad)) {
    abort(sprintf("%s has a probability that is missing, infinite or below 0 at %s.", what,
                  cell_label(m, bad)), call)
  }
  totals <- rowSums(m)
  off <- which(abs(totals - 1) > 0.01)
  if (length(off)) {
    abort(sprintf("%s has probabilities that sum to %s at position %s: each position must sum to 1 within 0.01.",
                  what, format(totals[off[1]]), position_label(m, off[1])), call)
  }
  m / totals
}

check_odds <- function(m, what, call) {
  bad <- !is.finite(m) | m <= 0
  bad[is.na(bad)] <- TRUE
  if (any(bad)) {
    abort(sprintf("%s has a value at %s that is not a finite number above 0: odds and densitometry values become log2 scores.",
                  what, cell_label(m, bad)), call)
  }
  m
}

# log2(v / rowMeans(v)). A position whose mean overflows or whose ratios
# fall below the normal range (values as far apart as 1e308 and 1e-308) is
# computed on the log scale, where nothing underflows to 0 nor overflows;
# the others keep the direct form, bit for bit.
densitometry_scores <- function(v) {
  ratio <- v / rowMeans(v)
  far <- which(!is.finite(rowMeans(ratio)) | rowSums(ratio < .Machine$double.xmin) > 0)
  scores <- log2(ratio)
  if (length(far)) {
    l <- log2(v[far, , drop = FALSE])
    top <- apply(l, 1, max)
    scores[far, ] <- l - (top + log2(rowMeans(2^(l - top))))
  }
  scores
}

counts_to_scores <- function(m, b, pseudocount, what, call) {
  totals <- rowSums(m) + pseudocount
  if (any(totals <= 0)) {
    abort(sprintf("%s has no counts at position %s and `pseudocount` is 0: its scores would be NaN.",
                  what, position_label(m, which(totals <= 0)[1])), call)
  }
  n <- nrow(m)
  b_cells <- rep(b, each = n)
  log2((m + pseudocount * b_cells) / totals / b_cells)
}

# Many motifs at once, as motif_to_scores() one by one would give them, for
# readMotifs(). Motifs of one kind ("counts", "probabilities" or "auto") with
# the same letters are stacked and converted in one vectorised step; a motif
# that these checks do not clear (and every motif of another kind) goes
# through motif_to_scores(), which converts it or says why not. `values` is
# a list of positions x letters matrices; `what`, `types` and `sites` hold one
# element per motif.
motifs_to_scores <- function(values, what, types, sites, background, opts, call) {
  one_by_one <- function(i) {
    these <- opts
    these$type <- types[i]
    these$sites <- sites[i]
    motif_to_scores(values[[i]], what[i], background, these, call)
  }
  out <- vector("list", length(values))
  letters_key <- vapply(values, function(v) paste(colnames(v), collapse = "\r"), "")
  for (g in split(seq_along(values), paste(types, letters_key, sep = "\n"))) {
    type <- types[g[1]]
    if (!type %in% c("auto", "counts", "probabilities")) {
      out[g] <- lapply(g, one_by_one)
      next
    }
    stacked <- do.call(rbind, values[g])
    widths <- vapply(values[g], nrow, integer(1))
    motif <- rep.int(seq_along(g), widths)
    ends <- cumsum(widths)
    # TRUE for each motif where `flag` (one per row) is TRUE at some row.
    per_motif <- function(flag) diff(c(0, cumsum(as.numeric(flag))[ends])) > 0
    unusable <- per_motif(rowSums(!is.finite(stacked) | stacked < 0) > 0)
    stacked[!is.finite(stacked)] <- 0
    totals <- rowSums(stacked)
    whole <- !per_motif(rowSums(stacked != round(stacked)) > 0)
    near_one <- !per_motif(abs(totals - 1) > 0.01)
    kind <- switch(type,
      auto = ifelse(whole, "counts", ifelse(near_one, "probabilities", NA)),
      counts = ifelse(!whole & near_one, NA, "counts"),
      probabilities = ifelse(near_one, "probabilities", NA)
    )
    empty <- per_motif(totals + opts$pseudocount <= 0)
    slow <- unusable | is.na(kind) | (kind == "counts" & empty)
    if (all(slow)) {
      out[g] <- lapply(g, one_by_one)
      next
    }
    letters <- colnames(stacked)
    first <- g[which(!slow)[1]]
    b <- background_for_weights(background, letters, what[first], call)
    is_probability <- rep.int(!is.na(kind) & kind == "probabilities", widths)
    scale <- ifelse(is_probability, rep.int(sites[g], widths) / totals, 1)
    counts <- stacked * scale
    b_cells <- rep(b, each = nrow(counts))
    scores <- log2((counts + opts$pseudocount * b_cells) /
                     (rowSums(counts) + opts$pseudocount) / b_cells)
    rownames(scores) <- NULL
    if (opts$ignore_case) scores <- case_matrix(scores, "fold", what[first], FALSE, call)
    rows <- split_groups(seq_len(nrow(scores)), motif, length(g))
    fast <- which(!slow)
    out[g[fast]] <- lapply(fast, function(j) {
      carry_source(carry_background(scores[rows[[j]], , drop = FALSE], background), kind[j],
                   values[[g[j]]], sites[g[j]])
    })
    out[g[slow]] <- lapply(g[slow], one_by_one)
  }
  out
}
