# Markov backgrounds: the letters of a frame drawn from an order-k chain
# over A, C, G and T, counted from sequences or a genome. A chain of order 0
# is a letter background and is handed on as one, so that its p-values are
# those of the letter path bit for bit; above order 0 the distribution of a
# frame's score is built by the same code, with the chance of a frame taken
# along the chain (markov_class_chance(), markov_grid_probabilities()).

#' A Markov background counted from sequences or a genome
#'
#' An order-`k` Markov chain over `A`, `C`, `G` and `T` (or `U`, for RNA):
#' the chance of each letter given the `k` letters before it, counted from the
#' words of `k + 1` letters of `seqs` with Biostrings'
#' `oligonucleotideFrequency()`.
#' It is taken as `background` wherever a background is taken
#' ([scoreDistribution()], [findHits()], [scoreMatrices()] with
#' `pvalues = TRUE`): `pFrame` is then the chance that a frame of a sequence
#' drawn from the chain, started from its stationary distribution, scores at
#' least as much. Order 0 is a letter background, and gives exactly the
#' p-values of the letter frequencies it holds.
#'
#' @section Counting:
#' The words are those of the strand given, read as the package reads text:
#' lowercase letters count as their uppercase ones, and a word holding any
#' other letter than `A`, `C`, `G` or `T` (`N`, an IUPAC code, a gap) is
#' skipped. The text (sequences in memory, an indexed FASTA file read sequence
#' by sequence, a BSgenome) is counted in chunks of `chunkBases` bases that
#' overlap by `order` bases, so that
#' every word is counted once. `pseudocount` is added to the count of every
#' word of `order + 1` letters. A context that is never followed by a letter
#' (possible without pseudocount) continues with the letter frequencies.
#'
#' @section RNA:
#' RNA is counted over `A`, `C`, `G` and `U`: the chain's letters, words and
#' contexts are then named with `U`, and it is the background of matrices
#' that score `U` (their minus strand pairs `A` with `U`, as for
#' `strand = "both"`). Text is RNA when it is an `RNAStringSet` or
#' `RNAString`, or text (a character vector, a `BStringSet`) that holds `U`
#' and no `T` in either case. Other text is DNA: a word holding a `U` is then
#' skipped, as a word holding any other letter is. A FASTA file and a
#' `BSgenome` are read as DNA.
#'
#' @section Both strands:
#' The minus strand is read with the reverse-complemented chain: the chain of
#' the words of the strand read. A chain counted on both strands (pass the
#' sequences and their reverse complements) is its own reverse complement.
#'
#' @section Accuracy:
#' The p-values are built as for a letter background (see
#' [scoreDistribution()]): the frames of the far tail enumerated and their
#' chances taken along the chain, and below them a grid whose distribution
#' is computed by a recursion over the grid and the last `order` letters.
#' The accuracy of the letter background holds (1% down to `1e-8`, 10% down
#' to `1e-12`, the top score included) for orders 0 to 2 and DNA matrices of
#' up to 30 rows.
#'
#' @param seqs A character vector, a Biostrings `XStringSet`, an indexed
#'   FASTA file as `Rsamtools::FaFile`, or a `BSgenome`.
#' @param order Whole number from 0 to 5, default `1L`: the letters before
#'   each letter that its chance depends on.
#' @param pseudocount Number, default `0`: added to every word's count. It
#'   must be finite, 0 or more, and small enough that the `4^(order + 1)`
#'   counts it is added to sum to a finite number.
#' @param chunkBases Number, default `2^22`: the bases read and counted at a time
#'   (10 Mb of text counted at order 2 in 0.66 s, against 3.9 s at `2^24`).
#' @param x A `qorvan_markov_background`.
#' @param ... Unused.
#' @return A `qorvan_markov_background`: a list with `order`, `letters`
#'   (`"A"`, `"C"`, `"G"`, `"T"`, or `"U"` last for RNA), `counts` (the
#'   words' counts, named, in the order of `oligonucleotideFrequency()`),
#'   `pseudocount`, `transition` (one
#'   row per context of `order` letters, one column per letter: the chance of
#'   the letter after it), `stationary` (the chance of each context) and
#'   `frequencies` (the stationary chance of each letter). It prints as a
#'   short summary. Every function that takes it checks these elements
#'   first: a chain whose elements were removed or changed (a transition row
#'   or the stationary chances that are not finite, or do not sum to 1 within
#'   `1e-6`) is refused.
#' @export
#' @examples
#' if (requireNamespace("Biostrings", quietly = TRUE)) {
#'   bg <- markovBackground(c("ACGCGTTACGCGAT", "ttacgcgcaaat"), order = 1L)
#'   bg
#'   m <- rbind(c(A = 0, C = 2, G = 0, T = 0), c(0, 0, 2, 0), c(0, 2, 0, 0))
#'   d <- scoreDistribution(m, background = bg)
#'   scorePvalue(d, 6)
#' }
markovBackground <- function(seqs, order = 1L, pseudocount = 0, chunkBases = 2^22) {
  markov_background(seqs, order, pseudocount, chunkBases, sys.call())
}

markov_letters <- c("A", "C", "G", "T")

# The letters of a chain counted from RNA.
rna_letters <- c("A", "C", "G", "U")

# The longest context counted: 4^6 words.
markov_max_order <- 5L

markov_background <- function(seqs, order, pseudocount, chunk_bases, call) {
  check_count(order, "order", call, max = markov_max_order, note = "letters of context")
  check_number(pseudocount, "pseudocount", call, min = 0, finite = TRUE)
  # Added to each of the 4^(order + 1) words, it must leave their sum finite
  # (with room for the counts), or every chance would be 0 or NaN.
  most <- .Machine$double.xmax / 2 / length(markov_letters)^(order + 1)
  if (pseudocount > most) {
    abort(sprintf("`pseudocount` must be at most %s at order %d (it is added to each of the %d words, whose sum must stay finite), not %s.",
                  format(most, digits = 3), as.integer(order), length(markov_letters)^(order + 1),
                  format(pseudocount)), call)
  }
  chunk_bases <- check_chunk_bases(chunk_bases, call)
  need_package("Biostrings", "markovBackground()", call)
  order <- as.integer(order)
  source <- hit_source(seqs, NULL, call, case = "keep")
  if (source$kind == "fasta") on.exit(close_fastas(), add = TRUE)
  alphabet <- chain_letters(seqs, source)
  counts <- count_words(source, order, chunk_bases, alphabet)
  if (sum(counts) + pseudocount == 0) {
    abort(sprintf("`seqs` holds no word of %d letters %s to count.", order + 1L,
                  paste(paste(alphabet[1:3], collapse = ", "), "or", alphabet[4])), call)
  }
  bg <- markov_chain(counts, order, as.double(pseudocount), alphabet)
  # A guard: the chain of any counts is a proper one.
  validate_markov_background(bg, "The chain counted from `seqs`", call)
  bg
}

# The letters of the chain of `seqs`: A, C, G and U for RNA (an RNAStringSet
# or RNAString, or text that holds U and no T, in either case), else A, C, G
# and T.
chain_letters <- function(seqs, source) {
  if (inherits(seqs, c("RNAStringSet", "RNAString"))) return(rna_letters)
  if (source$kind != "text") return(markov_letters)
  has <- function(pattern) any(grepl(pattern, source$text, perl = TRUE, useBytes = TRUE))
  if (has("[Uu]") && !has("[Tt]")) rna_letters else markov_letters
}

# The counts of the words of `order + 1` letters of every region of the
# source, in chunks that overlap by `order` bases: a piece reads `order`
# bases past its own part, so each word is counted in the piece it starts in.
count_words <- function(source, order, chunk_bases, alphabet = markov_letters) {
  width <- order + 1L
  counts <- numeric(length(alphabet)^width)
  pieces <- plan_pieces(source$regions, chunk_bases, order)
  if (!nrow(pieces)) return(word_names(counts, width, alphabet))
  for (chunk in unique(pieces$chunk)) {
    text <- read_piece_text(source, pieces[pieces$chunk == chunk, , drop = FALSE])
    counts <- counts + as.vector(Biostrings::oligonucleotideFrequency(
      as_counted_dna(text, alphabet), width, simplify.as = "collapsed"))
  }
  word_names(counts, width, alphabet)
}

# Text as a DNAStringSet, by the package's text rules: case folded (case.R),
# and every byte other than A, C, G, T as N, so that a
# word holding it is not counted. RNA text (`alphabet` with U) holds no T:
# its U is counted in the place of T.
as_counted_dna <- function(text, alphabet = markov_letters) {
  text <- fold_lowercase(text)
  Encoding(text) <- "bytes"
  if (identical(alphabet, rna_letters)) text <- gsub("U", "T", text, fixed = TRUE, useBytes = TRUE)
  text <- gsub("[^ACGT]", "N", text, perl = TRUE, useBytes = TRUE)
  Encoding(text) <- "unknown"
  Biostrings::DNAStringSet(text)
}

# Every word of `width` letters of `alphabet`, the first letter varying
# slowest (the order of oligonucleotideFrequency()).
word_names <- function(counts, width, alphabet = markov_letters) {
  grid <- rev(expand.grid(rep(list(alphabet), width), stringsAsFactors = FALSE))
  stats::setNames(counts, do.call(paste0, grid))
}

# The chain of the word counts: the chance of each letter after each context
# (a context never followed by a letter continues with the letter
# frequencies), and the stationary chances of the contexts.
markov_chain <- function(counts, order, pseudocount, alphabet = markov_letters) {
  a <- length(alphabet)
  states <- a^order
  counted <- counts + pseudocount
  # Row u: the words that start with context u; column x: their last letter.
  by_context <- matrix(counted, states, a, byrow = TRUE)
  letter_counts <- colSums(by_context)
  frequencies <- letter_counts / sum(letter_counts)
  totals <- rowSums(by_context)
  transition <- by_context / ifelse(totals > 0, totals, 1)
  transition[totals == 0, ] <- rep(frequencies, each = sum(totals == 0))
  contexts <- if (order) names(counts)[seq(1, length(counts), by = a)] else ""
  contexts <- substr(contexts, 1, order)
  dimnames(transition) <- list(contexts, alphabet)
  stationary <- markov_stationary(transition, order, rowSums(by_context))
  names(stationary) <- contexts
  # The stationary chance of a letter: that of the letter after a context.
  if (order) frequencies <- as.vector(stationary %*% transition)
  structure(list(order = order, letters = alphabet, counts = counts,
                 pseudocount = pseudocount, transition = transition,
                 stationary = stationary,
                 frequencies = stats::setNames(frequencies, alphabet)),
            class = "qorvan_markov_background")
}

# Stationary chances of the contexts of a chain of order >= 1, by iterating
# the lazy chain (the same stationary distribution, never periodic) from the
# contexts' own frequencies until it no longer moves.
markov_stationary <- function(transition, order, context_counts) {
  if (!order) return(1)
  states <- nrow(transition)
  a <- ncol(transition)
  pi <- if (sum(context_counts) > 0) context_counts / sum(context_counts) else
    rep(1 / states, states)
  for (step in seq_len(100000)) {
    nxt <- markov_step(pi, transition)
    nxt <- (pi + nxt) / 2
    moved <- max(abs(nxt - pi))
    pi <- nxt / sum(nxt)
    if (moved < 1e-17) break
  }
  pi
}

# One step of the chain on the chances of the contexts: context u followed
# by letter x is the context of its last `order` letters.
markov_step <- function(pi, transition) {
  states <- nrow(transition)
  a <- ncol(transition)
  flow <- pi * transition
  # Column x of `flow` goes to the contexts (u without its first letter) x.
  dim(flow) <- c(states / a, a, a)
  rest <- apply(flow, c(1, 3), sum)
  as.vector(t(rest))
}

# The chain of the minus strand: the counts of each word's reverse
# complement, each letter complemented by the package's one complement map
# (strands.R).
markov_reverse_complement <- function(bg) {
  words <- names(bg$counts)
  complements <- complement_map(bg$letters)[bg$letters]
  flipped <- chartr(paste(bg$letters, collapse = ""), paste(complements, collapse = ""),
                    vapply(lapply(strsplit(words, ""), rev), paste, character(1), collapse = ""))
  markov_chain(stats::setNames(unname(bg$counts[flipped]), words), bg$order, bg$pseudocount,
               bg$letters)
}

#' @rdname markovBackground
#' @export
print.qorvan_markov_background <- function(x, ...) {
  f <- x$frequencies
  cat(sprintf("<Markov background: order %d, %s words of %d letters counted%s; letters %s>\n",
              x$order, format(sum(x$counts), big.mark = ","), x$order + 1L,
              if (x$pseudocount > 0) sprintf(", pseudocount %s", format(x$pseudocount)) else "",
              paste(sprintf("%s %.3f", names(f), f), collapse = ", ")))
  invisible(x)
}

# --- as a background -------------------------------------------------------------

# A Markov background is one kind of background (background.R): its
# stationary letter chances are checked and fitted to a matrix as a letter
# background is; above order 0 the fitted chances carry the chain as their
# attribute "chain", which build_distribution() follows.
check_markov_background <- function(x, arg, call) {
  validate_markov_background(x, arg, call)
  letters_bg <- validate_letter_background(x$frequencies, arg, call)
  structure(list(kind = "markov", chances = letters_bg$chances, model = x, arg = arg),
            class = "qorvan_background")
}

fit_markov_background <- function(bg, letters, copies, what, call) {
  q <- fit_letter_chances(bg, letters, copies, what, call)
  if (bg$model$order == 0) return(q)
  attr(q, "chain") <- unclass(bg$model)[c("order", "transition", "stationary")]
  q
}

# --- chances along the chain -----------------------------------------------------

# The chance of each frame of letter classes under the chain started from its
# stationary distribution: `letter_at` (frames x rows) holds each frame's
# class at each row by its first letter, `members[[i]]` the letters of each
# class of row i (in the order of that row's classes, first letters
# ascending), `a` the letters of the chain. A forward pass over the contexts
# of the last `order` letters sums the chances of every letter path through
# the classes (one letter per class gives the chance of that frame).
markov_class_chance <- function(letter_at, members, a, chain) {
  n <- ncol(letter_at)
  k <- chain$order
  count <- nrow(letter_at)
  # in_class(i)[f, l]: letter l lies in frame f's class at row i.
  in_class <- function(i) {
    lookup <- base::matrix(FALSE, a, a)
    for (m in members[[i]]) lookup[m[1], m] <- TRUE
    lookup[letter_at[, i], , drop = FALSE]
  }
  first <- min(k, n)
  start <- markov_start(chain, first)
  # The contexts of the first letters, the first letter slowest.
  idx <- as.matrix(rev(expand.grid(rep(list(seq_len(a)), first))))
  forward <- base::matrix(rep(start, each = count), count, length(start))
  for (i in seq_len(first)) {
    allowed <- in_class(i)
    forward <- forward * allowed[, idx[, i], drop = FALSE]
  }
  contexts <- a^k
  for (i in seq_len(n - first) + first) {
    allowed <- in_class(i)
    step <- base::matrix(0, count, contexts)
    for (s in seq_len(contexts)) {
      for (l in seq_len(a)) {
        to <- ((s - 1) * a + l - 1) %% contexts + 1
        p <- chain$transition[s, l]
        if (p > 0) step[, to] <- step[, to] + forward[, s] * p * allowed[, l]
      }
    }
    forward <- step
  }
  rowSums(forward)
}

# Stationary chances of the first `first` letters (a prefix of the context).
markov_start <- function(chain, first) {
  k <- chain$order
  a <- ncol(chain$transition)
  if (first == k) return(chain$stationary)
  as.vector(rowsum(chain$stationary, (seq_along(chain$stationary) - 1) %/% a^(k - first)))
}

# The distribution of the summed grid steps below the top under the chain:
# element j is the chance that a frame lies j - 1 steps below the top, with
# no letter whose step is NA. `steps` is rows x letters (the chain's
# letters). The recursion carries, for each count of steps, the chance of
# each context of the last letters; the first `order` rows start from the
# stationary chances of their letters.
markov_grid_probabilities <- function(steps, chain) {
  n <- nrow(steps)
  k <- chain$order
  a <- ncol(chain$transition)
  first <- min(k, n)
  start <- markov_start(chain, first)
  # The step count of every start context, the first letter slowest.
  idx <- as.matrix(rev(expand.grid(rep(list(seq_len(a)), first))))
  offset <- rep(0, nrow(idx))
  for (i in seq_len(first)) offset <- offset + steps[cbind(i, idx[, i])]
  start[is.na(offset)] <- 0
  offset[is.na(offset)] <- 0
  probs <- matrix(0, max(offset) + 1, a^first)
  probs[cbind(offset + 1, seq_len(a^first))] <- start
  states <- a^k
  # One step of the chain as a matrix: context u followed by letter x moves
  # to context v (u without its first letter, then x), with chance P(x | u).
  u <- rep(seq_len(states), a)
  x <- rep(seq_len(a), each = states)
  step <- matrix(0, states, states)
  step[cbind(u, ((u - 1) * a + x - 1) %% states + 1)] <- chain$transition[cbind(u, x)]
  # The contexts that end in each letter, and the steps they move down.
  ends_in <- lapply(seq_len(a), function(x) seq(x, states, by = a))
  for (i in seq_len(n - first) + first) {
    use <- which(!is.na(steps[i, ]))
    shift <- steps[i, use]
    cells <- nrow(probs)
    moved <- probs %*% step
    grown <- matrix(0, cells + max(shift), states)
    for (v in seq_along(use)) {
      to <- ends_in[[use[v]]]
      grown[shift[v] + seq_len(cells), to] <- moved[, to]
    }
    probs <- grown
  }
  rowSums(probs)
}

# The chance under the chain that every letter of a frame is `allowed`
# (rows x letters, logical).
markov_all_allowed <- function(allowed, chain) {
  steps <- ifelse(allowed, 0, NA_real_)
  sum(markov_grid_probabilities(steps, chain))
}

# The background of the strand read: a Markov background's minus strand
# reads its reverse-complemented chain; any other background serves both.
# Takes a background as given or as checked by as_background().
strand_background <- function(background, strand) {
  if (strand != "-") return(background)
  if (inherits(background, "qorvan_markov_background")) {
    return(markov_reverse_complement(background))
  }
  if (inherits(background, "qorvan_background") && background$kind == "markov") {
    background$model <- markov_reverse_complement(background$model)
    background$chances <- validate_letter_background(background$model$frequencies,
                                                     background$arg, NULL)$chances
  }
  background
}
