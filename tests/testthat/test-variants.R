# variantEffects(): each allele's best frame among the frames that overlap
# the changed bases, against a plain reference that builds each allele by
# hand and scores every such frame on its own.

# The trimmed change of a variant: shared last bases off, then shared first
# bases, case ignored.
ref_trim <- function(position, ref, alt) {
  r <- toupper(ref)
  a <- toupper(alt)
  while (nchar(r) && nchar(a) && substring(r, nchar(r)) == substring(a, nchar(a))) {
    r <- substr(r, 1, nchar(r) - 1)
    a <- substr(a, 1, nchar(a) - 1)
  }
  while (nchar(r) && nchar(a) && substr(r, 1, 1) == substr(a, 1, 1)) {
    r <- substring(r, 2)
    a <- substring(a, 2)
    position <- position + 1
  }
  list(start = position, ref = r, alt = a)
}

# The best frame of one allele (`seq`, changed bases `c` from `s`): every
# frame that holds a changed base (or, with none, both bases beside the
# junction) scored alone through scoreSequence(), plus strand left to right,
# then minus strand in its own reading order; the first strictly greater
# score wins.
ref_allele_best <- function(m, seq, s, c, strand) {
  n <- nrow(m)
  len <- nchar(seq)
  starts <- if (len >= n) seq_len(len - n + 1) else integer(0)
  over <- if (c > 0) starts <= s + c - 1 & starts + n - 1 >= s else
    starts <= s - 1 & starts + n - 1 >= s
  starts <- starts[over]
  if (!length(starts)) {
    return(list(score = NA_real_, strand = NA_character_, start = NA_real_,
                frame = NA_character_, frames = 0))
  }
  cand <- list()
  if (strand %in% c("both", "+")) {
    cand$plus <- data.frame(start = starts, strand = "+",
                            frame = substring(seq, starts, starts + n - 1))
  }
  if (strand %in% c("both", "-")) {
    back <- rev(starts)
    cand$minus <- data.frame(start = back, strand = "-",
                             frame = vapply(substring(seq, back, back + n - 1),
                                            ref_reverse_complement, ""))
  }
  cand <- do.call(rbind, cand)
  cand$score <- vapply(cand$frame, function(f) scoreSequence(m, f)$score, 0)
  best <- ref_best(cand$score)
  readings <- if (strand == "both") 2 else 1
  if (is.na(best$at)) {
    return(list(score = -Inf, strand = NA_character_, start = NA_real_, frame = "",
                frames = readings * length(starts)))
  }
  list(score = best$score, strand = cand$strand[best$at], start = cand$start[best$at],
       frame = cand$frame[best$at], frames = readings * length(starts))
}

ref_p_best <- function(p, frames) {
  if (is.na(p)) return(NA_real_)
  if (frames == 1) p else min(1, max(p, 1 - (1 - p)^frames))
}

# Every pair of variant x ALT x matrix, by hand, on the genome (case folded).
ref_variant_effects <- function(lib, variants, genome, strand = "both", maxP = 1e-4) {
  genome <- toupper(genome)
  dists <- lapply(lib, scoreDistribution)
  rows <- list()
  for (i in seq_len(nrow(variants))) {
    for (alt in variants$alt[[i]]) {
      g <- genome[[variants$seqId[i]]]
      tr <- ref_trim(variants$position[i], variants$ref[i], alt)
      s <- tr$start
      alt_seq <- paste0(substr(g, 1, s - 1), tr$alt, substring(g, s + nchar(tr$ref)))
      for (k in seq_along(lib)) {
        m <- lib[[k]]
        d <- dists[[k]]
        r <- ref_allele_best(m, g, s, nchar(tr$ref), strand)
        a <- ref_allele_best(m, alt_seq, s, nchar(tr$alt), strand)
        p_ref <- ref_p_best(if (is.na(r$score)) NA else scorePvalue(d, r$score), r$frames)
        p_alt <- ref_p_best(if (is.na(a$score)) NA else scorePvalue(d, a$score), a$frames)
        rows[[length(rows) + 1]] <- data.frame(
          variantId = i, alt = alt, matrix = names(lib)[k], refScore = r$score,
          altScore = a$score, refStrand = r$strand, altStrand = a$strand,
          refStart = r$start, altStart = a$start, refFrame = r$frame, altFrame = a$frame,
          pRef = p_ref, pAlt = p_alt, stringsAsFactors = FALSE)
      }
    }
  }
  out <- do.call(rbind, rows)
  ref_pass <- !is.na(out$pRef) & out$pRef <= maxP & out$refScore > -Inf
  alt_pass <- !is.na(out$pAlt) & out$pAlt <= maxP & out$altScore > -Inf
  diff <- out$altScore - out$refScore
  out$effect <- ifelse(alt_pass & !ref_pass, "gained", ifelse(ref_pass & !alt_pass, "lost",
                  ifelse(ref_pass & alt_pass & diff > 0, "strengthened",
                         ifelse(ref_pass & alt_pass & diff < 0, "weakened", "unchanged"))))
  out
}

acgt <- c("A", "C", "G", "T")

# A small genome with N and lowercase letters; a library of four lengths;
# variants at the sequence ends, next to N, MNVs, indels longer than the
# matrices, a multi-allelic record and a duplicate.
variant_case <- function(seed = 29) {
  set.seed(seed)
  genome <- c(s1 = random_dna(120, extra = c("a", "c", "g", "t")),
              s2 = random_dna(70, extra = c("a", "c", "g", "t")))
  substr(genome[["s2"]], 30, 31) <- "NN"
  lib <- list(one = random_matrix(1, acgt), four = random_matrix(4, acgt),
              seven = round(matrix(rnorm(28), 7, 4, dimnames = list(NULL, acgt)), 1),
              twelve = round(matrix(rnorm(48), 12, 4, dimnames = list(NULL, acgt)), 1))
  g <- toupper(genome)
  base <- function(sq, at, n = 1) substr(g[[sq]], at, at + n - 1)
  other <- function(b) setdiff(acgt, toupper(b))[1]
  pos <- c(1, 120, 57, 60, 70, 29, 32, 40, 10, 90, 12, 33, 33)
  sq <- c("s1", "s1", "s1", "s1", "s2", "s2", "s2", "s1", "s1", "s1", "s2", "s2", "s2")
  ref <- c(base("s1", 1), base("s1", 120), base("s1", 57, 3), base("s1", 60),
           base("s2", 70), base("s2", 29), base("s2", 32), base("s1", 40, 16),
           base("s1", 10), base("s1", 90, 2), base("s2", 12), base("s2", 33), base("s2", 33))
  alt <- list(other(ref[1]), other(ref[2]),
              paste0(other(substr(ref[3], 1, 1)), substr(ref[3], 2, 2), other(substr(ref[3], 3, 3))),
              paste0(ref[4], "GATTACAGATTACAG"),          # insertion of 15 bases
              paste0(ref[5], "TT"),                       # insertion after the last base
              other(ref[6]),                              # next to N
              other(ref[7]),
              substr(ref[8], 1, 1),                       # deletion of 15 bases
              c(other(ref[9]), setdiff(acgt, ref[9])[2], paste0(ref[9], "C")),  # multi-allelic
              paste0(other(substr(ref[10], 1, 1)), substr(ref[10], 2, 2)),      # MNV trimmed to an SNV
              other(ref[11]), other(ref[12]), other(ref[12]))                   # a duplicate
  variants <- data.frame(seqId = sq, position = pos, ref = ref)
  variants$alt <- alt
  list(genome = genome, lib = lib, variants = variants)
}

compare_to_reference <- function(got, want) {
  expect_identical(got$refScore, want$refScore)
  expect_identical(got$altScore, want$altScore)
  expect_identical(got$refStrand, want$refStrand)
  expect_identical(got$altStrand, want$altStrand)
  expect_identical(got$refStart, as.numeric(want$refStart))
  expect_identical(got$altStart, as.numeric(want$altStart))
  expect_identical(got$refFrame, want$refFrame)
  expect_identical(got$altFrame, want$altFrame)
  expect_equal(got$pRef, want$pRef, tolerance = 1e-12)
  expect_equal(got$pAlt, want$pAlt, tolerance = 1e-12)
  expect_identical(got$effect, want$effect)
}

test_that("every pair matches the plain reference, on each strand choice", {
  case <- variant_case()
  for (strand in c("both", "+", "-")) {
    got <- variantEffects(case$lib, case$variants, case$genome, keep = "all", maxP = 0.05,
                          strand = strand)
    want <- ref_variant_effects(case$lib, case$variants, case$genome, strand, maxP = 0.05)
    expect_identical(nrow(got), nrow(want))
    expect_identical(as.character(got$matrix), want$matrix)
    expect_identical(got$alt, want$alt)
    compare_to_reference(got, want)
    expect_identical(got$alleleDiff, got$altScore - got$refScore)
  }
  # Lowercase genome text scores as uppercase; the duplicate gets its own rows.
  dup <- got[got$position == 33 & got$seqId == "s2", ]
  expect_identical(dup[dup$variantId == dup$variantId[1], -1][1:4, ],
                   dup[5:8, -1], ignore_attr = TRUE)
})

test_that("the default keeps the pairs where either allele passes, as a subset of all", {
  # All pairs are scored exactly; the default scores SNVs and MNVs through
  # a bound window first (one for both alleles), which must keep every pair
  # that passes. Cuts loose and tight, each strand choice, and weights of
  # -Inf, NaN and Inf.
  odd <- function(m, k) {
    m[k] <- c(-Inf, NaN, Inf)[(k - 1) %% 3 + 1]
    m
  }
  # Bound windows three to a block, so that a small case has several blocks.
  local_package_function("bound_block_size", 3L)
  cases <- expand.grid(seed = c(7, 13), strand = c("both", "+", "-"),
                       cut = c("maxP 0.05", "maxP 0.2", "minScore 3", "minScore 1"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- variant_case(cases$seed[i])
    case$lib$odd <- odd(round(matrix(rnorm(20), 5, 4, dimnames = list(NULL, acgt)), 1),
                        c(2, 8, 13))
    cut <- strsplit(cases$cut[i], " ")[[1]]
    args <- list(case$lib, case$variants, case$genome, strand = cases$strand[i])
    args[[cut[1]]] <- as.numeric(cut[2])
    if (cut[1] == "minScore") args["maxP"] <- list(NULL)
    all <- do.call(variantEffects, c(args, keep = "all"))
    kept <- do.call(variantEffects, args)
    pass <- if (cut[1] == "maxP") {
      (all$pRef <= args$maxP & all$refScore > -Inf) | (all$pAlt <= args$maxP & all$altScore > -Inf)
    } else {
      (all$refScore >= args$minScore & all$refScore > -Inf) |
        (all$altScore >= args$minScore & all$altScore > -Inf)
    }
    pass[is.na(pass)] <- FALSE
    expect_true(any(pass) && !all(pass), info = paste(cases[i, ], collapse = " "))
    expect_identical(kept, structure(all[which(pass), ], row.names = seq_len(sum(pass))),
                     info = paste(cases[i, ], collapse = " "))
  }
  # Read two records at a time, the same rows.
  case <- variant_case(7)
  all <- variantEffects(case$lib, case$variants, case$genome, keep = "all", maxP = 0.01)
  expect_identical(variantEffects(case$lib, case$variants, case$genome, keep = "all",
                                  maxP = 0.01, yieldSize = 2L), all)
})

test_that("windows that hold control bytes score as the reference, bound or not", {
  # The two strands and the bound windows are parted by control bytes that
  # the windows do not hold: here the genome holds the first three.
  case <- variant_case(13)
  substr(case$genome[["s1"]], 64, 65) <- "\001\002"
  substr(case$genome[["s1"]], 67, 67) <- "\003"
  for (strand in c("both", "-")) {
    all <- variantEffects(case$lib, case$variants, case$genome, keep = "all", maxP = 0.2,
                          strand = strand)
    want <- ref_variant_effects(case$lib, case$variants, case$genome, strand, maxP = 0.2)
    compare_to_reference(all, want)
    kept <- variantEffects(case$lib, case$variants, case$genome, maxP = 0.2, strand = strand)
    pass <- all$effect != "unchanged" | (all$pRef <= 0.2 & all$pAlt <= 0.2)
    pass[is.na(pass)] <- FALSE
    expect_identical(kept, structure(all[which(pass), ], row.names = seq_len(sum(pass))))
  }
})

test_that("the relative score is (score - min) / (max - min) of the matrix", {
  case <- variant_case()
  got <- variantEffects(case$lib["seven"], case$variants, case$genome, keep = "all")
  m <- case$lib$seven
  low <- sum(apply(m, 1, min))
  high <- sum(apply(m, 1, max))
  expect_equal(got$refRelScore, (got$refScore - low) / (high - low))
  expect_equal(got$altRelScore, (got$altScore - low) / (high - low))
})

test_that("REF mismatches, unknown sequences, long and symbolic alleles are handled by name", {
  case <- variant_case()
  v <- case$variants[c(1, 3, 7), ]
  v$ref[2] <- "TTT"
  if (toupper(substr(case$genome[["s1"]], 57, 59)) == "TTT") v$ref[2] <- "GGG"
  expect_error(variantEffects(case$lib, v, case$genome), class = "qorvan_ref_mismatch",
               regexp = "1 variant has a REF that differs from `genome`: \"s1:57:")
  expect_warning(dropped <- variantEffects(case$lib, v, case$genome, keep = "all",
                                           refMismatch = "drop"),
                 class = "qorvan_ref_dropped")
  expect_setequal(dropped$position, c(1, 32))
  chr <- case$genome
  names(chr) <- c("chr1", "chr2")
  err <- expect_error(variantEffects(case$lib, case$variants, chr), class = "qorvan_error")
  expect_match(conditionMessage(err), "2 sequences that `genome` does not have: \"s1\", \"s2\"")
  v <- case$variants[1:2, ]
  v$seqId <- c("chr1", "1")
  names(chr) <- c("1", "2")
  expect_error(variantEffects(case$lib, v, chr), "seqlevelsStyle", class = "qorvan_error")
  long <- case$variants[8, ]
  expect_error(variantEffects(case$lib, long, case$genome, maxLength = 10),
               "1 variant is longer than 10 bases", class = "qorvan_error")
  symbolic <- case$variants[1:2, ]
  symbolic$alt <- list(c("<DEL>", symbolic$alt[[1]]), "*")
  expect_message(got <- variantEffects(case$lib, symbolic, case$genome, keep = "all"),
                 "Skipped 2 ALT alleles")
  expect_identical(nrow(got), length(case$lib))
  expect_error(variantEffects(case$lib, case$variants), "`genome` is NULL",
               class = "qorvan_error")
  expect_error(variantEffects(case$lib, case$variants, unname(case$genome)),
               "`genome` must name every sequence", class = "qorvan_error")
  expect_error(variantEffects(case$lib, case$variants, 1:3), "`genome` must be a FaFile",
               class = "qorvan_error")
  expect_error(variantEffects(case$lib, list(1), case$genome), "`variants` must be a VCF file",
               class = "qorvan_error")
})

test_that("an empty variant set gives an empty result", {
  case <- variant_case()
  got <- variantEffects(case$lib, case$variants[0, ], case$genome)
  expect_s3_class(got, "data.frame")
  expect_identical(nrow(got), 0L)
  expect_true(all(c("refScore", "altScore", "pRef", "effect") %in% names(got)))
})

test_that("VCF files, VCF and GRanges inputs and a FASTA genome give the same rows", {
  skip_if_not_installed("VariantAnnotation")
  skip_if_not_installed("Rsamtools")
  case <- variant_case()
  v <- case$variants
  want <- variantEffects(case$lib, v, case$genome, keep = "all", maxP = 0.05)
  vcf <- tempfile(fileext = ".vcf")
  lines <- c("##fileformat=VCFv4.2", "##contig=<ID=s1,length=120>", "##contig=<ID=s2,length=70>",
             "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO",
             sprintf("%s\t%d\t.\t%s\t%s\t.\tPASS\t.", v$seqId, as.integer(v$position),
                     toupper(v$ref), vapply(v$alt, paste, "", collapse = ",")))
  writeLines(lines, vcf)
  # The same records sorted, bgzipped and indexed: read through a VcfFile.
  sorted <- tempfile(fileext = ".vcf")
  o <- order(v$seqId, v$position)
  writeLines(c(lines[1:4], lines[-(1:4)][o]), sorted)
  indexed <- Rsamtools::bgzip(sorted, tempfile(fileext = ".vcf.gz"))
  Rsamtools::indexTabix(indexed, format = "vcf")
  fasta <- indexed_fasta(case$genome)
  for (yield in c(3L, 100L)) {
    got <- suppressWarnings(variantEffects(case$lib, vcf, Rsamtools::FaFile(fasta),
                                           keep = "all", maxP = 0.05, yieldSize = yield))
    from_index <- suppressWarnings(variantEffects(case$lib, indexed, Rsamtools::FaFile(fasta),
                                                  keep = "all", maxP = 0.05,
                                                  yieldSize = yield))
    expect_identical(sort(from_index$refFrame), sort(got$refFrame))
    expect_identical(length(from_index), length(got))
    expect_s4_class(got, "GRanges")
    expect_identical(as.character(GenomicRanges::seqnames(got)), want$seqId)
    expect_identical(GenomicRanges::start(got), as.integer(want$position))
    cols <- as.data.frame(S4Vectors::mcols(got))
    expect_identical(cols$refScore, want$refScore)
    expect_identical(cols$altFrame, want$altFrame)
    expect_identical(cols$effect, want$effect)
  }
  gr <- GenomicRanges::GRanges(v$seqId, IRanges::IRanges(v$position, width = nchar(v$ref)))
  gr$REF <- Biostrings::DNAStringSet(toupper(v$ref))
  gr$ALT <- Biostrings::DNAStringSetList(lapply(v$alt, toupper))
  got <- variantEffects(case$lib, gr, Biostrings::DNAStringSet(case$genome), keep = "all",
                        maxP = 0.05, asRanges = FALSE)
  expect_identical(got[setdiff(names(got), "variantId")],
                   want[setdiff(names(want), "variantId")])
})

test_that("protein variants score each nearby site's window on both alleles", {
  aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
  set.seed(3)
  lib <- list(kin = matrix(round(rnorm(7 * 20), 1), 7, 20, dimnames = list(-3:3, aa)))
  proteins <- c(P1 = "MSRRASLGTPEYKKRAPEQ", P2 = "KKRSPEAAGW")
  v <- data.frame(seqId = c("P1", "P1", "P2", "P2"), position = c(6, 10, 4, 8),
                  ref = c("S", "P", "S", "A"), alt = c("A", "L", "T", "S"))
  got <- variantEffects(lib, v, proteins, flank = 3L, keep = "all", maxP = 0.5)
  expect_identical(got$site, c("P1_S6", "P1_T9", "P1_T9", "P1_Y12", "P2_S4", "P2_S8"))
  # By hand: the windows of phosphoSites() on each allele's protein.
  alt_protein <- function(i) {
    p <- proteins[[v$seqId[i]]]
    substr(p, v$position[i], v$position[i]) <- v$alt[i]
    c(stats::setNames(p, v$seqId[i]))
  }
  for (r in seq_len(nrow(got))) {
    i <- match(got$variantId[r], paste0(v$seqId, ":", v$position, ":", v$ref, ">", v$alt))
    pos <- list(got$sitePosition[r])
    names(pos) <- v$seqId[i]
    ref_site <- got$effect[r] != "site gained"
    alt_site <- got$effect[r] != "site lost"
    score_of <- function(protein) {
      w <- phosphoSites(protein, positions = pos, flank = 3L)$window
      scoreMatrices(lib, w, anchor = 3L, ignoreCase = TRUE, warnUnscored = FALSE,
                    pvalues = TRUE)
    }
    if (ref_site) {
      want <- score_of(proteins[v$seqId[i]])
      expect_identical(got$refScore[r], want$score)
      expect_identical(got$refFrame[r], want$seq)
      expect_identical(got$pRef[r], want$pBest)
    } else {
      expect_true(is.na(got$refScore[r]))
    }
    if (alt_site) {
      want <- score_of(alt_protein(i))
      expect_identical(got$altScore[r], want$score)
      expect_identical(got$altStart[r], got$sitePosition[r] - 3 + want$index - 1)
    } else {
      expect_true(is.na(got$altScore[r]))
    }
  }
  expect_identical(got$effect[c(1, 6)], c("site lost", "site gained"))
  expect_identical(got$effect[5] %in% c("unchanged", "weakened", "strengthened", "gained",
                                        "lost"), TRUE)
  ref <- scoreReference(lib, phosphoSites(proteins, flank = 3L)$window, anchor = 3L,
                        ignoreCase = TRUE)
  with_ref <- variantEffects(lib, v, proteins, flank = 3L, keep = "all", reference = ref)
  expect_true(all(c("refPercentile", "altPercentile") %in% names(with_ref)))
  bad <- v[1, ]
  bad$alt <- "AA"
  expect_error(variantEffects(lib, bad, proteins, flank = 3L), "substitutions",
               class = "qorvan_error")
})

test_that("plotVariant() draws a row, and refuses what it cannot draw", {
  skip_if_not_installed("ggseqlogo")
  case <- variant_case()
  got <- variantEffects(case$lib, case$variants, case$genome, keep = "all")
  rows <- which(got$matrix == "seven" & got$refStrand == "-")[1]
  plot <- plotVariant(got, case$lib, case$genome, which = rows)
  expect_s3_class(plot, "ggplot")
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  print(plot)
  grDevices::dev.off()
  expect_true(file.exists(path))
  expect_error(plotVariant(got, case$lib, case$genome, which = nrow(got) + 1),
               "`which` is", class = "qorvan_error")
})

test_that("an interior SNV scores as scoreMatrices() scores its window, Markov p-values too", {
  case <- variant_case()
  m <- case$lib$seven
  n <- nrow(m)
  g <- toupper(case$genome[["s1"]])
  chain <- markovBackground(case$genome, order = 1L)
  v <- data.frame(seqId = "s1", position = c(20, 45, 80), ref = substring(g, c(20, 45, 80), c(20, 45, 80)))
  v$alt <- vapply(v$ref, function(b) setdiff(acgt, b)[2], "")
  got <- variantEffects(list(seven = m), v, case$genome, keep = "all", background = chain)
  windows <- substring(g, v$position - n + 1, v$position + n - 1)
  alt_windows <- windows
  substr(alt_windows, n, n) <- v$alt
  for (allele in c("ref", "alt")) {
    texts <- if (allele == "ref") windows else alt_windows
    want <- scoreMatrices(list(seven = m), texts, strand = "both", pvalues = TRUE,
                          background = chain)
    prefix <- if (allele == "ref") "ref" else "alt"
    expect_identical(got[[paste0(prefix, "Score")]], want$score)
    expect_identical(got[[paste0(prefix, "Strand")]], want$strand)
    expect_identical(got[[paste0(prefix, "Frame")]], want$seq)
    expect_identical(got[[paste0(prefix, "Start")]], v$position - n + want$index)
    expect_identical(got[[if (allele == "ref") "pRef" else "pAlt"]], want$pBest)
  }
})

test_that("a run on two forked workers gives the serial result", {
  skip_if_not_installed("BiocParallel")
  skip_on_os("windows")
  case <- variant_case()
  serial <- variantEffects(case$lib, case$variants, case$genome, keep = "all")
  forked <- variantEffects(case$lib, case$variants, case$genome, keep = "all",
                           BPPARAM = BiocParallel::MulticoreParam(2))
  expect_identical(forked, serial)
})
