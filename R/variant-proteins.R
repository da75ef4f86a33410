# Protein variants against kinase matrices: each site whose window holds a
# changed residue, scored on both alleles as phosphoSites() cuts the window
# and scoreMatrices() scores it.

# The effects of protein variants, behind variantEffects(): the sites near
# each variant on the REF protein, the sites the variant makes, each site's
# window on both alleles scored in one library run, then the pairs shaped.
protein_effects <- function(matrices, variants, genome, cut, keep, background, epsilon, case,
                            allow_shared, ref_mismatch, max_length, asRanges, sites, bp,
                            progress, single_name, call) {
  prot <- as_proteins(genome, call)
  residues <- check_residues(sites$residues, call)
  flank <- check_flank(sites$flank, call)
  if (is_vcf_file(variants)) {
    abort("Protein variants are read from a data frame of `seqId`, `position`, `ref` and `alt` (residues), not from a VCF file.",
          call)
  }
  scan <- scan_library(matrices, single_name, case, allow_shared, "+", background, epsilon,
                       call, form = "upper")
  variant_cut <- check_variant_cut(cut, names(scan$lib), call)
  as_ranges <- asRanges %||% !is.data.frame(variants)
  if (as_ranges) need_package("GenomicRanges", "`asRanges = TRUE`", call)
  checked <- check_variants(variant_table(variants, call), prot$ids, prot$len, max_length, call,
                            what = "residues")
  v <- checked$variants
  uneven <- which(nchar(v$ref) != nchar(v$alt))
  if (length(uneven)) {
    i <- uneven[1]
    abort(sprintf("Variant \"%s\" (REF \"%s\", ALT \"%s\") changes the protein's length: protein variants must be substitutions, REF and ALT of one length.",
                  variant_ids(v, i), v$ref[i], v$alt[i]), call)
  }
  text <- prot$text[v$seq]
  genome_ref <- substring(text, v$position, v$position + nchar(v$ref) - 1)
  v <- check_ref_alleles(v, genome_ref, ref_mismatch, call)
  if (checked$skipped > 0) {
    inform(sprintf("Skipped %s ALT allele%s that %s symbolic (<DEL>, *, ., breakends; a stop gain is one) or the same as REF.",
                   format_count(checked$skipped), if (checked$skipped > 1) "s" else "",
                   if (checked$skipped > 1) "are" else "is"))
  }
  pairs <- variant_sites(v, prot, residues, flank)
  scored <- score_site_windows(matrices, pairs, v, prot, flank, case, allow_shared,
                               background, epsilon, sites, bp, progress, single_name, call)
  shape_protein_effects(v, pairs, scored, scan$lib_drawn, variant_cut, keep, as_ranges, prot)
}

# The sites of each variant row: every site residue (either case) of the REF
# protein within `flank` residues of a changed residue, and every changed
# residue that the ALT makes a site residue where the REF had none. `kind` is
# "kept" (a site on both alleles), "lost" (the site's own residue replaced by
# one that is no site residue) or "gained".
variant_sites <- function(v, prot, residues, flank) {
  site_letters <- c(residues, tolower(residues))
  parts <- lapply(seq_len(nrow(v)), function(i) {
    text <- prot$text[v$seq[i]]
    first <- v$position[i]
    last <- first + nchar(v$ref[i]) - 1
    from <- max(1, first - flank)
    to <- min(prot$len[v$seq[i]], last + flank)
    near <- from - 1 + which(strsplit(substr(text, from, to), "")[[1]] %in% site_letters)
    alt_letters <- strsplit(v$alt[i], "")[[1]]
    ref_letters <- strsplit(v$ref[i], "")[[1]]
    changed <- first - 1 + seq_along(alt_letters)
    alt_site <- toupper(alt_letters) %in% residues
    ref_site <- toupper(ref_letters) %in% residues
    lost <- changed[ref_site & !alt_site]
    gained <- changed[alt_site & !ref_site]
    kind <- ifelse(near %in% lost, "lost", "kept")
    data.frame(row = rep(i, length(near) + length(gained)), site = c(near, gained),
               kind = c(kind, rep("gained", length(gained))), stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, c(list(data.frame(row = integer(0), site = numeric(0),
                                          kind = character(0))), parts))
  out[order(out$row, out$site), , drop = FALSE]
}

# The window of `flank` residues on either side of each site, padded with
# `_` past the protein's ends, as phosphoSites() cuts it.
site_window <- function(text, site, flank) {
  len <- nchar(text, type = "bytes")
  paste0(strrep("_", pmax(0, flank - site + 1)), substr(text, site - flank, site + flank),
         strrep("_", pmax(0, site + flank - len)))
}

# Each pair's window on each allele, scored once per distinct window in one
# library run: the long table and where each pair's REF and ALT rows are in
# it (NA where the allele has no site).
score_site_windows <- function(matrices, pairs, v, prot, flank, case, allow_shared, background,
                               epsilon, sites, bp, progress, single_name, call) {
  i <- pairs$row
  ref_text <- prot$text[v$seq[i]]
  alt_text <- paste0(substr(ref_text, 1, v$position[i] - 1), v$alt[i],
                     substring(ref_text, v$position[i] + nchar(v$ref[i])))
  ref_window <- site_window(ref_text, pairs$site, flank)
  alt_window <- site_window(alt_text, pairs$site, flank)
  ref_window[pairs$kind == "gained"] <- NA
  alt_window[pairs$kind == "lost"] <- NA
  windows <- unique(c(ref_window, alt_window))
  windows <- windows[!is.na(windows)]
  table <- score_matrices(
    matrices, windows,
    options = run_options(anchor = flank, anchorRow = sites$anchorRow, seqIds = NULL,
                          tooShort = "NA", ignoreCase = folds_case(case),
                          allowSharedLetters = allow_shared, strand = "+",
                          warnUnscored = FALSE),
    significance = significance_inputs(pvalues = TRUE, background = background,
                                       epsilon = epsilon, reference = sites$reference),
    backend = backend_options(BPPARAM = bp$BPPARAM, progress = progress),
    single_name = single_name, call = call)
  list(table = table, n = length(windows), ref_at = match(ref_window, windows),
       alt_at = match(alt_window, windows), has_reference = !is.null(sites$reference),
       flank = flank)
}

# One row per variant, site and matrix: variant by variant in input order,
# sites by position, matrices in list order.
shape_protein_effects <- function(v, pairs, scored, lib_drawn, cut, keep, as_ranges, prot) {
  n_mats <- length(lib_drawn)
  n_pairs <- nrow(pairs)
  pair <- rep(seq_len(n_pairs), each = n_mats)
  k <- rep(seq_len(n_mats), times = n_pairs)
  table <- scored$table
  row_of <- function(at) ifelse(is.na(at[pair]), NA_integer_, (k - 1L) * scored$n + at[pair])
  ref_row <- row_of(scored$ref_at)
  alt_row <- row_of(scored$alt_at)
  column <- function(name, row) table[[name]][row]
  ref_score <- column("score", ref_row)
  alt_score <- column("score", alt_row)
  p_ref <- column("pBest", ref_row)
  p_alt <- column("pBest", alt_row)
  passes <- function(score, p) {
    pass <- if (cut$by == "score") score >= cut$value[k] else p <= cut$value[k]
    !is.na(pass) & pass & score > -Inf
  }
  ref_pass <- passes(ref_score, p_ref)
  alt_pass <- passes(alt_score, p_alt)
  diff <- alt_score - ref_score
  effect <- effect_of(ref_pass, alt_pass, diff)
  kind <- pairs$kind[pair]
  effect[kind == "lost"] <- "site lost"
  effect[kind == "gained"] <- "site gained"
  kept <- if (keep == "all") seq_along(pair) else which(ref_pass | alt_pass)
  low <- unname(vapply(lib_drawn, function(m) sum(apply(m, 1, min)), numeric(1)))
  high <- unname(vapply(lib_drawn, function(m) sum(apply(m, 1, max)), numeric(1)))
  rel <- function(score) (score - low[k]) / (high[k] - low[k])
  site <- pairs$site[pair]
  vi <- pairs$row[pair]
  protein <- v$seqId[vi]
  residue <- substr(prot$text[v$seq[vi]], site, site)
  residue[kind == "gained"] <- substr(v$alt[vi], site - v$position[vi] + 1,
                                      site - v$position[vi] + 1)[kind == "gained"]
  out <- list(variantId = variant_ids(v, vi), seqId = protein, position = v$position[vi],
              end = v$position[vi] + nchar(v$ref[vi]) - 1, ref = v$ref[vi], alt = v$alt[vi],
              site = paste0(protein, "_", toupper(residue), site), sitePosition = site,
              matrix = structure(k, levels = names(lib_drawn), class = "factor"),
              refScore = ref_score, altScore = alt_score, alleleDiff = diff,
              refRelScore = rel(ref_score), altRelScore = rel(alt_score),
              refStart = site_frame_start(site, column("index", ref_row), scored$flank),
              altStart = site_frame_start(site, column("index", alt_row), scored$flank),
              refFrame = column("seq", ref_row), altFrame = column("seq", alt_row),
              pRef = p_ref, pAlt = p_alt)
  if (scored$has_reference) {
    out$refPercentile <- column("percentile", ref_row)
    out$altPercentile <- column("percentile", alt_row)
  }
  out$effect <- effect
  out <- lapply(out, `[`, kept)
  out <- structure(out, class = "data.frame", row.names = .set_row_names(length(kept)))
  if (!as_ranges) return(out)
  effects_as_ranges(out, list(seqinfo = NULL, seqnames = prot$ids, seqlengths = prot$len))
}

# The protein position of a frame's first residue: the window of a site
# starts `flank` residues before it (below 1 in the padding).
site_frame_start <- function(site, index, flank) as.numeric(site - flank + index - 1)
