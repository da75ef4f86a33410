# Variant input: every form variantEffects() takes read into one table, one
# row per ALT allele, and the checks of that table against the genome.
#
# The table (`variant_table()`): `seqId`, `position` (1-based start of REF),
# `ref`, `alt` (one allele a row), `variantId` (the record's id, NA where it
# has none: variant_ids() names those rows when they are shown) and `record`
# (the input record the row comes from, for the order of the result). A
# multi-allelic record gives one row per ALT.

# The forms of `variants`, each a test and a reader that gives the table:
# a new form is a new entry. A VCF file (a path or a VcfFile) is read in
# chunks elsewhere (vcf_chunks()); each chunk goes through the `vcf` entry.
variant_forms <- list(
  vcf = list(is = function(x) methods::is(x, "VCF"), read = function(x, call) {
    ranges <- SummarizedExperiment::rowRanges(x)
    ranges_table(ranges, S4Vectors::mcols(ranges)$REF, S4Vectors::mcols(ranges)$ALT, call)
  }),
  vranges = list(is = function(x) methods::is(x, "VRanges"), read = function(x, call) {
    ranges_table(x, VariantAnnotation::ref(x), VariantAnnotation::alt(x), call)
  }),
  granges = list(is = function(x) methods::is(x, "GRanges"), read = function(x, call) {
    held <- S4Vectors::mcols(x)
    missing_cols <- setdiff(c("REF", "ALT"), names(held))
    if (length(missing_cols)) {
      abort(sprintf("`variants` is a GRanges without the column%s %s: it needs `REF` and `ALT` (a character vector, or a list or DNAStringSetList for several alleles).",
                    if (length(missing_cols) > 1) "s" else "",
                    paste0("`", missing_cols, "`", collapse = " and ")), call)
    }
    ranges_table(x, held$REF, held$ALT, call)
  }),
  data_frame = list(is = is.data.frame, read = function(x, call) frame_table(x, call))
)

# The table of `variants`, or a qorvan_error naming what it must be.
variant_table <- function(variants, call) {
  for (form in variant_forms) {
    if (form$is(variants)) return(form$read(variants, call))
  }
  abort(sprintf("`variants` must be a VCF file (a path or a VcfFile), a VCF or VRanges object, a GRanges with `REF` and `ALT` columns or a data frame of `seqId`, `position`, `ref` and `alt`, not %s.",
                describe_type(variants)), call)
}

# Alleles as one string each and how many each record has: from a character
# vector, a list, a CharacterList or a DNAStringSetList (of a VCF).
allele_values <- function(x) {
  if (is.null(x)) return(list(values = character(0), counts = integer(0)))
  if (is.character(x) || is.factor(x) || methods::is(x, "XStringSet")) {
    values <- as.character(x)
    return(list(values = unname(values), counts = rep(1L, length(values))))
  }
  list(values = as.character(unlist(x, use.names = FALSE)), counts = as.integer(lengths(x)))
}

ranges_table <- function(ranges, ref, alt, call) {
  ref <- allele_values(ref)
  alt <- allele_values(alt)
  n <- length(ranges)
  if (length(ref$values) != n || any(ref$counts != 1L)) {
    abort("`variants` must have one REF allele per range.", call)
  }
  ids <- names(ranges)
  seq_ids <- as.character(GenomicRanges::seqnames(ranges))
  position <- GenomicRanges::start(ranges)
  if (is.null(ids)) ids <- rep(NA_character_, n)
  expand_table(seq_ids, position, ref$values, alt, ids, call)
}

frame_table <- function(x, call) {
  missing_cols <- setdiff(c("seqId", "position", "ref", "alt"), names(x))
  if (length(missing_cols)) {
    abort(sprintf("`variants` as a data frame needs the columns `seqId`, `position`, `ref` and `alt`; it has no %s.",
                  paste0("`", missing_cols, "`", collapse = ", ")), call)
  }
  position <- x$position
  if (!is.numeric(position) || anyNA(position) || any(position != round(position))) {
    abort("`variants$position` must hold whole numbers (1-based positions), without NA.", call)
  }
  ids <- if ("id" %in% names(x)) as.character(x$id) else rep(NA_character_, nrow(x))
  ref <- allele_values(x$ref)
  if (length(ref$values) != nrow(x) || any(ref$counts != 1L)) {
    abort("`variants$ref` must hold one allele per row.", call)
  }
  expand_table(as.character(x$seqId), position, ref$values, allele_values(x$alt), ids, call)
}

# One row per ALT, each with its record's id (NA without one).
expand_table <- function(seq_ids, position, ref, alt, ids, call) {
  n <- length(seq_ids)
  if (length(alt$counts) != n) {
    abort(sprintf("`variants` has %s records but %s sets of ALT alleles.", format_count(n),
                  format_count(length(alt$counts))), call)
  }
  if (anyNA(seq_ids) || anyNA(ref) || anyNA(alt$values)) {
    abort("`variants` must have no missing (NA) sequence name, REF or ALT.", call)
  }
  record <- rep.int(seq_len(n), alt$counts)
  out <- data.frame(seqId = seq_ids[record], position = as.numeric(position)[record],
                    ref = ref[record], alt = alt$values, stringsAsFactors = FALSE)
  given <- ids[record]
  given[given %in% c("", ".")] <- NA_character_
  out$variantId <- given
  out$record <- record
  out
}

# The ids of rows `i` of a variant table: the record's id, or
# "seqId:position:REF>ALT". Made for the rows shown only, as a string per
# row of a large table would stay alive through the whole run.
variant_ids <- function(v, i = seq_along(v$seqId)) {
  ids <- v$variantId[i]
  unnamed <- is.na(ids)
  ids[unnamed] <- paste0(v$seqId[i], ":", v$position[i], ":", v$ref[i], ">", v$alt[i])[unnamed]
  ids
}

# --- VCF files -----------------------------------------------------------------------

# Whether `variants` names a VCF file: a path (one string) or a VcfFile.
is_vcf_file <- function(variants) {
  methods::is(variants, "VcfFile") || methods::is(variants, "TabixFile") ||
    (is.character(variants) && length(variants) == 1 && !is.na(variants) &&
       is.null(dim(variants)))
}

# The chunks of a VCF file, read with VariantAnnotation `yield_size` records
# at a time: `next_chunk()` gives the next chunk's table, or NULL at the end.
# A file with a tabix index is read through a VcfFile with that yieldSize;
# one without (plain text or gzip) by blocks of `yield_size` record lines,
# each read with its header.
vcf_chunks <- function(variants, yield_size, call) {
  need_package("VariantAnnotation", "A VCF input", call)
  path <- if (is.character(variants)) variants else BiocGenerics::path(variants)
  if (!file.exists(path)) {
    abort(sprintf("`variants` is the path \"%s\", which does not exist: give a VCF file, or the variants as a VCF, VRanges, GRanges or data frame.",
                  path), call)
  }
  param <- VariantAnnotation::ScanVcfParam(fixed = "ALT", info = NA, geno = NA)
  read <- function(file) {
    tryCatch(suppressWarnings(VariantAnnotation::readVcf(file, param = param)),
             error = function(e) {
               abort(sprintf("`variants` (\"%s\") could not be read as a VCF file: %s", path,
                             conditionMessage(e)), call)
             })
  }
  index <- c(paste0(path, ".tbi"), paste0(path, ".csi"))
  done <- FALSE
  # Records are numbered through the file, not within each chunk.
  seen <- 0
  numbered <- function(table) {
    table$record <- table$record + seen
    seen <<- seen + max(0, table$record - seen)
    table
  }
  if (any(file.exists(index))) {
    file <- VariantAnnotation::VcfFile(path, index = index[file.exists(index)][1],
                                       yieldSize = yield_size)
    open(file)
    return(list(next_chunk = function() {
      if (done) return(NULL)
      vcf <- read(file)
      if (nrow(vcf) == 0) {
        done <<- TRUE
        return(NULL)
      }
      numbered(variant_forms$vcf$read(vcf, call))
    }, close = function() try(close(file), silent = TRUE)))
  }
  con <- gzfile(path, "r")
  header <- character(0)
  first <- character(0)
  repeat {
    line <- readLines(con, n = 1)
    if (!length(line)) break
    if (startsWith(line, "#")) {
      header <- c(header, line)
    } else {
      first <- line
      break
    }
  }
  block_file <- tempfile(fileext = ".vcf")
  list(next_chunk = function() {
    if (done) return(NULL)
    lines <- c(first, readLines(con, n = yield_size - length(first)))
    first <<- character(0)
    lines <- lines[nzchar(lines)]
    if (!length(lines)) {
      done <<- TRUE
      return(NULL)
    }
    writeLines(c(header, lines), block_file)
    numbered(variant_forms$vcf$read(read(block_file), call))
  }, close = function() {
    try(close(con), silent = TRUE)
    unlink(block_file)
  })
}

# --- checks against the genome ----------------------------------------------------------

# Symbolic alleles (<DEL>, *, ., breakends) and ALTs equal to REF: skipped.
is_symbolic <- function(alt, ref) {
  alt %in% c("*", ".", "") | grepl("^<|[][]", alt) | toupper(alt) == toupper(ref)
}

# The rows of a variant table left after the symbolic alleles, checked:
# letters only, at most `max_length` bases, on sequences of the genome and
# within them. `skipped` counts the alleles left out.
check_variants <- function(v, seqnames, seqlengths, max_length, call, what = "bases") {
  symbolic <- is_symbolic(v$alt, v$ref)
  skipped <- sum(symbolic)
  v <- v[!symbolic, , drop = FALSE]
  bad <- which(!grepl("^[A-Za-z]+$", v$ref) | !grepl("^[A-Za-z]+$", v$alt))
  if (length(bad)) {
    i <- bad[1]
    abort(sprintf("Variant \"%s\" has REF \"%s\" and ALT \"%s\": alleles must be letters (symbolic ones such as <DEL>, * and . are skipped).",
                  variant_ids(v, i), v$ref[i], v$alt[i]), call)
  }
  long <- which(pmax(nchar(v$ref), nchar(v$alt)) > max_length)
  if (length(long)) {
    abort(sprintf("%s variant%s longer than %s %s (`maxLength`): %s%s. Drop them, or raise maxLength.",
                  format_count(length(long)), if (length(long) > 1) "s are" else " is",
                  format_count(max_length), what,
                  paste0("\"", variant_ids(v, utils::head(long, 3)), "\"", collapse = ", "),
                  if (length(long) > 3) ", ..." else ""), call)
  }
  seq <- match(v$seqId, seqnames)
  unknown <- unique(v$seqId[is.na(seq)])
  if (length(unknown)) {
    style <- style_hint(unknown, seqnames)
    abort(sprintf("`variants` names %s sequence%s that `genome` does not have: %s%s.%s",
                  format_count(length(unknown)), if (length(unknown) > 1) "s" else "",
                  paste0("\"", utils::head(unknown, 5), "\"", collapse = ", "),
                  if (length(unknown) > 5) ", ..." else "", style), call)
  }
  outside <- which(v$position < 1 | v$position + nchar(v$ref) - 1 > seqlengths[seq])
  if (length(outside)) {
    i <- outside[1]
    abort(sprintf("Variant \"%s\" (REF at %s:%s-%s) runs past the end of \"%s\" (%s %s).",
                  variant_ids(v, i), v$seqId[i], format_count(v$position[i]),
                  format_count(v$position[i] + nchar(v$ref[i]) - 1), v$seqId[i],
                  format_count(seqlengths[seq[i]]), what), call)
  }
  v$seq <- seq
  list(variants = v, skipped = skipped)
}

# A hint where the unknown names differ from the genome's by a "chr" prefix.
style_hint <- function(unknown, seqnames) {
  bare <- sub("^chr", "", unknown)
  prefixed <- paste0("chr", unknown)
  if (any(bare %in% seqnames | prefixed %in% seqnames)) {
    return(" The genome names its sequences in another style (\"chr1\" or \"1\"): make them agree with GenomeInfoDb::seqlevelsStyle().")
  }
  ""
}

# The rows whose REF differs from the genome's letters `genome_ref` (case
# ignored): refused, naming the first, or dropped with a warning.
check_ref_alleles <- function(v, genome_ref, ref_mismatch, call) {
  wrong <- which(upper_case(v$ref) != upper_case(genome_ref))
  if (!length(wrong)) return(v)
  shown <- utils::head(wrong, 3)
  listed <- paste(sprintf("\"%s\" (REF \"%s\", genome \"%s\")", variant_ids(v, shown),
                          v$ref[shown], genome_ref[shown]), collapse = ", ")
  more <- if (length(wrong) > 3) ", ..." else ""
  if (ref_mismatch == "error") {
    abort(sprintf("%s variant%s a REF that differs from `genome`: %s%s. Check the genome build, or pass refMismatch = \"drop\" to leave them out.",
                  format_count(length(wrong)), if (length(wrong) > 1) "s have" else " has",
                  listed, more), call, class = "qorvan_ref_mismatch")
  }
  warn(sprintf("Left out %s variant%s whose REF differs from `genome`: %s%s.",
               format_count(length(wrong)), if (length(wrong) > 1) "s" else "", listed, more),
       call, class = "qorvan_ref_dropped")
  v[-wrong, , drop = FALSE]
}
