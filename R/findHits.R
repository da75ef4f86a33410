#' Every hit of a library of matrices along sequences or a genome
#'
#' Finds every frame whose score passes, for every matrix, on the strands
#' asked for: along a batch of sequences, an indexed FASTA file or a BSgenome,
#' whole or restricted to `ranges`. Where [scoreMatrices()] keeps the best
#' frame of each sequence, `findHits()` keeps them all.
#'
#' @section Which frames are hits:
#' A frame is scored by the rules of [scoreSequence()]: its weights added in
#' single precision, a letter that no column scores adding 0. It is a hit when
#' its `pFrame`, the chance that one frame of letters drawn from `background`
#' scores at least as much (see [scoreDistribution()]), is at most `maxP`;
#' or, when `minScore` is given instead, when its score is at least
#' `minScore`. Frames scoring `-Inf` or `NaN` are never hits. The score cut of
#' each matrix is `scoreThreshold(distribution, maxP)`: a frame scores at
#' least the cut exactly when its `pFrame` is at most `maxP`. The cut is exact
#' in score (every frame is compared with it as [scoreSequence()] scores it),
#' but its p-value is the look-up's, within the accuracy stated in
#' [scoreDistribution()]: frames that score near the cut may fall on either
#' side of a p-value computed exactly. `minScore` gives an exact score cut.
#'
#' A matrix whose best frame has a `pFrame` above `maxP` can have no hit: a
#' warning names it with the smallest `pFrame` it can reach (`minP` in the
#' thresholds).
#'
#' The hit set is exact: every frame is accounted for, none is found twice.
#' The search asks the primitive for the best frame of a window of frames,
#' the first of the best: a window whose best frame does not pass holds no
#' hit; when it passes it is a hit, and the frames left and right of it are
#' searched next (whole after a tile's first hit, halved after later ones
#' when they hold more than 8 frames; a passing window of at most 8 frames
#' has its frames scored one by one). The first windows
#' are tiles, cut once from each strand's text of a chunk and shared by every
#' matrix of a task (a sequence that short stays whole). A tile without a
#' hit costs one row of a native call, a tile with one the copies of its
#' parts, so the tiles are the larger the fewer frames pass: 2,048 frames
#' where the cut's pFrame is 10^-4, 512 at 10^-3, 4,096 at 10^-5, 16,384 at
#' 10^-6 (from 256 to 16,384; a task takes its loosest matrix's size).
#'
#' @section Case:
#' By default (`ignoreCase = TRUE`) case does not matter: a lowercase letter
#' scores as its uppercase letter (as genome scanners treat soft-masking), the
#' text being read in uppercase for every input form, so that `frame` is
#' uppercase and sequences in memory, a FaFile and a BSgenome of one FASTA
#' give the same hits. A matrix's lowercase column labels are read as
#' uppercase too, and a background's chances of a letter's two cases are
#' added up. `ignoreCase = FALSE` keeps case, in the text, the labels and the
#' background, as [scoreMatrices()] does by default (see [case]).
#' `maskLowercase = TRUE` instead leaves out every frame that touches a
#' lowercase letter, on either strand: such frames are no hits and are not
#' counted in `framesTested`. It needs an input that keeps case (a character
#' vector, a `BStringSet`, a FaFile); a `DNAStringSet` or a `BSgenome` holds
#' none and is refused.
#'
#' @section Both strands:
#' A minus-strand frame is the reverse complement of its footprint, as that
#' strand reads it (the IUPAC complements of [scoreMatrices()]), scored with
#' the matrix itself: the same letters score the same on either strand. With
#' many matrices, the reverse complement of each chunk is made once, for
#' every matrix; with one or two (per task), the minus strand is searched
#' over the plus text with each matrix turned (rows reversed, letters
#' complemented), which adds the same weights in another order: every
#' footprint whose turned score comes within a bound of that rounding of the
#' cut is scored again, exactly, as its reverse complement, so the hits are
#' the same either way. Its `pFrame` comes from the same distribution, the letters of the
#' strand read being drawn from `background`. A [markovBackground()] chain
#' describes the strand it was counted on: the minus strand is read with the
#' reverse-complemented chain, so each strand has its own distribution and
#' score cut (the `minScore` of the thresholds is then the lower of the two,
#' and each hit passes its own strand's). `start` and `end` are always
#' the footprint's plus-strand coordinates, and `frame` is the text as its
#' strand reads it.
#'
#' @section qValue:
#' `qValue` is the Benjamini-Hochberg adjusted `pFrame` over every frame
#' tested for that matrix, on the strands scanned (`framesTested` in the
#' thresholds): `p.adjust(p, method = "BH")` over all of them. Where a
#' matrix has at most 131,072 frames to test, every frame is scored and the
#' `qValue` is exact. Above that, it is computed from the hits alone, with the
#' count of frames tested: the step-up formula then leaves out the frames that
#' did not pass, which could only lower the running minimum, so the `qValue`
#' is an upper bound of the exact one (and equals it wherever it is at most
#' the matrix's `maxP`). The `qValue` column of the thresholds says which.
#'
#' @section Speed and R's memory settings:
#' On a genome, much of a scan's time is R's garbage collector, which runs
#' more often the less room R's heap leaves, and walks every object of every
#' loaded package when it runs in full. R grows that room cautiously by
#' default. Setting `R_GC_MEM_GROW=3` (or a larger starting heap,
#' `R_VSIZE=500M`) in the environment before R starts, for example in
#' `~/.Renviron` (see [base::Memory] and [base::Startup]), lets it grow
#' faster. Measured on a 15-core AMD EPYC host with R 4.2, both strands,
#' `maxP = 1e-4`, 20 matrices of 6 to 20 rows, from an indexed FASTA file:
#'
#' | setting | 4 x 10^7 bases | 2 x 10^8 bases | peak memory (2 x 10^8) |
#' |---|---|---|---|
#' | default | 4.2 s | 19.2-20.1 s | 579 MB |
#' | `R_GC_MEM_GROW=3` | 3.2 s | 15.8-16.2 s | 675 MB |
#' | `R_VSIZE=500M` | 2.7 s | 14.1-14.2 s | 993 MB |
#' | `R_VSIZE=1G` | 3.2 s | 13.8 s | 1,173 MB |
#'
#' One matrix (HNF4alpha) over 4 x 10^7 bases took 0.63-0.66 s by default
#' and 0.43-0.46 s with either setting. The hits are the same.
#'
#' @section Genome input:
#' A `Rsamtools::FaFile` (indexed, see `Rsamtools::indexFa()`) or a
#' `BSgenome` is read sequence by sequence in chunks of `chunkBases` bases,
#' so that the memory held is that of about one chunk (its text and reverse
#' complement) and the hits, whatever the genome's size. Chunks of a long
#' sequence overlap by the longest matrix less one base, and each frame
#' belongs to the chunk it starts in. A FASTA file stays open for every chunk
#' of a call. `ranges` restricts the scan to the frames lying inside a range;
#' overlapping ranges are merged first, and their strand is ignored. Each
#' chunk's reverse complement is made once for all matrices.
#'
#' The work is split into tasks, a chunk against a group of matrices, run in
#' this session (with a progress bar per chunk when `progress` is `TRUE`) or
#' on a BiocParallel backend given as `BPPARAM`, where a worker reads its
#' chunk of a FASTA file or BSgenome itself. The hits are the same, in the
#' same order, on every backend and for every `chunkBases`. On a backend,
#' the work sets the number of tasks: one per 2.5 x 10^7 frames to test (the
#' `framesTested` of the thresholds, summed over the matrices), at most four
#' per worker, each chunk at least 65,536 bases. A scan of fewer than
#' 3 x 10^8 frames runs in this session even when `BPPARAM` is given, as
#' without it: starting the workers and sending them their chunks would
#' cost more than the scan (four forked workers take about 0.7 s before
#' the first task ends, while one matrix over 4 x 10^7 bases, both strands,
#' takes about 0.4 s here). Its errors are then those of a serial run, and
#' `BPREDO` is not needed; a call given a non-empty `BPREDO` always runs on
#' the backend.
#'
#' @section One hit per site:
#' A palindromic motif passes on both strands of one site, and a site that
#' scores well often has neighbouring frames that pass too. `overlaps`
#' thins the hits after the scan, matrix by matrix: `"bestStrand"` keeps one
#' hit per footprint (as FIMO's `--max-strand`), `"best"` one hit per group
#' of overlapping frames, chosen greedily (as universalmotif's
#' `no.overlaps`). `pFrame` and `qValue` of the hits kept are those of the
#' full scan (every frame tested still counts); the thresholds' `hits` count
#' those kept.
#'
#' @section Writing BED or GFF3:
#' `file = "hits.bed"` writes the BED6+3 file described above, whose whole
#' scores from 0 to 1000 browsers and `bedToBigBed` accept. The `GRanges`
#' result can also be written by `rtracklayer::export()`:
#' `rtracklayer::export(hits, "hits.gff3")` writes a GFF3 file with every
#' metadata column as an attribute; `rtracklayer::export(hits, "hits.bed")`
#' writes the `score` column as it is (set `hits$name <-
#' as.character(hits$matrix)` first for the name), which is not the whole
#' number that browsers ask for.
#' @section Lost workers and BPREDO:
#' Every task that finishes is kept in this session as it arrives. When a
#' task fails, or a worker or job is lost, the call fails with an error of
#' class `"qorvan_task_error"` naming the tasks that did not finish by what
#' they held (the matrices, and the chunk as sequence and coordinates).
#' `BiocParallel::bptry()` hands back the list of task results, and the same
#' call with that list as `BPREDO` runs only the tasks that did not finish:
#' ```
#' partial <- BiocParallel::bptry(findHits(lib, genome, BPPARAM = param))
#' hits <- findHits(lib, genome, BPPARAM = param, BPREDO = partial)
#' ```
#' Each task carries a fingerprint of all it holds, so a result in `BPREDO`
#' from a call with other matrices, sequences, cuts or chunks is refused. A
#' backend that lost a worker is left stopped, and the next call starts it
#' afresh.
#'
#' @section On a cluster (BatchtoolsParam):
#' With `BiocParallel::BatchtoolsParam()` each task runs as part of a
#' batchtools job. A job saves each task's result in the registry's
#' directory as soon as it has it, and this session reads it from there while
#' the jobs run (every 0.2 s): with `file`, the hits of a chunk are written
#' once its tasks are done, and the session holds only the results not yet
#' written, as with other backends. A lost job (cancelled, killed for memory
#' or time) loses only the tasks it had not finished, and the same call with
#' `BPREDO` runs only those:
#' ```
#' param <- BiocParallel::BatchtoolsParam(workers = 4, cluster = "slurm",
#'                                        template = "slurm.tmpl")
#' partial <- BiocParallel::bptry(findHits(lib, genome, BPPARAM = param))
#' hits <- findHits(lib, genome, BPPARAM = param, BPREDO = partial)
#' ```
#' An R session killed while its jobs run leaves their results in the
#' registry's directory: the same call with `file` and `resume = TRUE`, on a
#' `BatchtoolsParam()` with the same `registryargs$file.dir`, takes each
#' result that is a finished result of one of its tasks (by the task's
#' fingerprint, so a result of another call is never used) and runs only the
#' other tasks, writing the file a run that was not stopped writes. The
#' killed session's registry is still in that directory, where batchtools
#' starts no other: when tasks are left to run, resume with `saveregistry =
#' TRUE` (the new registry goes beside it), or remove the directory first
#' (its results are then lost).
#'
#' What a cluster run needs:
#' * QORVAN installed where the jobs' R looks: a job does not see this
#'   session's `.libPaths()`; install into a library the jobs load, or set
#'   `R_LIBS` for them (`export R_LIBS=...` in the template, or in the
#'   environment they inherit). A job that loads another installation of
#'   QORVAN (another version, or the same one built at another time) runs
#'   none of its tasks: each fails, naming both installations.
#' * A registry directory that the jobs and this session share
#'   (`registryargs = BiocParallel::batchtoolsRegistryargs(file.dir = )` on a
#'   shared file system). The task inputs are written there before the jobs
#'   start, and the job logs are there; it is removed when the call ends,
#'   unless `saveregistry = TRUE`.
#' * `USER` set: batchtools finds running jobs by `$USER` (`squeue --user`
#'   on Slurm). With `USER` empty, as in many containers, every job still
#'   running after a few of batchtools' polls (about 20 s) looks lost, and
#'   the call fails although the jobs run on; the error says so. Set it
#'   (`Sys.setenv(USER = Sys.info()[["user"]])`) and cancel those jobs.
#' * Worth it for work of minutes: a batchtools call has a fixed cost of
#'   about 11 s on a single-node Slurm (5 s of it BiocParallel's wait before
#'   it removes the registry, which
#'   `options(BIOCPARALLEL_BATCHTOOLS_REMOVE_REGISTRY_WAIT = 0)` drops: an R
#'   option, not an environment variable). A lost job costs about 20 s more,
#'   as batchtools polls a few times before it counts a job gone. Tasks are
#'   grouped into `workers` jobs, with no load balancing between them.
#'
#' @section Writing a file as the scan runs:
#' With `file`, the hits are written as the scan runs, and the call returns
#' the thresholds (invisibly). The extension says the format:
#' * `.bed`: BED6+3, one hit per line, tab-separated: `chrom` (the
#'   sequence), `chromStart` (0-based), `chromEnd`, `name` (the matrix),
#'   `score`, `strand` (`+` or `-`), then `exactScore` (the hit's `score`),
#'   `pFrame` and `frame`, the two numbers with 17 significant digits so that
#'   they read back exactly. The BED `score` is the whole number from 0 to
#'   1000 that genome browsers and `bedToBigBed` take, made from `pFrame`:
#'   `min(1000, round(-100 * log10(pFrame)))`, so 400 at `pFrame = 1e-4`,
#'   600 at `1e-6` and 1000 from `1e-10` down (a browser's shading by score,
#'   `useScore=1`, then darkens with significance). Read it back with
#'   `rtracklayer::import(file, format = "bed", extraCols = c(exactScore =
#'   "numeric", pFrame = "numeric", frame = "character"))`. For a bigBed,
#'   sort it (`sort -k1,1 -k2,2n`) and give `bedToBigBed` `-type=bed6+3` and
#'   an autoSql file describing the three extra columns:
#'   ```
#'   table qorvanHits
#'   "findHits() hits"
#'   (
#'   string chrom;      "Sequence"
#'   uint   chromStart; "Start (0-based)"
#'   uint   chromEnd;   "End"
#'   string name;       "Matrix"
#'   uint   score;      "min(1000, round(-100 * log10(pFrame)))"
#'   char[1] strand;    "Strand"
#'   double exactScore; "Score of the frame"
#'   double pFrame;     "Chance that one random frame scores as much"
#'   lstring frame;     "Frame, as its strand reads it"
#'   )
#'   ```
#' * `.gff3` (or `.gff`): GFF3, the score as the score column, and `matrix`,
#'   `pFrame` (17 significant digits, so it reads back exactly) and `frame`
#'   as attributes;
#' * `.rds`: the result `findHits()` would return in memory (a `GRanges`
#'   with `asRanges = TRUE`), `qValue` included, written at the end.
#'
#' BED and GFF3 files are written chunk by chunk, so the memory holds one
#' chunk and the hits of the chunks in flight, whatever the genome's size.
#' A chunk's hits are written when its tasks have finished and every chunk
#' before it is written: the file holds the chunks in order, and within a
#' chunk the hits in the order of the in-memory result (matrix, sequence,
#' start, strand), so that ordering the file's hits by matrix (stably) gives
#' the in-memory result. GFF3 scores are written with 15 significant digits:
#' read back and rounded to single precision, they are the scores exactly. These
#' files leave `qValue` out, since it needs every hit of a matrix: the
#' thresholds say `"not written"` in their `qValue` column (write an `.rds`
#' file, or keep the hits in memory, for it).
#'
#' A file `<file>.progress` records the run and the chunks written; it is
#' removed when the run ends. A run that stops (an error, an interrupt, a
#' lost worker) leaves the file ending at its last whole chunk. The same
#' call with `resume = TRUE` (or, on a backend, with `BPREDO`) cuts the file
#' back to the last chunk the record names (a killed run may have written
#' part of one more) and scans only the chunks after it. A record from a
#' call with other matrices, sequences, cuts or chunks is refused; on a
#' backend the chunks depend on its number of workers, so resume with the
#' same backend.
#'
#' @param matrices A named list of score matrices (positions x letters), or
#'   one matrix, as [scoreMatrices()] takes them, with the same checks.
#' @param seqs The text to scan: a character vector or Biostrings
#'   `XStringSet` (its names become `seqId`; `"1"`, `"2"`, ... without
#'   names), an indexed FASTA file as `Rsamtools::FaFile`, or a `BSgenome`.
#' @param maxP Number in `[0, 1]`, default `1e-4`: the largest `pFrame` of a
#'   hit, one for all matrices or one per matrix.
#' @param minScore `NULL` (default), or the lowest score of a hit, one for
#'   all matrices or one per matrix: then used instead of `maxP` (pass one of
#'   the two; `maxP = NULL` beside it is the same as leaving maxP out).
#' @param strand `"both"` (default) scans both strands, `"+"` the text as
#'   given, `"-"` its reverse complement only.
#' @param background `NULL` (default) for each matrix's own background (the
#'   attribute `background` that [asScoreMatrix()] and [readMotifs()] give a
#'   matrix built with one), else equal chances of its letters; or a named
#'   vector of letter probabilities such as [letterBackground()] gives, or a
#'   [markovBackground()] chain, for every matrix: the background of
#'   `pFrame`, fixed for the call whatever else the batch holds. A chain
#'   reads the minus strand with its reverse complement (see Both strands).
#' @param ranges `NULL` (default) to scan every sequence whole, or a
#'   `GenomicRanges::GRanges` on the sequences of `seqs` (by name): only the
#'   frames inside a range are scanned.
#' @param asRanges `NULL` (default) for a `GRanges` where GenomicRanges is
#'   installed and the input carries genome coordinates (a FaFile, a BSgenome,
#'   or `ranges`), a data frame otherwise; or `TRUE` or `FALSE`.
#' @param ignoreCase Logical, default `TRUE`: a letter scores the same in
#'   either case, in the text, the matrices and the background; `FALSE` keeps
#'   case, as [scoreMatrices()] does by default. See [case] for the rule every
#'   function follows.
#' @param maskLowercase Logical, default `FALSE`: `TRUE` leaves out every
#'   frame that touches a lowercase letter (see Case), with `ignoreCase` left
#'   at its default.
#' @param allowSharedLetters Logical, default `FALSE`: as in [scoreMatrices()].
#' @param epsilon `NULL` (default) or the accuracy of the p-values, as
#'   [scoreDistribution()] takes it.
#' @param warnUnscored Logical, default `TRUE`: warn once about letters of
#'   sequences in memory that no column scores (not done for a FaFile or a
#'   BSgenome, whose `N`s would always be named).
#' @param chunkBases Number, default `2^23`: the bases of text per chunk, at
#'   least the rows of the longest matrix. A chunk's text and tiles are held
#'   while it is scanned, about four bytes per base with both strands. A
#'   smaller chunk holds less but costs more: each chunk is one more native
#'   call per matrix and search round (at 2^20 bases a 40 Mb scan with 20
#'   matrices took about 1.3 times as long as at 2^23, at 2^18 about twice);
#'   a larger one makes R's garbage collector traverse its whole heap more
#'   often (2^24 was up to 1.6 times slower on one matrix).
#' @param BPPARAM `NULL` (default) to run in this session, or a BiocParallel
#'   backend such as `BiocParallel::MulticoreParam(4)`.
#' @param BPREDO A list of task results, as `BiocParallel::bptry()` hands
#'   back from a call on `BPPARAM` that did not finish; default `list()`.
#'   The same call then runs only the tasks that did not finish (see Lost
#'   workers and BPREDO).
#' @param file `NULL` (default) to return the hits, or a file name ending in
#'   `.bed`, `.gff3` (`.gff`) or `.rds`: the hits are written there as the
#'   scan runs, and the thresholds returned (see Writing a file as the scan
#'   runs).
#' @param resume Logical, default `FALSE`: with `file`, continue the run
#'   that wrote it, from its last whole chunk.
#' @param progress Logical, default `interactive()`: a progress bar per chunk
#'   in a serial run of more than one chunk; on a backend (a
#'   `BatchtoolsParam()` too), one counting the tasks done as their results
#'   arrive.
#' @param overlaps `"all"` (default) keeps every hit; `"bestStrand"` keeps, of
#'   a plus and a minus hit of one matrix on the same footprint, the one that
#'   scores more (the plus one on a tie); `"best"` keeps, of the hits of one
#'   matrix that overlap on a sequence (either strand), the best: hits are
#'   taken from the best score down, the earlier start (then the plus strand)
#'   first on a tie, and each is kept unless it overlaps one already kept.
#'   Only `"all"` goes with `file`, which writes chunk by chunk.
#'   See One hit per site.
#'
#' @return A data frame with one row per hit, ordered by matrix (in list
#'   order), sequence (in input order), `start` and strand (`"+"` first):
#'   * `matrix` (factor, levels in list order): the matrix's name;
#'   * `seqId` (character): the sequence's name;
#'   * `start`, `end` (integer): the frame's footprint, 1-based and inclusive,
#'     on the plus strand of the sequence (genome coordinates for a FaFile, a
#'     BSgenome or `ranges`);
#'   * `strand` (character): `"+"` or `"-"`;
#'   * `score` (double): the frame's score;
#'   * `pFrame` (double): the chance that one random frame scores at least
#'     `score`;
#'   * `qValue` (double): the Benjamini-Hochberg adjusted `pFrame` (see
#'     qValue);
#'   * `frame` (character): the frame's text, as its strand reads it.
#'
#'   With `asRanges`, a `GRanges` of the same rows: seqnames, ranges and
#'   strand from `seqId`, `start`, `end` and `strand`, the other columns as
#'   metadata, and the input's `seqinfo` (for sequences in memory, their names
#'   and lengths).
#'
#'   With `file`, the thresholds, invisibly (their `hits` count the hits
#'   written).
#'
#'   The attribute `thresholds` (for a `GRanges`, `metadata(hits)$thresholds`)
#'   is a data frame with one row per matrix: `matrix`, `minScore` (the score
#'   cut), `maxP` (the largest `pFrame` of a hit: `maxP`, or with `minScore`
#'   the `pFrame` of that score), `minP` (the smallest `pFrame` the matrix can
#'   reach, that of its best frame: above `maxP`, it has no hit),
#'   `framesTested`, `hits` and `qValue` (`"exact"` or `"upper bound"`;
#'   `"not written"` for a BED or GFF3 `file`). The attribute `background`
#'   (for a `GRanges`, `metadata(hits)$background`) holds the background of
#'   each matrix, as a named list whose attribute `from` says where each came
#'   from: `"background"` (the argument), `"matrix"` (the matrix's own) or
#'   `"uniform"`.
#' @seealso [scoreMatrices()] for the best frame of each sequence,
#'   [scoreDistribution()] for the p-values.
#' @export
#' @examples
#' acgt <- c("A", "C", "G", "T")
#' tata <- matrix(c(-2, -2, -2, 2,   2, -2, -2, -1,  -2, -2, -2, 2,
#'                  2, -2, -2, -1,   2, -1, -1, 0,    2, -2, -2, 1), 6, 4,
#'                byrow = TRUE, dimnames = list(NULL, acgt))
#' seqs <- c(p1 = "GCGCTATAAAGGCTTTATAGC", p2 = "GGGCCCAAATTTGGG")
#' findHits(list(tata = tata), seqs, maxP = 1e-3)
#' findHits(list(tata = tata), seqs, minScore = 8, strand = "+")
#'
#' # Along an indexed FASTA file, as genomic ranges written to BED: see the
#' # section "Every hit along a genome" of vignette("qorvan").
findHits <- function(matrices, seqs, maxP = 1e-4, minScore = NULL, strand = "both",
                     background = NULL, ranges = NULL, asRanges = NULL, ignoreCase = TRUE,
                     maskLowercase = FALSE, allowSharedLetters = FALSE, epsilon = NULL,
                     warnUnscored = TRUE, chunkBases = 2^23, BPPARAM = NULL, BPREDO = list(),
                     file = NULL, resume = FALSE, progress = interactive(),
                     overlaps = c("all", "bestStrand", "best")) {
  single_name <- if (is.symbol(substitute(matrices))) deparse(substitute(matrices)) else "matrix"
  find_hits(matrices, seqs, maxP = maxP, max_p_given = !missing(maxP) && !is.null(maxP),
            minScore = minScore, strand = strand, background = background, ranges = ranges,
            asRanges = asRanges, ignoreCase = ignoreCase, maskLowercase = maskLowercase,
            ignore_given = !missing(ignoreCase),
            allowSharedLetters = allowSharedLetters,
            epsilon = epsilon, warnUnscored = warnUnscored, chunkBases = chunkBases,
            BPPARAM = BPPARAM, BPREDO = BPREDO, file = file, resume = resume,
            progress = progress, overlaps = overlaps, single_name = single_name,
            call = sys.call())
}

# Frame starts per tile where a matrix's cut passes one frame in 10^4: each
# strand's text of a chunk is cut once into tiles, shared by every matrix of
# a task. A tile costs a row of a native call, a hit in it copies of the
# tile's parts and more rows, so the best size falls as the share of frames
# that pass grows. Measured in bench/hits.R (40 Mb, both strands, maxP =
# 1e-4): 20 matrices 13.1 s at 512 frames, 10.5 s at 1,024, 8.3 s at 2,048,
# 9.7 s at 4,096, 11.1 s at 8,192, 14.7 s at 16,384 (with the native calls of
# that time; since they cost 5 microseconds, 1,024 and 2,048 are level at
# 3.7 to 3.9 s, 4,096 4.5 s).
hit_tile_frames <- 2048L

# The tile size for matrices whose cuts pass a share `p` of the frames (the
# pFrame of the cut): 2,048 frames at 10^-4, scaled by sqrt(10^-4 / p) and
# rounded down to a power of two within 256 to 16,384. Measured on the same
# genome (first call of a process, seconds for 20 matrices / HNF4alpha):
# maxP = 1e-3, 512 frames 19.0 / 1.12, 1,024 19.4 / 1.42, 2,048 21.7 / 1.74;
# maxP = 1e-5, 20 matrices 1.96 at 2,048, 1.90 at 4,096, 1.99 at 8,192;
# maxP = 1e-6, 1.90 at 2,048, 1.75 at 4,096, 1.70 at 8,192, 1.57 at 16,384.
tile_frames <- function(p) {
  size <- hit_tile_frames * sqrt(1e-4 / pmax(p, 1e-12))
  as.integer(2^pmin(14, pmax(8, floor(log2(size) + 1e-9))))
}

# On a backend, the tasks per worker the chunks are planned for at most:
# enough that the last task to finish does not keep the others idle for long.
hit_tasks_per_worker <- 4L

# On a backend, the frames tested (summed over matrices and strands) that
# make one task, and the fewest tasks worth starting workers for: below
# that, the scan runs in this session. Measured with 4 forked workers
# against serial (the second call of a process), both strands: one matrix
# over 4 x 10^7 bases (8 x 10^7 frames) 0.71 s against 0.39 s, over the
# 26,454 dm3 upstream regions (1.1 x 10^8) 0.71 s against 0.26 s, two
# matrices over 4 x 10^7 bases (1.6 x 10^8) 0.71 s against 0.42 s; five
# matrices (4 x 10^8) 0.75 s against 1.29 s, one over 2 x 10^8 bases
# (4 x 10^8) 1.35 s against 2.76 s. Five matrices on 4 workers took 1.00 s
# as 4 tasks, 0.75 s as 16.
# The option "QORVAN.taskFrames" moves the frames per task, so that the
# tests reach the backends on small inputs.
hit_task_frames <- function() getOption("QORVAN.taskFrames", 2.5e7)
backend_min_tasks <- 12L

# The tasks a scan of `frames` frames is planned for on `workers` workers:
# 0 where it runs in this session instead.
hit_task_count <- function(frames, workers) {
  per_task <- hit_task_frames()
  if (frames < backend_min_tasks * per_task) return(0L)
  as.integer(min(hit_tasks_per_worker * workers, floor(frames / per_task)))
}

# A matrix with at most this many frames to test has every frame scored, for
# an exact qValue. The option "QORVAN.exactQFrames" moves the limit, so that
# the tests reach the search on small inputs.
exact_q_frames <- function() getOption("QORVAN.exactQFrames", 2^17)

# The hit scan behind findHits(): every argument checked before any work,
# then prepare, run and shape.
find_hits <- function(matrices, seqs, maxP, max_p_given, minScore, strand, background, ranges,
                      asRanges, ignoreCase, maskLowercase = FALSE, ignore_given = TRUE,
                      allowSharedLetters, epsilon,
                      warnUnscored, chunkBases, BPPARAM, BPREDO = list(), file = NULL,
                      resume = FALSE, progress, single_name, call, overlaps = "all") {
  # Checks.
  strand <- check_strand(strand, call)
  overlaps <- check_choice(overlaps, "overlaps", names(overlap_rules), call)
  case <- case_mode(ignoreCase, call, maskLowercase, ignore_given)
  allowSharedLetters <- check_flag(allowSharedLetters, "allowSharedLetters", call)
  warnUnscored <- check_flag(warnUnscored, "warnUnscored", call)
  progress <- check_flag(progress, "progress", call)
  if (!is.null(asRanges)) asRanges <- check_flag(asRanges, "asRanges", call)
  chunkBases <- check_chunk_bases(chunkBases, call)
  bp <- scan_backend(BPPARAM, BPREDO, call)
  workers <- bp$workers
  BPREDO <- bp$BPREDO
  output <- check_hit_file(file, resume, call)
  if (!is.null(output) && overlaps != "all") {
    abort(sprintf(paste0("`overlaps = \"%s\"` compares hits across the whole scan, but `file` ",
                         "writes them chunk by chunk: write every hit (`overlaps = \"all\"`) ",
                         "or keep the hits in memory."), overlaps), call)
  }
  source <- hit_source(seqs, ranges, call, case, keep_set = TRUE)
  if (!length(as_matrix_list(matrices, single_name, call))) {
    abort("`matrices` holds no matrix: nothing to scan for.", call)
  }
  # The text is read in uppercase where case is folded.
  scan <- scan_library(matrices, single_name, case, allowSharedLetters, strand, background,
                       epsilon, call, form = "upper")
  lib <- scan$lib
  nrows <- vapply(lib, nrow, integer(1))
  if (chunkBases < max(nrows)) {
    k <- which.max(nrows)
    abort(sprintf("`chunkBases` must be at least the rows of the longest matrix, %s: a frame lies in one chunk.",
                  matrix_label(k, names(lib)[k], nrows[k])), call)
  }
  strands <- strand_set(strand)
  cut_rule <- check_hit_cut(maxP, max_p_given, minScore, names(lib), call)
  epsilon <- scan$epsilon
  backgrounds <- scan[c("background", "owns")]
  if (isTRUE(asRanges)) need_package("GenomicRanges", "`asRanges = TRUE`", call)
  as_ranges <- asRanges %||% (source$coords && requireNamespace("GenomicRanges", quietly = TRUE))
  if (as_ranges && source$kind == "text") check_range_names(source$seqnames, call)
  check_hit_seqnames(source, call)
  check_file_names(output, source$seqnames, names(lib), call)

  # Prepare: each matrix's distribution and cut, the frames it tests, the
  # complement tables and the chunks.
  if (source$kind == "fasta") on.exit(close_fastas(), add = TRUE)
  if (warnUnscored && source$kind == "text") {
    scored <- case_library(lib, case, allowSharedLetters, call, form = "both")
    warn_unscored(list(text = source$text, len = source$seqlengths, set = source$set), scored,
                  call)
  }
  # Per strand: a Markov background reads the minus strand with its
  # reverse-complemented chain (markov.R); any other serves both strands.
  dists <- lapply(seq_along(lib), function(k) {
    label <- matrix_label(k, names(lib)[k])
    own <- backgrounds$owns[[k]]
    plus <- score_distribution(lib[[k]], backgrounds$background, epsilon, label, call, own)
    if (!"-" %in% strands) return(list(plus = plus, minus = plus))
    minus_background <- strand_background(backgrounds$background, "-")
    minus_own <- strand_background(own, "-")
    minus <- if (identical(minus_background, backgrounds$background) &&
                 identical(minus_own, own)) plus else
      score_distribution(lib[[k]], minus_background, epsilon, label, call, minus_own)
    list(plus = plus, minus = minus)
  })
  if (cut_rule$by == "p") warn_unreachable(dists, cut_rule$value, names(lib), strands, call)
  tested <- vapply(nrows, function(n) {
    length(strands) * sum(pmax(0, source$regions$length - n + 1))
  }, numeric(1))
  cuts <- if (cut_rule$by == "score") cut_rule$value else {
    # The lower strand's cut: each frame is then kept by its own strand's pFrame.
    vapply(seq_along(lib), function(k) {
      suppressWarnings(min(vapply(dists[[k]][strand_keys[strands]], score_threshold,
                                  numeric(1), cut_rule$value[k]), na.rm = TRUE))
    }, numeric(1))
  }
  # No score qualifies (a matrix that cannot reach maxP): no hit.
  cuts[is.na(cuts)] <- Inf
  exact <- tested <= exact_q_frames()
  run <- c(list(strands = strands, cuts = cuts, search_cuts = ifelse(exact, -Inf, cuts),
                tiles = tile_frames(vapply(seq_along(lib), function(k) {
                  cut_p_value(dists[[k]], cuts[k], strands, max)
                }, numeric(1)))),
           complement_tables(lib))
  # A small scan runs in this session, where a backend would only add the
  # cost of starting it; one that re-runs the tasks of BPREDO stays there.
  if (!is.null(BPPARAM) && !hit_task_count(sum(tested), workers) && !length(BPREDO)) {
    BPPARAM <- NULL
  }
  if (!is.null(BPPARAM)) {
    n_tasks <- max(1L, hit_task_count(sum(tested), workers))
    total <- sum(source$regions$length)
    chunkBases <- max(2^16, min(chunkBases, ceiling(total / n_tasks)))
  }
  pieces <- plan_pieces(source$regions, chunkBases, max(nrows) - 1)
  source <- with_piece_ranges(source, pieces)
  n_chunks <- if (nrow(pieces)) max(pieces$chunk) else 0L
  blocks <- if (is.null(BPPARAM) || !n_chunks) 1L else
    min(length(lib), ceiling(n_tasks / n_chunks))
  block_of <- ceiling(seq_along(lib) / (length(lib) / blocks))

  # Run. The task results are held in an environment, so that shaping can
  # drop each as it is consumed: the hits are not held twice.
  tasks <- hit_tasks(source, pieces, lib, run, n_chunks, block_of, !is.null(BPPARAM))
  shape <- function(results, ranges = as_ranges) {
    store <- new.env(parent = emptyenv())
    store$results <- results
    shape_hits(store, lib, source, dists, cut_rule, cuts, tested, exact, ranges, strands)
  }
  if (!is.null(output)) {
    key <- rlang::hash(list(lapply(lib, unclass), cuts, strands, pieces, source$seqnames,
                            source$seqlengths, source$regions))
    return(write_hits(tasks, n_chunks, output, key, shape, BPPARAM, BPREDO, progress, call))
  }
  result_of <- run_hit_tasks(tasks, BPPARAM, BPREDO, progress, call)

  # Shape.
  apply_overlap_rule(shape(lapply(seq_along(tasks), result_of)), overlaps)
}

# P-values of scores, each read on its strand ("+" or "-") from that strand's
# distribution of `dist` (a list of plus and minus).
strand_p_value <- function(dist, s, strand) {
  if (identical(dist$plus, dist$minus)) return(p_value(dist$plus, s))
  p <- p_value(dist$plus, s)
  minus <- which(strand == "-")
  p[minus] <- p_value(dist$minus, s[minus])
  p
}

# The p-value of a score cut over the strands scanned, the largest or the
# smallest (`pick`) of the strands'.
cut_p_value <- function(dist, cut, strands, pick) {
  pick(vapply(dist[strand_keys[strands]], p_value, numeric(1), cut))
}

check_chunk_bases <- function(chunkBases, call) {
  ceiling(check_number(chunkBases, "chunkBases", call, min = 1, max = 2^30,
                       note = "bases per chunk"))
}

# The rule of a hit: by p-value (`maxP`) or by score (`minScore`), one value
# per matrix.
check_hit_cut <- function(maxP, max_p_given, minScore, mat_names, call) {
  if (!is.null(minScore)) {
    if (max_p_given) {
      abort("Pass `maxP` or `minScore`, not both: a hit is either a frame whose pFrame is at most `maxP` or one whose score is at least `minScore`.",
            call)
    }
    if (!is.numeric(minScore) || anyNA(minScore) || is.object(minScore)) {
      abort("`minScore` must be numbers without NA: the lowest score of a hit.", call)
    }
    return(list(by = "score", value = as.double(per_matrix(minScore, "minScore", mat_names,
                                                           call))))
  }
  if (is.null(maxP)) {
    abort("`maxP` is NULL and `minScore` is not given: pass one of them, the largest pFrame of a hit or the lowest score of one.",
          call)
  }
  if (!is.numeric(maxP) || is.object(maxP) || anyNA(maxP) || any(maxP < 0 | maxP > 1)) {
    abort(sprintf("`maxP` must be probabilities between 0 and 1%s.",
                  if (is.numeric(maxP) && length(maxP) && !anyNA(maxP)) {
                    sprintf(": element %d is %s", which(maxP < 0 | maxP > 1)[1],
                            format(maxP[which(maxP < 0 | maxP > 1)[1]]))
                  } else ", without NA"), call)
  }
  list(by = "p", value = as.double(per_matrix(maxP, "maxP", mat_names, call)))
}

# A GRanges needs a name for every sequence (each once: check_hit_seqnames()).
check_range_names <- function(ids, call) {
  empty <- which(is.na(ids) | ids == "")
  if (length(empty)) {
    abort(sprintf("`asRanges = TRUE` needs a name for every sequence, but `seqs[%d]` has none: name the sequences, or pass asRanges = FALSE for a data frame.",
                  empty[1]), call)
  }
  invisible()
}

# The smallest pFrame each matrix can reach over the strands scanned: that of
# its best frame.
reachable_p <- function(dists, strands) {
  vapply(dists, function(d) {
    min(vapply(d[strand_keys[strands]], function(x) p_value(x, x$range[2]), numeric(1)))
  }, numeric(1))
}

# One warning naming every matrix whose best frame has a pFrame above its
# maxP: it cannot have a hit.
warn_unreachable <- function(dists, max_p, mat_names, strands, call) {
  best <- reachable_p(dists, strands)
  never <- which(best > max_p)
  if (!length(never)) return(invisible())
  shown <- utils::head(never, 5)
  items <- sprintf("%s (smallest pFrame %.3g, maxP %.3g)",
                   vapply(shown, function(k) matrix_label(k, mat_names[k]), character(1)),
                   best[shown], max_p[shown])
  warn(sprintf("%d of %d matrices cannot reach `maxP`, so they have no hit: %s%s. Raise maxP, or see minP in the thresholds.",
               length(never), length(dists), paste(items, collapse = ", "),
               if (length(never) > length(shown)) sprintf(" and %d more", length(never) - length(shown)) else ""),
       call)
}
