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
#' With `strand = "both"` each frame of the window is also read on the minus
#' strand: the reverse complement of the text (each letter replaced by its
#' IUPAC complement: A-T, C-G, R-Y, K-M, B-V, D-H, with S, W and N their own;
#' U pairs with A, and for a matrix that scores U but not T, A pairs with U;
#' case is kept; other bytes stay as they are) is scored with the matrix
#' itself. The same letters therefore score the same, bit for bit, on either
#' strand. The minus strand is made chunk by chunk, once for all the matrices
#' of the chunk, as the text reversed, read with each matrix's columns
#' relabelled by their complements: each frame then adds the weights of its
#' reverse complement in the same order. The anchor, `anchorRow` and the window mean the same
#' footprints on both strands (the window rule is symmetric: the frames of the
#' window on the reverse complement are the mirror images of those on the
#' text).
#'
#' The row keeps the better strand. Ties between strands keep the plus
#' strand; among minus-strand frames of equal score the one that comes first
#' reading the minus strand wins (the rightmost footprint on the plus strand).
#' The row gains a `strand` column ("+" or "-"). `index` is always the 1-based
#' plus-strand start of the frame's footprint (its leftmost base); `seq` is
#' the frame as its strand reads it. Matrices with labels outside the
#' nucleotide codes, such as amino-acid matrices, are refused.
#'
#' With p-values, a frame's letters are drawn from `background` on whichever
#' strand reads it, so one distribution serves both strands; `pBest` counts
#' the `2 W` frame readings of both strands. A [markovBackground()] chain
#' reads the minus strand with its reverse complement: `pFrame` is then the
#' mean of the two strands' p-values (the chance of a reading of either
#' strand), and `pBest` counts `W` readings of each.
#'
#' @section Reductions:
#' `top`, `maxP`, `minPercentile` and `minScore` keep only the rows that pass
#' all of them, as a long table whose rows are identical to the matching rows
#' of the unreduced table (row names included), in its order. They are
#' computed where the rows are scored, a chunk of sequences against every
#' matrix at a time, so that only the kept rows travel back from the workers
#' and a library run never holds the whole table. Rows of sequences too short
#' for a matrix (`NA` rows) are never kept.
#'
#' Results travel back from the workers in their smallest exact form:
#' single-precision scores in four bytes, `scoreNorm` recomputed from the score
#' and the baseline as [scoreSequence()] computes it, identifiers not at all.
#'
#' @section Parallel and distributed runs:
#' The work is split into tasks, each a group of matrices against a chunk of
#' sequences, so that many matrices and few long sequences alike keep every
#' worker busy. With `BPPARAM` any BiocParallel backend runs them:
#' `MulticoreParam()` on the cores of one machine, `SnowParam()` in separate R
#' processes, `BatchtoolsParam()` on a Slurm, SGE or other cluster. The result
#' is identical to the serial one whatever the backend and `chunkSize`.
#'
#' A task that fails, or whose worker is lost, raises an error naming its
#' matrix and chunk, of class `"qorvan_task_error"`, which
#' `BiocParallel::bptry()` turns into the list of task results; passing that
#' list as `BPREDO` to the same call re-runs only the tasks that did not
#' finish:
#' ```
#' partial <- BiocParallel::bptry(scoreMatrices(lib, seqs, BPPARAM = param))
#' scoreMatrices(lib, seqs, BPPARAM = param, BPREDO = partial)
#' ```
#' Each task result carries a fingerprint of what it scored (its matrices,
#' sequences, identifiers and every argument that changes a result); a result
#' in `BPREDO` whose fingerprint differs from this call's task is refused,
#' naming the task, so that results of another call are never mixed in.
#' Every task that finished is kept, on every backend (with
#' `BatchtoolsParam()`, each job saves its results in the registry's
#' directory as it ends); a backend that lost a worker is left stopped, and
#' the next call starts it afresh. [findHits()] says what a cluster run
#' needs.
#'
#' With `value = "score"` on `MulticoreParam()`, the workers write their
#' blocks of the score matrix into one file in shared memory (`/dev/shm`,
#' where the system has it), which this session reads once every task has
#' finished, instead of sending them back: the file is removed when the call
#' ends, whether it succeeds, fails or is interrupted.
#'
#' @param matrices A named list of score matrices, positions x letters as
#'   [scoreSequence()] takes them, or one matrix (named after the argument).
#'   All-numeric data frames are taken through `as.matrix()`.
#' @param seqs Sequences: a character vector, a factor or a Biostrings
#'   `XStringSet` or `XString`.
#' @param anchor Single whole number, default `0L`: `0` searches every frame;
#'   `k > 0` searches the window described below. Negative values are refused.
#' @param baseline Number, default `0`: the reference score of `scoreNorm`,
#'   one for all matrices or one per matrix (in order, or named by matrix).
#' @param seqIds Character vector of identifiers, one per sequence; default
#'   `names(seqs)`, or `"1"`, `"2"`, ... when `seqs` has no names.
#' @param value `NULL` (default) for the long table, or the name of one of its
#'   columns (`"score"`, `"scoreNorm"`, `"index"`, `"seq"`, `"seqId"`, with
#'   `strand = "both"` `"strand"`, with `pvalues = TRUE` `"pFrame"` and
#'   `"pBest"`, with a `reference` `"percentile"`, and with either `"rank"`)
#'   for a sequences x matrices matrix of that column alone.
#' @param anchorRow `NULL` (default), or the matrix row (1-based) that offset
#'   `anchor` is pinned to: one for all matrices or one per matrix.
#' @param tooShort `"error"` (default) fails the call on the first sequence
#'   that is too short for a matrix, or missing (`NA`); `"NA"` gives such
#'   pairs a row of `NA`s (the identifier kept) and goes on.
#' @param ignoreCase Logical, default `FALSE`: case is kept, as in
#'   [scoreSequence()]. `TRUE` scores a letter the same in either case (a copy
#'   of each column is added under the label's other case) and adds up a
#'   background's chances of the two cases; see [case].
#' @param allowSharedLetters Logical, default `FALSE`. `TRUE` accepts several
#'   columns for one letter, whose weights then add up.
#' @param strand `"+"` (default) scores the text as given; `"both"` also
#'   scores every frame of the window as read on the minus strand, and keeps
#'   the better strand (see Both strands); `"-"` scores the minus strand
#'   only, each frame read as the reverse complement of its footprint.
#' @param warnUnscored Logical, default `TRUE`: warn once about letters that
#'   no column scores.
#' @param pvalues Logical, default `FALSE`. `TRUE` adds `pFrame`, `pBest` and
#'   `rank` (see Value), from each matrix's [scoreDistribution()], computed
#'   once per matrix and call.
#' @param background `NULL` (default) for each matrix's own background (the
#'   attribute `background` that [asScoreMatrix()] and [readMotifs()] give a
#'   matrix built with one), else equal chances of its letters; or a named
#'   vector of letter probabilities such as [letterBackground()] gives, or a
#'   [markovBackground()] chain, for every matrix: the background of the
#'   p-values. It is checked against every matrix whenever it is given, as
#'   [scoreDistribution()] checks it.
#' @param epsilon `NULL` (default) or the accuracy of the p-values, as
#'   [scoreDistribution()] takes it.
#' @param reference `NULL` (default), or a [scoreReference()] of the same
#'   matrices: adds `percentile` and `rank`.
#' @param top `NULL` (default), or a whole number `k`: keep, for each sequence,
#'   only the rows of its `k` best matrices, by `percentile` with a
#'   `reference`, else by `pBest` with `pvalues = TRUE`, else by `score`; ties
#'   keep list order (see Reductions).
#' @param maxP `NULL` (default), or keep only the rows whose `pBest` is at most
#'   `maxP` (needs `pvalues = TRUE`).
#' @param minPercentile `NULL` (default), or keep only the rows whose
#'   `percentile` is at least `minPercentile` (needs a `reference`).
#' @param minScore `NULL` (default), or keep only the rows whose `score` is at
#'   least `minScore`: one number, or one per matrix (in order, or named).
#' @param distributions `NULL` (default) to build each matrix's
#'   [scoreDistribution()] in the call, or a named list of them, one per
#'   matrix, built once and passed again (with `pvalues = TRUE`): each is
#'   checked against its matrix and `background`, and refused by name when it
#'   was built from another.
#' @param BPPARAM `NULL` (default) to run serially in this R session, or a
#'   BiocParallel backend such as `BiocParallel::MulticoreParam(4)`. Its
#'   `progressbar` option shows progress.
#' @param BPREDO A list of task results from an earlier failed call with the
#'   same arguments, as `BiocParallel::bptry()` returns it: only the tasks
#'   that did not finish are run again.
#' @param chunkSize `NULL` (default) to choose from the number of workers, or
#'   the number of sequences per task.
#' @param progress Logical, default `interactive()`: a progress bar in a
#'   serial run; on a backend (a `BatchtoolsParam()` too), one counting the
#'   tasks done as their results arrive.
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
#'   Probabilities lie in `[0, 1]`. A `reference` must have been scored the way
#'   the call scores (`anchor`, `anchorRow`, `strand`, `ignoreCase`,
#'   `allowSharedLetters` and each matrix): a difference is refused, naming
#'   the setting.
#'
#'   With p-values, the attribute `background` holds the background of each
#'   matrix, as a named list whose attribute `from` says where each came from:
#'   `"background"` (the argument), `"matrix"` (the matrix's own) or
#'   `"uniform"`.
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
                          strand = c("+", "both", "-"), warnUnscored = TRUE,
                          pvalues = FALSE, background = NULL, epsilon = NULL,
                          reference = NULL, top = NULL, maxP = NULL, minPercentile = NULL,
                          minScore = NULL, distributions = NULL, BPPARAM = NULL,
                          BPREDO = list(), chunkSize = NULL, progress = interactive()) {
  single_name <- if (is.symbol(substitute(matrices))) deparse(substitute(matrices)) else "matrix"
  score_matrices(matrices, seqs,
                 options = run_options(anchor = anchor, baseline = baseline, seqIds = seqIds,
                                       value = value, anchorRow = anchorRow,
                                       tooShort = tooShort, ignoreCase = ignoreCase,
                                       allowSharedLetters = allowSharedLetters, strand = strand,
                                       warnUnscored = warnUnscored),
                 significance = significance_inputs(pvalues = pvalues, background = background,
                                                    epsilon = epsilon, reference = reference,
                                                    distributions = distributions),
                 reductions = list(top = top, maxP = maxP, minPercentile = minPercentile,
                                   minScore = minScore),
                 backend = backend_options(BPPARAM = BPPARAM, BPREDO = BPREDO,
                                           chunkSize = chunkSize, progress = progress),
                 single_name = single_name, call = sys.call())
}

# The strands scoreMatrices() and scoreReference() take, their default first.
scoreMatrices_strands <- c("+", "both", "-")

# The arguments of a library run, in four groups as given (unchecked), each
# with the defaults of a plain scoring run: how the sequences are scored and
# what is returned; the significance inputs; the reductions (`top`, `maxP`,
# `minPercentile`, `minScore`, as a list); the backend. library_run() checks
# them all.
run_options <- function(anchor = 0L, baseline = 0, seqIds = NULL, value = NULL,
                        anchorRow = NULL, tooShort = "error", ignoreCase = FALSE,
                        allowSharedLetters = FALSE, strand = "+", warnUnscored = TRUE) {
  list(anchor = anchor, baseline = baseline, seqIds = seqIds, value = value,
       anchorRow = anchorRow, tooShort = tooShort, ignoreCase = ignoreCase,
       allowSharedLetters = allowSharedLetters, strand = strand, warnUnscored = warnUnscored)
}

significance_inputs <- function(pvalues = FALSE, background = NULL, epsilon = NULL,
                                reference = NULL, distributions = NULL) {
  list(pvalues = pvalues, background = background, epsilon = epsilon, reference = reference,
       distributions = distributions)
}

backend_options <- function(BPPARAM = NULL, BPREDO = list(), chunkSize = NULL,
                            progress = FALSE) {
  list(BPPARAM = BPPARAM, BPREDO = BPREDO, chunkSize = chunkSize, progress = progress)
}

# Every argument of a library run checked, in one place and before any work:
# the "qorvan_run" that the run reads and never changes. It holds the
# sequences (`sq`), the library as scored (`lib`) and as its letters are drawn
# for p-values (`lib_drawn`, before the case copies), the output shape, the
# scoring settings (window, baselines, strands: what every task needs), the
# significance inputs and the backend.
library_run <- function(matrices, seqs, options, significance, reductions, backend,
                        single_name, call) {
  # In a serial run a DNA, RNA or AA set is read task by task, its text never
  # made whole.
  sq <- as_sequences(seqs, options$seqIds, call, lazy = is.null(backend$BPPARAM))
  anchor <- check_anchor(options$anchor, call)
  too_short <- check_choice(options$tooShort, "tooShort", c("error", "NA"), call)
  strand <- check_strand(options$strand, call, default = scoreMatrices_strands)
  pvalues <- check_flag(significance$pvalues, "pvalues", call)
  warn_unscored <- check_flag(options$warnUnscored, "warnUnscored", call)
  progress <- check_flag(backend$progress, "progress", call)
  case <- case_mode(options$ignoreCase, call)
  allow_shared <- check_flag(options$allowSharedLetters, "allowSharedLetters", call)
  both <- strand == "both"
  bp <- scan_backend(backend$BPPARAM, backend$BPREDO, call)
  chunk_size <- check_chunk_size(backend$chunkSize, call)
  scan <- scan_library(matrices, single_name, case, allow_shared, strand,
                       significance$background, significance$epsilon, call)
  lib <- scan$lib
  reduce <- check_reductions(reductions$top, reductions$maxP, reductions$minPercentile,
                             reductions$minScore, names(lib), call)
  reference <- significance$reference
  shape <- output_shape(options$value, both, pvalues, !is.null(reference), reduce, bp$parallel,
                        call)
  settings <- list(anchor = anchor, baseline = check_baseline(options$baseline, names(lib), call),
                   rows = check_anchor_row(options$anchorRow, lib, names(lib), call),
                   too_short = too_short, both = both, strand = strand,
                   ignore_case = folds_case(case), allow_shared = allow_shared)
  if ("-" %in% strand_set(strand)) settings <- c(settings, complement_tables(lib))
  background <- scan$background
  owns <- scan$owns
  distributions <- significance$distributions
  if (!is.null(distributions)) {
    if (!pvalues) abort("`distributions` are the score distributions of p-values: pass pvalues = TRUE too.", call)
    distributions <- check_distributions(distributions, scan$lib_drawn, names(lib), background,
                                         owns, call)
  }
  # The minus strand alone is read with each background as that strand sees
  # it (a Markov chain reverse-complemented, markov.R).
  if (strand == "-") {
    background <- strand_background(background, "-")
    owns <- lapply(owns, strand_background, "-")
  }
  ref_scores <- if (!is.null(reference)) reference_scores(reference, lib, settings, call)
  if (too_short == "error") check_lengths(sq, lib, anchor, settings$rows, call)
  structure(list(sq = sq, lib = lib, lib_drawn = scan$lib_drawn, shape = shape,
                 settings = settings, background = background, owns = owns,
                 epsilon = scan$epsilon, distributions = distributions,
                 ref_scores = ref_scores, warn_unscored = warn_unscored, parallel = bp$parallel,
                 workers = bp$workers, BPPARAM = bp$BPPARAM, BPREDO = bp$BPREDO,
                 chunk_size = chunk_size, progress = progress),
            class = "qorvan_run")
}

# The library run behind scoreMatrices(), scoreReference() and motifMatrix():
# every argument checked before any work (library_run()), then prepare, run
# and shape.
score_matrices <- function(matrices, seqs, options = run_options(),
                           significance = significance_inputs(), reductions = list(),
                           backend = backend_options(), single_name, call) {
  run_library(library_run(matrices, seqs, options, significance, reductions, backend,
                          single_name, call), call)
}

# A checked library run: prepare, run and shape.
run_library <- function(run, call) {
  sq <- run$sq
  lib <- run$lib
  shape <- run$shape
  BPPARAM <- run$BPPARAM

  # Prepare.
  if (run$parallel && !BiocParallel::bpisup(BPPARAM) && length(sq$len) && length(lib)) {
    # Started once for the call, for the distributions and the tasks.
    BiocParallel::bpstart(BPPARAM)
    on.exit(stop_backend(BPPARAM), add = TRUE)
  }
  sig <- significance_tables(run, call)
  # After the distributions, which refuse an `epsilon` too fine for a matrix.
  if (run$warn_unscored && length(lib)) warn_unscored(sq, lib, call)
  plan <- plan_tasks(sq$len, length(lib), run$workers, run$parallel, run$chunk_size,
                     "-" %in% strand_set(run$settings$strand),
                     whole_library = !is.null(shape$reduce))
  if (is.null(sq$text)) run$read <- new.env(parent = emptyenv())
  tasks <- lapply(seq_len(nrow(plan)), function(t) {
    make_task(plan[t, ], run, sig, n_chunks = attr(plan, "chunks"))
  })
  if (run$parallel) tasks <- fingerprint_tasks(tasks, plan)

  # Scores of forked workers come through shared memory.
  shared <- if (identical(shape$value, "score") && is.null(shape$reduce) &&
                methods::is(BPPARAM, "MulticoreParam") && length(tasks) > 1) {
    shared_scores_file(length(sq$len), length(lib))
  }
  if (!is.null(shared)) {
    on.exit(unlink(shared$path), add = TRUE)
    for (t in seq_along(tasks)) tasks[[t]]$shared <- shared
  }

  # Run.
  result_of <- if (is.null(shared)) {
    run_tasks(tasks, score_task, BPPARAM, run$BPREDO, call, progress = run$progress)
  } else {
    withCallingHandlers(run_tasks(tasks, score_task, BPPARAM, run$BPREDO, call),
                        qorvan_task_error = function(e) {
                          results <- attr(e, "result")
                          for (t in which(BiocParallel::bpok(results))) {
                            if (inherits(results[[t]]$value, "qorvan_shared_block")) {
                              results[[t]]$value <- read_shared_block(shared, tasks[[t]])
                            }
                          }
                          attr(e, "result") <- results
                          stop(e)
                        })
  }
  # Shape. The blocks written to shared memory are read at once; those that
  # came from BPREDO come with the other tasks' results.
  blocks <- function(t) expand_task(result_of(t), tasks[[t]])
  out <- if (is.null(shared)) {
    assemble(blocks, length(tasks), shape, sq, names(lib))
  } else {
    assemble(blocks, length(tasks), shape, sq, names(lib),
             filled = read_shared_scores(shared, length(lib), list(sq$ids, names(lib))))
  }
  if (!is.null(shared)) unlink(shared$path)
  if (is.null(shape$reduce)) {
    out <- add_significance(out, shape, lib, sq, run$settings, sig)
  }
  if (!is.null(sig$dists)) attr(out, "background") <- distribution_backgrounds(sig$dists, names(lib))
  out
}

# What the significance columns are computed from: each matrix's distribution
# (`dists`, and `dists_minus` where a Markov chain reads the minus strand
# with its reverse-complemented chain, markov.R) and the reference scores.
significance_tables <- function(run, call) {
  dists <- if (run$shape$uses_p) {
    run$distributions %||% build_distributions(run$lib_drawn, run$background, run$owns,
                                               run$epsilon, run$BPPARAM, call)
  }
  minus_background <- strand_background(run$background, "-")
  minus_owns <- lapply(run$owns, strand_background, "-")
  dists_minus <- if (!is.null(dists) && run$shape$both &&
                     (!identical(minus_background, run$background) ||
                      !identical(minus_owns, run$owns))) {
    unname(build_distributions(run$lib_drawn, minus_background, minus_owns, run$epsilon,
                               run$BPPARAM, call))
  }
  list(dists = dists, dists_minus = dists_minus, ref_scores = run$ref_scores)
}
