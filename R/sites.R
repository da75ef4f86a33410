# Phosphosites of proteins: site-centred windows cut from each protein.

#' Site-centred windows of the S, T and Y residues of proteins
#'
#' Finds every occurrence of the site residues in each protein, or takes the
#' positions given, and cuts a window of `2 * flank + 1` letters centred on
#' each site, padded with `_` past either end of the protein. The windows are
#' ready for [scoreMatrices()] with `anchor = flank` and, for matrices with the
#' site at their centre row, `anchorRow = flank + 1`.
#'
#' @section Padding:
#' A window of a site within `flank` letters of a protein's end is filled up
#' with `_`. No matrix has a column for `_`, so a padding letter adds 0 to a
#' frame: the window scores as if those positions were not there.
#' [scoreMatrices()] names `_` among the letters that no column scores; pass
#' `warnUnscored = FALSE` to leave that warning out.
#'
#' @section Lowercase sites:
#' Many tools write a phosphorylated residue in lowercase (`"RRAsLG"`). A site
#' residue in either case is a site: `residues = c("S", "T", "Y")` finds `s`,
#' `t` and `y` as well. Every letter is kept as it is written, the site's
#' included; whether lowercase letters score is decided downstream, by
#' `ignoreCase` of [scoreMatrices()] and [scoreReference()].
#'
#' @param proteins Proteins: a character vector or a Biostrings `AAStringSet`
#'   (any `XStringSet`). Names are kept; proteins without a name are named by
#'   their position (`"1"`, `"2"`, ...). Names must be unique.
#' @param residues Character vector of single letters, default
#'   `c("S", "T", "Y")`: the site residues, matched in either case.
#' @param flank Single whole number, default `7L`: the letters taken on either
#'   side of a site. The windows have `2 * flank + 1` letters; `flank = 7`
#'   gives the 15-mers of kinase matrices.
#' @param positions `NULL` (default) for every site residue of every protein,
#'   or the sites to take: a list of whole numbers named by protein
#'   (`list(P1 = c(15, 40))`), or a data frame with columns `protein` and
#'   `position`. Positions are 1-based; each must lie within its protein and
#'   hold one of `residues`. Rows come in the order given.
#' @return A data frame with one row per site, protein by protein in input
#'   order and by position within each (or in the order of `positions`):
#'   * `id` (character): `"<protein>_<residue><position>"`, with the residue
#'     in uppercase, such as `"P1_S15"`; unique, for use as `seqIds`;
#'   * `protein` (character): the protein's name;
#'   * `position` (integer): the site's 1-based position in the protein;
#'   * `residue` (character): the site's letter as written (`"S"` or `"s"`);
#'   * `window` (character): the `2 * flank + 1` letters centred on the site,
#'     `_` past the protein's ends.
#' @seealso [scoreMatrices()] to score the windows, [kinaseEnrichment()] to
#'   test which kinases are behind a set of sites.
#' @export
#' @examples
#' proteins <- c(P1 = "MSRRASLGTPEY", P2 = "KKRsPE")
#' sites <- phosphoSites(proteins)
#' sites
#' phosphoSites(proteins, positions = list(P1 = 6, P2 = 4), flank = 3)
#' phosphoSites(proteins, positions = data.frame(protein = "P1", position = c(2, 12)))
#'
#' # Scored against a kinase-style matrix with the site at its centre row:
#' aa <- strsplit("ACDEFGHIKLMNPQRSTVWY", "")[[1]]
#' set.seed(1)
#' kinase <- matrix(rnorm(15 * 20), 15, 20, dimnames = list(-7:7, aa))
#' scoreMatrices(list(kinase = kinase), sites$window, seqIds = sites$id,
#'               anchor = 7L, anchorRow = 8L, ignoreCase = TRUE,
#'               warnUnscored = FALSE)
phosphoSites <- function(proteins, residues = c("S", "T", "Y"), flank = 7L,
                         positions = NULL) {
  phospho_sites(proteins, residues, flank, positions, call = sys.call())
}

phospho_sites <- function(proteins, residues, flank, positions, call) {
  prot <- as_proteins(proteins, call)
  residues <- check_residues(residues, call)
  flank <- check_flank(flank, call)
  sites <- if (is.null(positions)) {
    find_sites(prot, residues)
  } else {
    given_sites(prot, residues, positions, call)
  }
  cut_windows(prot, sites, flank)
}

# Protein text and names, checked: no missing protein, one byte per letter,
# unique names (missing ones filled by index).
as_proteins <- function(proteins, call) {
  proteins <- as_text(proteins, "proteins", "a character vector or a Biostrings AAStringSet",
                      call)
  ids <- names(proteins)
  if (is.null(ids)) ids <- rep(NA_character_, length(proteins))
  unnamed <- is.na(ids) | ids == ""
  ids[unnamed] <- as.character(which(unnamed))
  check_no_missing(proteins, "proteins", "drop it first.", call, ids = ids)
  wide <- which(has_wide_bytes(proteins))
  if (length(wide)) {
    abort(sprintf("`proteins[[%d]]` (\"%s\") holds a letter that is not ASCII: sites are counted one byte per letter.",
                  wide[1], show_text(ids[wide[1]])), call)
  }
  dup <- anyDuplicated(ids)
  if (dup) {
    abort(sprintf("`proteins[[%d]]` and `proteins[[%d]]` are both named \"%s\": names must be unique, as they make the site ids.",
                  match(ids[dup], ids), dup, show_text(ids[dup])), call)
  }
  list(text = unname(proteins), ids = ids, len = nchar(proteins, type = "bytes"))
}

# Site letters, uppercase and unique.
check_residues <- function(residues, call) {
  if (!is.character(residues) || !length(residues) || anyNA(residues)) {
    abort("`residues` must be a character vector of single letters, such as c(\"S\", \"T\", \"Y\").",
          call)
  }
  bad <- residues[!grepl("^[A-Za-z]$", residues)]
  if (length(bad)) {
    abort(sprintf("`residues` must be single letters A to Z; \"%s\" is not.", show_text(bad[1])),
          call)
  }
  unique(upper_case(residues))
}

check_flank <- function(flank, call) {
  as.integer(check_count(flank, "flank", call, max = 1e6,
                         note = "the letters on either side of a site"))
}

# Every site residue of every protein, in either case: the proteins' bytes
# are looked up in a table indexed by byte code, a run of proteins at a time
# (a run ends where the proteins' running length crosses a multiple of
# `run_letters`, so that its bytes stay one vector of moderate size), and each
# hit is placed in its protein by its offset. The residues are taken from a
# table of one-letter strings, so no string is made per site.
find_sites <- function(prot, residues, run_letters = 2^28) {
  site_letters <- c(residues, lower_case(residues))
  site_codes <- vapply(site_letters, utf8ToInt, integer(1), USE.NAMES = FALSE)
  # A string holds no NUL, so byte codes 1 to 255 index the tables directly.
  is_site <- logical(255)
  is_site[site_codes] <- TRUE
  letter_of <- character(255)
  letter_of[site_codes] <- site_letters
  ends <- cumsum(as.numeric(prot$len))
  runs <- split(seq_along(prot$text), ends %/% run_letters)
  found <- lapply(runs, function(run) {
    bytes <- as.integer(unlist(lapply(prot$text[run], charToRaw), use.names = FALSE))
    at <- which(is_site[bytes])
    offset <- c(0, cumsum(as.numeric(prot$len[run])))[seq_along(run)]
    k <- findInterval(at - 1L, offset)
    list(protein = run[k], position = as.integer(at - offset[k]),
         residue = letter_of[bytes[at]])
  })
  gather <- function(part, empty) {
    unlist(c(list(empty), lapply(found, `[[`, part)), use.names = FALSE)
  }
  list(protein = gather("protein", integer(0)), position = gather("position", integer(0)),
       residue = gather("residue", character(0)))
}

# The sites of `positions`, checked against the proteins and the residues.
given_sites <- function(prot, residues, positions, call) {
  if (is.data.frame(positions)) {
    if (!all(c("protein", "position") %in% names(positions))) {
      abort("`positions` as a data frame must have the columns `protein` and `position`.", call)
    }
    protein <- positions$protein
    position <- positions$position
  } else if (is.list(positions)) {
    if (length(positions) && (is.null(names(positions)) || any(names(positions) == ""))) {
      abort("`positions` as a list must be named by protein: list(P1 = c(15, 40)).", call)
    }
    counts <- lengths(positions)
    protein <- rep.int(as.character(names(positions)), counts)
    position <- unlist(positions, use.names = FALSE)
    if (is.null(position)) position <- integer(0)
  } else {
    abort(sprintf("`positions` must be NULL, a list named by protein or a data frame of protein and position, not %s.",
                  describe_type(positions)), call)
  }
  protein <- as.character(protein)
  if (!is.numeric(position) || anyNA(position) || any(position != round(position))) {
    abort("`positions` must hold whole numbers (1-based positions), without NA.", call)
  }
  k <- match(protein, prot$ids)
  unknown <- which(is.na(k))
  if (length(unknown)) {
    abort(sprintf("`positions` names the protein \"%s\", which is not among `proteins`.",
                  show_text(protein[unknown[1]])), call)
  }
  outside <- which(position < 1 | position > prot$len[k])
  if (length(outside)) {
    i <- outside[1]
    abort(sprintf("`positions` holds position %s of protein \"%s\", which has %s letters.",
                  format(position[i]), show_text(protein[i]), format_count(prot$len[k[i]])),
          call)
  }
  position <- as.integer(position)
  letter <- substring(prot$text[k], position, position)
  wrong <- which(!upper_case(letter) %in% residues)
  if (length(wrong)) {
    i <- wrong[1]
    abort(sprintf("`positions` holds position %d of protein \"%s\", which is \"%s\", not one of `residues` (%s).",
                  position[i], show_text(protein[i]), show_text(letter[i]),
                  paste0("\"", residues, "\"", collapse = ", ")), call)
  }
  dup <- anyDuplicated(paste(k, position))
  if (dup) {
    abort(sprintf("`positions` holds position %d of protein \"%s\" twice: take unique() positions.",
                  position[dup], show_text(protein[dup])), call)
  }
  list(protein = k, position = position, residue = letter)
}

# The sites' table. Most of the time goes into making two strings per site,
# the window and the id, and into the garbage collections that run while they
# are made, each of which walks every string made so far: so nothing else
# makes a string per site, and every other vector is made before the first of
# them. A window within its protein is cut straight from the protein's text,
# and only the windows of sites within `flank` letters of an end are padded
# with `_`; the id suffixes ("_S15") repeat across proteins, so each distinct
# one is made once and joined to the names in one pass.
cut_windows <- function(prot, sites, flank) {
  protein <- sites$protein
  position <- sites$position
  residue <- sites$residue
  names <- prot$ids[protein]
  letters_used <- unique(residue)
  code <- match(residue, letters_used)
  key <- as.numeric(position) * length(letters_used) + code
  distinct <- which(!duplicated(key))
  suffix_at <- match(key, key[distinct])
  len <- prot$len[protein]
  edge <- which(position <= flank | position > len - flank)
  before <- pmax(0L, flank - position[edge] + 1L)
  after <- pmax(0L, position[edge] + flank - len[edge])
  text <- prot$text[protein]
  first <- position - flank
  last <- position + flank
  suffix <- paste0("_", upper_case(letters_used)[code[distinct]], position[distinct])[suffix_at]
  rm(code, key, len, distinct, suffix_at)

  window <- substr(text, first, last)
  rm(text, first, last)
  if (length(edge)) {
    window[edge] <- paste0(strrep("_", before), window[edge], strrep("_", after))
  }
  id <- paste0(names, suffix)
  structure(list(id = id, protein = names, position = position, residue = residue,
                 window = window),
            class = "data.frame", row.names = .set_row_names(length(position)))
}
