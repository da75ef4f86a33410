#' What variants do to the sites of a library of matrices
#'
#' For every variant, ALT allele and matrix, the best frame among the frames
#' that overlap the changed bases, on the reference (REF) and the
#' alternative (ALT) allele: their scores, strands, starts and frames, how
#' far the score moves, the p-value of each allele's best frame and whether
#' the site is gained, lost, weakened, strengthened or unchanged. DNA
#' variants are read against a genome; protein variants against proteins,
#' with kinase matrices scored on the site-centred windows of the S, T and Y
#' residues near them (see Proteins).
#'
#' @section The frames searched:
#' REF and ALT are first trimmed of the bases they share at their ends (the
#' shared last bases first, then the shared first bases, case ignored), so
#' that a VCF indel's padding base goes: what is left is the change, on each
#' allele. The frames searched on an allele are those that overlap its
#' changed bases: for an SNV or MNV the frames holding a changed base; on the
#' ALT allele of an insertion, the frames holding an inserted base; on the
#' REF allele of an insertion and the ALT allele of a deletion (no changed
#' base), the frames that span the junction, holding the bases on both sides
#' of it. Near a sequence end the frames are those there are; an allele
#' without any (a junction at a sequence end, a one-row matrix at a junction)
#' gets `NA`. An indel inside a repeat is placed where its trimmed form puts
#' it (left-aligned VCF records stay left-aligned), not at every equivalent
#' place.
#'
#' Each allele's window is made once as text for each group of matrices of
#' one length, and both strands are searched in one call: the best frame of
#' an allele is that of [scoreMatrices()] over those frames, by its tie rule
#' (the plus strand wins a tie; among minus-strand frames, the one that comes
#' first reading the minus strand). A frame touching an `N` (or any letter
#' the matrix has no column for) adds 0 for it, as the package scores such
#' letters; no warning is raised for them.
#'
#' @section p-values and the cut:
#' `pRef` and `pAlt` follow the rule of `pBest` in [scoreMatrices()] over the
#' frames searched: with `pFrame` the chance that one random frame scores at
#' least the allele's best score under the background, `1 - (1 - pFrame)^W`
#' with `W` the frames searched (on both strands, `2` readings of each
#' footprint). An allele passes when `pRef` (or `pAlt`) is at most `maxP`,
#' or, with `minScore`, when its score is at least `minScore`. By default the
#' result holds the pairs where either allele passes; `keep = "all"` keeps
#' every pair.
#'
#' By default an SNV or MNV is first scored once for both alleles, through
#' a window whose changed bases take, at each row, the matrix's largest
#' weight: no frame of either allele scores above that window's frame, so a
#' pair whose window stays below the lowest score that could pass is left
#' out without scoring its alleles, and the others are scored exactly. The
#' result is the same, bit for bit, as scoring every allele; `keep = "all"`
#' scores every allele (and takes longer: 26,000 SNVs x 2,000 matrices about
#' 22 s by default on one core, see `bench/variants.R`).
#'
#' @section The effect:
#' `effect` follows from which allele passes the cut:
#' * `"gained"`: the ALT allele passes, the REF allele does not;
#' * `"lost"`: the REF allele passes, the ALT allele does not;
#' * both pass: `"strengthened"` when `alleleDiff > 0`, `"weakened"` when it
#'   is below 0, `"unchanged"` when it is 0;
#' * neither passes (kept with `keep = "all"` only): `"unchanged"`.
#'
#' An allele without a frame, or whose best frame scores `-Inf`, does not
#' pass. For proteins, two more: `"site lost"` where the variant replaces the
#' site's own residue by one that is not among `residues`, and `"site
#' gained"` where it makes a new site residue.
#'
#' @section Variants:
#' `variants` may be:
#' * a VCF file (a path or a `VariantAnnotation::VcfFile`), read `yieldSize`
#'   records at a time; each chunk is checked, scored and let go before the
#'   next is read;
#' * a `VCF` or `VRanges` object of VariantAnnotation;
#' * a `GRanges` with columns `REF` and `ALT` (`ALT` a character vector, or a
#'   list or `DNAStringSetList` for several alleles);
#' * a data frame with columns `seqId`, `position` (1-based), `ref` and `alt`
#'   (a character vector, or a list for several alleles), and optionally
#'   `id`.
#'
#' A record with several ALT alleles gives one row per ALT. Symbolic alleles
#' (`<DEL>`, `*`, `.`, breakends) and ALTs equal to REF are skipped, with one
#' message that counts them. Duplicated variants each get their rows (they
#' are scored once). Alleles longer than `maxLength` bases are refused,
#' naming them; so are sequence names that `genome` does not have (with a
#' pointer to `GenomeInfoDb::seqlevelsStyle()` where the difference is a
#' "chr" prefix) and variants past a sequence's end. A REF that differs from
#' the genome's letters (case ignored) is refused, naming the first and
#' counting them, unless `refMismatch = "drop"`, which leaves them out with a
#' warning.
#'
#' @section Proteins:
#' With protein matrices (labels outside the nucleotide codes) or an
#' `AAStringSet` as `genome`, `variants` is a data frame of `seqId` (a
#' protein's name), `position`, `ref` and `alt` (residues; REF and ALT of one
#' length, a missense variant being one residue of each), and `genome` the
#' proteins (a named character vector or an `AAStringSet`). For every site (a
#' residue of `residues`, in either case, as [phosphoSites()] finds them)
#' whose window of `flank` residues on either side holds a changed residue,
#' the site's window is cut from each allele's protein, as [phosphoSites()]
#' cuts it, and scored as [scoreMatrices()] scores it with `anchor = flank`
#' (and `anchorRow`, if given). A site residue made by the variant is a new
#' site (`"site gained"`, REF columns `NA`); a site residue replaced by
#' another site residue stays a site. With a `reference` made by
#' [scoreReference()] on windows scored the same way, `refPercentile` and
#' `altPercentile` are added. The rows carry the site (`site`, its
#' `"<protein>_<residue><position>"` id) and the protein's positions.
#'
#' @inheritParams scoreMatrices
#' @inheritParams findHits
#' @param variants The variants: see Variants.
#' @param genome The genome: a `Rsamtools::FaFile` (indexed), a `BSgenome`,
#'   a `DNAStringSet` or a named character vector; for protein variants, the
#'   proteins (a named character vector or an `AAStringSet`).
#' @param maxP Number, default `1e-4`: an allele passes when its best frame's
#'   p-value (`pRef`, `pAlt`) is at most `maxP`; one for all matrices or one
#'   per matrix.
#' @param minScore `NULL` (default), or instead of `maxP`, the lowest score
#'   that passes: one number, or one per matrix.
#' @param keep `"passing"` (default): the variant x matrix pairs where either
#'   allele passes; `"all"`: every pair.
#' @param strand `"both"` (default), `"+"` or `"-"`: the strands read (DNA
#'   only).
#' @param ignoreCase Logical, default `TRUE`: a genome's lowercase letters
#'   (soft-masked repeats) score as uppercase ones, as in [findHits()]; see
#'   [case].
#' @param refMismatch `"error"` (default) refuses variants whose REF differs
#'   from the genome; `"drop"` leaves them out with a warning.
#' @param maxLength Whole number, default `100`: the longest REF or ALT
#'   allele, in bases (residues for proteins).
#' @param asRanges `NULL` (default) for a `GRanges` when `variants` is a VCF,
#'   `VRanges` or `GRanges`, else a data frame; `TRUE` or `FALSE` to choose.
#' @param yieldSize Whole number, default `100000`: the records of a VCF
#'   file read at a time.
#' @param residues,flank The site residues and the residues on either side of
#'   a site, for protein variants, as [phosphoSites()] takes them.
#' @param anchorRow `NULL` (default), or for protein variants the matrix row
#'   that the site is pinned to, as [scoreMatrices()] takes it.
#' @param reference `NULL` (default), or for protein variants a
#'   [scoreReference()] of the matrices scored on site windows the same way
#'   (`anchor = flank`, `anchorRow`, `ignoreCase`): adds percentiles.
#' @param BPPARAM `NULL` (default) to run in this session, or a BiocParallel
#'   backend: chunks of variants are scored on its workers.
#' @return A `GRanges` (one range per variant x ALT x matrix pair: the
#'   variant's REF span) or a data frame, variant by variant in input order
#'   and the matrices in list order within each, with:
#'   * `variantId` (the record's ID, or `"seqId:position:REF>ALT"`), `ref`,
#'     `alt` and `matrix` (a factor of the matrix names); a data frame also
#'     has `seqId`, `position` and `end`;
#'   * `refScore`, `altScore` (double): each allele's best frame score;
#'   * `alleleDiff` (double): `altScore - refScore`;
#'   * `refRelScore`, `altRelScore` (double): `(score - min) / (max - min)`,
#'     with `min` and `max` the lowest and highest scores the matrix can give
#'     (the sums of its rows' smallest and largest weights);
#'   * `refStrand`, `altStrand` ("+" or "-"), `refStart`, `altStart`
#'     (double): the strand and genome start (leftmost base) of each best
#'     frame; on the ALT allele, positions after an indel are those of the
#'     allele, shifted by its change in length;
#'   * `refFrame`, `altFrame` (character): each best frame as its strand reads
#'     it;
#'   * `pRef`, `pAlt` (double): see p-values and the cut;
#'   * `effect` (character): see The effect.
#' @seealso [plotVariant()] to draw one row; [findHits()], [scoreMatrices()].
#' @export
#' @examples
#' acgt <- c("A", "C", "G", "T")
#' ebox <- matrix(c(-2, 2, -2, -2,   2, -2, -2, -2,  -2, 2, -2, -2,
#'                  -2, -2, 2, -2,  -2, -2, -2, 2,   -2, -2, 2, -2), 6, 4,
#'                byrow = TRUE, dimnames = list(NULL, acgt))
#' genome <- c(chr1 = "TTGACCACGTGGTTAACCGGTTAA", chr2 = "GGGGCACCTGGGGG")
#' variants <- data.frame(seqId = c("chr1", "chr2"), position = c(8, 8),
#'                        ref = c("C", "C"), alt = c("T", "G"))
#' variantEffects(list(ebox = ebox), variants, genome, minScore = 10)
#' variantEffects(list(ebox = ebox), variants, genome, maxP = 0.01, keep = "all")
variantEffects <- function(matrices, variants, genome = NULL, maxP = 1e-4, minScore = NULL,
                           keep = c("passing", "all"), strand = c("both", "+", "-"),
                           background = NULL, epsilon = NULL, ignoreCase = TRUE,
                           allowSharedLetters = FALSE, refMismatch = c("error", "drop"),
                           maxLength = 100L, asRanges = NULL, yieldSize = 100000L,
                           residues = c("S", "T", "Y"), flank = 7L, anchorRow = NULL,
                           reference = NULL, BPPARAM = NULL, progress = interactive()) {
  single_name <- if (is.symbol(substitute(matrices))) deparse(substitute(matrices)) else "matrix"
  variant_effects(matrices, variants, genome,
                  cut = list(maxP = maxP, max_p_given = !missing(maxP) && !is.null(maxP),
                             minScore = minScore),
                  keep = keep, strand = strand, strand_given = !missing(strand),
                  background = background, epsilon = epsilon, ignoreCase = ignoreCase,
                  allowSharedLetters = allowSharedLetters, refMismatch = refMismatch,
                  maxLength = maxLength, asRanges = asRanges, yieldSize = yieldSize,
                  sites = list(residues = residues, flank = flank, anchorRow = anchorRow,
                               reference = reference),
                  BPPARAM = BPPARAM, progress = progress, single_name = single_name,
                  call = sys.call())
}

# The effects of variants, behind variantEffects(): every argument checked
# before any work, then the DNA or the protein run.
variant_effects <- function(matrices, variants, genome, cut, keep, strand, strand_given,
                            background, epsilon, ignoreCase, allowSharedLetters, refMismatch,
                            maxLength, asRanges, yieldSize, sites, BPPARAM, progress,
                            single_name, call) {
  keep <- check_choice(keep, "keep", c("passing", "all"), call)
  ref_mismatch <- check_choice(refMismatch, "refMismatch", c("error", "drop"), call)
  max_length <- check_count(maxLength, "maxLength", call, min = 1, max = 1e6,
                            note = "the longest allele")
  yield_size <- check_count(yieldSize, "yieldSize", call, min = 1,
                            note = "VCF records read at a time")
  if (!is.null(asRanges)) asRanges <- check_flag(asRanges, "asRanges", call)
  progress <- check_flag(progress, "progress", call)
  case <- case_mode(ignoreCase, call)
  allow_shared <- check_flag(allowSharedLetters, "allowSharedLetters", call)
  if (is.null(genome)) {
    abort("`genome` is NULL: variants are read against a genome (a FaFile, BSgenome, DNAStringSet or named character vector) or, for protein variants, the proteins.",
          call)
  }
  check_genome(genome, call)
  bp <- scan_backend(BPPARAM, list(), call)
  if (is_protein_run(matrices, genome, single_name, allow_shared, call)) {
    if (strand_given && !identical(strand, "+")) {
      abort("`strand` reads DNA: protein variants have one strand. Leave `strand` out.", call)
    }
    return(protein_effects(matrices, variants, genome, cut, keep, background, epsilon, case,
                           allow_shared, ref_mismatch, max_length, asRanges, sites, bp,
                           progress, single_name, call))
  }
  strand <- check_strand(strand, call, default = c("both", "+", "-"))
  if (!is.null(sites$reference)) {
    abort("`reference` gives percentiles of protein sites: DNA variants have p-values instead. Leave `reference` out.",
          call)
  }
  scan <- scan_library(matrices, single_name, case, allow_shared, strand, background, epsilon,
                       call, form = if (folds_case(case)) "upper" else "both")
  lib <- scan$lib
  variant_cut <- check_variant_cut(cut, names(lib), call)
  source <- hit_source(genome, NULL, call, case)
  if (source$kind == "fasta") on.exit(close_fastas(), add = TRUE)
  from_file <- is_vcf_file(variants)
  chunks <- if (from_file) {
    vcf_chunks(variants, yield_size, call)
  } else {
    table_chunks(variant_table(variants, call), yield_size)
  }
  on.exit(chunks$close(), add = TRUE)
  as_ranges <- asRanges %||% (from_file || !is.data.frame(variants))
  if (as_ranges) need_package("GenomicRanges", "`asRanges = TRUE`", call)

  # Prepare: each matrix's distribution, once.
  if (bp$parallel && !BiocParallel::bpisup(bp$BPPARAM)) {
    BiocParallel::bpstart(bp$BPPARAM)
    on.exit(stop_backend(bp$BPPARAM), add = TRUE)
  }
  dna <- dna_run(scan, strand, case, variant_cut, keep, bp, call)

  # Run, chunk by chunk.
  parts <- list()
  skipped <- 0
  repeat {
    v <- chunks$next_chunk()
    if (is.null(v)) break
    checked <- check_variants(v, source$seqnames, source$seqlengths, max_length, call)
    skipped <- skipped + checked$skipped
    parts[[length(parts) + 1L]] <- score_variant_chunk(checked$variants, source, dna,
                                                       ref_mismatch, progress, call)
  }
  if (skipped > 0) {
    inform(sprintf("Skipped %s ALT allele%s that %s symbolic (<DEL>, *, ., breakends) or the same as REF.",
                   format_count(skipped), if (skipped > 1) "s" else "",
                   if (skipped > 1) "are" else "is"))
  }
  # Shape.
  shape_effects(parts, lib, scan$lib_drawn, as_ranges, source, call)
}

# A genome of a kind the package reads, whose sequences have names: the names
# the variants refer to.
check_genome <- function(genome, call) {
  if (methods::is(genome, "FaFile") || methods::is(genome, "BSgenome")) return(invisible())
  if (!is.character(genome) && !methods::is(genome, "XStringSet")) {
    abort(sprintf("`genome` must be a FaFile, a BSgenome, a DNAStringSet or a named character vector (for protein variants, an AAStringSet or named character vector), not %s.",
                  describe_type(genome)), call)
  }
  if (is.null(names(genome)) || anyNA(names(genome)) || any(names(genome) == "")) {
    abort("`genome` must name every sequence: the variants refer to them by name.", call)
  }
  invisible()
}

# The chunks of a variant table in memory, `yield_size` records at a time, as
# a VCF file's are read: only one chunk's windows are alive at once.
table_chunks <- function(table, yield_size) {
  block <- (table$record - 1) %/% yield_size
  starts <- c(which(!duplicated(block)), nrow(table) + 1L)
  at <- 0L
  list(next_chunk = function() {
    at <<- at + 1L
    if (at >= length(starts)) return(if (at == 1L) table else NULL)
    table[span(starts[at], starts[at + 1L] - 1L), , drop = FALSE]
  }, close = function() invisible())
}

# Whether a run reads protein variants: an AAStringSet genome, or a matrix
# whose labels are not all nucleotide codes.
is_protein_run <- function(matrices, genome, single_name, allow_shared, call) {
  if (methods::is(genome, "AAStringSet")) return(TRUE)
  plain <- prepare_library(matrices, single_name, FALSE, allow_shared, call)
  codes <- c(names(iupac_complement), tolower(names(iupac_complement)))
  any(vapply(plain, function(m) any(!label_letters(colnames(m)) %in% codes), logical(1)))
}

# The cut an allele passes: by p-value (`maxP`, on pRef and pAlt) or by score
# (`minScore`), one value per matrix.
check_variant_cut <- function(cut, mat_names, call) {
  if (!is.null(cut$minScore)) {
    if (cut$max_p_given) {
      abort("Pass `maxP` or `minScore`, not both: an allele passes by its best frame's p-value or by its score.",
            call)
    }
    if (!is.numeric(cut$minScore) || anyNA(cut$minScore) || is.object(cut$minScore)) {
      abort("`minScore` must be numbers without NA: the lowest score that passes.", call)
    }
    return(list(by = "score", value = as.double(per_matrix(cut$minScore, "minScore", mat_names,
                                                           call))))
  }
  max_p <- cut$maxP
  if (is.null(max_p) || !is.numeric(max_p) || is.object(max_p) || anyNA(max_p) ||
      any(max_p < 0 | max_p > 1)) {
    abort("`maxP` must be probabilities between 0 and 1 (one, or one per matrix), or pass `minScore` instead.",
          call)
  }
  list(by = "p", value = as.double(per_matrix(max_p, "maxP", mat_names, call)))
}

# What every chunk of a DNA run shares: the library as scored, its groups,
# complement tables and distributions, the cut and the strands.
dna_run <- function(scan, strand, case, cut, keep, bp, call) {
  lib <- scan$lib
  background <- scan$background
  owns <- scan$owns
  # The minus strand alone reads each background as that strand sees it.
  if (strand == "-") {
    background <- strand_background(background, "-")
    owns <- lapply(owns, strand_background, "-")
  }
  dists <- if (length(lib)) {
    build_distributions(scan$lib_drawn, background, owns, scan$epsilon, bp$BPPARAM, call)
  }
  minus_background <- strand_background(background, "-")
  minus_owns <- lapply(owns, strand_background, "-")
  dists_minus <- if (length(lib) && strand == "both" &&
                     (!identical(minus_background, background) ||
                      !identical(minus_owns, owns))) {
    unname(build_distributions(scan$lib_drawn, minus_background, minus_owns, scan$epsilon,
                               bp$BPPARAM, call))
  }
  list(lib = unname(lib), groups = variant_groups(lib, strand),
       tables = if (strand != "+") complement_tables(lib)$tables,
       flank = if (length(lib)) max(vapply(lib, nrow, integer(1))) - 1L else 0L,
       dists = unname(dists), dists_minus = dists_minus, strand = strand,
       floor = if (length(lib)) floors_of(cut, unname(dists), dists_minus),
       fold = folds_case(case), cut = cut, keep_all = keep == "all", bp = bp)
}

# Variant rows per task. Each native call makes one frame string per allele,
# and the garbage collections these bring on take about as long as the calls
# themselves; on 10^5 SNVs x 100 matrices, 2,000, 5,000, 20,000 and 50,000
# rows a task took 27 to 30 s alike (bench/variants.R).
variant_task_rows <- 20000L

# The kept pairs of one chunk of checked variants: their windows read, REF
# checked, then scored task by task (on the backend's workers, if any).
score_variant_chunk <- function(v, source, dna, ref_mismatch, progress, call) {
  if (!nrow(v) || !length(dna$lib)) return(list(variants = v[0, ], pairs = NULL))
  al <- variant_alleles(v, source, dna$flank, dna$fold)
  wrong <- upper_case(v$ref) != upper_case(al$genome_ref)
  if (any(wrong)) {
    v <- check_ref_alleles(v, al$genome_ref, ref_mismatch, call)
    kept <- !wrong
    al$ref_allele <- al$ref_allele[kept]
    al$alt_allele <- al$alt_allele[kept]
    if (!nrow(v)) return(list(variants = v, pairs = NULL))
  }
  free <- free_bytes(dna$lib, al$alleles$text)
  separator <- separator_byte(free, call)
  wildcard <- wildcard_byte(free, separator, dna$tables)
  # On a backend, a whole number of tasks per worker, so that none is left
  # with one more task than the others.
  n_tasks <- ceiling(nrow(v) / variant_task_rows)
  if (dna$bp$parallel) n_tasks <- dna$bp$workers * ceiling(n_tasks / dna$bp$workers)
  n_tasks <- min(n_tasks, nrow(v))
  task_of <- ceiling(seq_len(nrow(v)) / nrow(v) * n_tasks)
  tasks <- lapply(seq_len(n_tasks), function(t) {
    rows <- which(task_of == t)
    used <- sort(unique(c(al$ref_allele[rows], al$alt_allele[rows])))
    list(alleles = lapply(al$alleles, `[`, used),
         ref_allele = match(al$ref_allele[rows], used),
         alt_allele = match(al$alt_allele[rows], used), first = rows[1] - 1L,
         lib = dna$lib, groups = dna$groups, tables = dna$tables, separator = separator,
         wildcard = wildcard,
         dists = dna$dists, dists_minus = dna$dists_minus, strand = dna$strand,
         cut = dna$cut, floor = dna$floor, keep_all = dna$keep_all,
         label = sprintf("variants %s to %s of a chunk", format_count(rows[1]),
                         format_count(rows[length(rows)])))
  })
  result_of <- run_tasks(tasks, variant_task, dna$bp$BPPARAM, list(), call,
                         progress = progress)
  pairs <- lapply(seq_along(tasks), function(t) {
    res <- result_of(t)
    res$row <- res$row + tasks[[t]]$first
    res
  })
  list(variants = v, pairs = gather_columns(pairs, variant_task_columns))
}

# The result from the chunks' pairs: variant by variant in input order, the
# matrices in list order within each.
shape_effects <- function(parts, lib, lib_drawn, as_ranges, source, call) {
  variant_cols <- c("variantId", "seqId", "position", "ref", "alt", "record")
  rows <- lapply(parts, function(p) {
    if (is.null(p$pairs) || !length(p$pairs$row)) return(NULL)
    c(as.list(p$variants[p$pairs$row, variant_cols, drop = FALSE]), p$pairs)
  })
  rows <- rows[!vapply(rows, is.null, logical(1))]
  empty <- c(list(variantId = character(0), seqId = character(0), position = numeric(0),
                  ref = character(0), alt = character(0), record = integer(0)),
             variant_task_columns)
  cols <- gather_columns(rows, empty)
  # Rows of one record (its ALTs) stay in ALT order.
  o <- order(cols$record, cols$row %||% integer(0), cols$k, method = "radix")
  cols <- lapply(cols, `[`, o)
  mat_names <- names(lib)
  low <- unname(vapply(lib_drawn, function(m) sum(apply(m, 1, min)), numeric(1)))
  high <- unname(vapply(lib_drawn, function(m) sum(apply(m, 1, max)), numeric(1)))
  rel <- function(score) (score - low[cols$k]) / (high[cols$k] - low[cols$k])
  diff <- cols$altScore - cols$refScore
  out <- list(variantId = variant_ids(cols[c("variantId", "seqId", "position", "ref", "alt")]),
              seqId = cols$seqId, position = cols$position,
              end = cols$position + nchar(cols$ref, type = "bytes") - 1, ref = cols$ref,
              alt = cols$alt,
              matrix = structure(as.integer(cols$k), levels = mat_names, class = "factor"),
              refScore = cols$refScore, altScore = cols$altScore, alleleDiff = diff,
              refRelScore = rel(cols$refScore), altRelScore = rel(cols$altScore),
              refStrand = cols$refStrand, altStrand = cols$altStrand,
              refStart = cols$refStart, altStart = cols$altStart,
              refFrame = cols$refFrame, altFrame = cols$altFrame,
              pRef = cols$pRef, pAlt = cols$pAlt,
              effect = effect_of(cols$refPass, cols$altPass, diff))
  out <- structure(out, class = "data.frame", row.names = .set_row_names(length(o)))
  if (!as_ranges) return(out)
  effects_as_ranges(out, source)
}

# The effect of each pair, from which allele passes and the score's move.
effect_of <- function(ref_pass, alt_pass, diff) {
  out <- rep("unchanged", length(diff))
  out[alt_pass & !ref_pass] <- "gained"
  out[ref_pass & !alt_pass] <- "lost"
  both <- ref_pass & alt_pass
  out[both & diff > 0] <- "strengthened"
  out[both & diff < 0] <- "weakened"
  out
}

# The table as a GRanges on the genome: one range per pair, the variant's
# REF span.
effects_as_ranges <- function(out, source) {
  info <- source$seqinfo %||%
    GenomeInfoDb::Seqinfo(source$seqnames, as.integer(source$seqlengths))
  gr <- GenomicRanges::GRanges(
    seqnames = factor(out$seqId, levels = GenomeInfoDb::seqnames(info)),
    ranges = IRanges::IRanges(as.integer(out$position), as.integer(out$end)), seqinfo = info)
  S4Vectors::mcols(gr) <- S4Vectors::DataFrame(
    out[setdiff(names(out), c("seqId", "position", "end"))], check.names = FALSE)
  gr
}
