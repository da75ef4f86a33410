# The checked run: what every scan over a library takes, checked and read one
# way whatever the door. scoreMatrices(), scoreReference() and, through them,
# motifMatrix()'s scores build theirs in library_run() (scoreMatrices.R);
# findHits(), and through it motifMatrix()'s counts and motifEnrichment(), in
# find_hits() (findHits.R). Both take their case mode (case.R) and strand
# (strands.R) from the door's arguments, then the matrices and backgrounds
# from scan_library() and the backend from scan_backend().

# The library of a scan with its backgrounds, checked:
# * `lib`: the matrices as scored, in `form` ("both": a column under each case
#   of a label where case is folded, for text read as it is; "upper": for text
#   read in uppercase);
# * `lib_drawn`: the matrices as their letters are drawn for p-values, each
#   letter once (uppercase where case is folded);
# * `background`, `owns`: the checked background and each matrix's own, read
#   under the case mode, each fitted to its matrix;
# * `epsilon`: the accuracy of the p-values.
# Matrices that cannot be read on the minus strand are refused when `strand`
# reads it.
scan_library <- function(matrices, single_name, case, allow_shared, strand, background, epsilon,
                         call, form = "both") {
  plain <- prepare_library(matrices, single_name, FALSE, allow_shared, call)
  drawn <- case_library(plain, case, allow_shared, call, form = "upper")
  lib <- if (form == "upper") drawn else case_library(plain, case, allow_shared, call, form)
  if ("-" %in% strand_set(strand)) {
    for (k in seq_along(lib)) check_strand_labels(lib[[k]], k, names(lib)[k], call)
  }
  epsilon <- check_epsilon(epsilon, call)
  # A matrix read with a background carries it: its p-values use it unless
  # `background` is given.
  owns <- lapply(own_backgrounds(matrices), case_background, case)
  backgrounds <- check_library_backgrounds(case_background(background, case), owns, drawn, call)
  list(lib = lib, lib_drawn = drawn, background = backgrounds$background,
       owns = backgrounds$owns, epsilon = epsilon)
}

# The backend of a scan: NULL runs in this session; BPREDO is checked
# against it.
scan_backend <- function(BPPARAM, BPREDO, call) {
  parallel <- !is.null(BPPARAM)
  list(BPPARAM = BPPARAM, parallel = parallel,
       workers = if (parallel) bp_workers(BPPARAM, call) else 1L,
       BPREDO = check_bpredo(BPREDO, BPPARAM, call))
}
