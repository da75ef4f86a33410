# The frame search and the frame score are not reachable from R: this compiles
# a small harness around them from the package's sources, once per run and
# kernel limit. `widest` caps the vector kernels the harness may pick (512,
# 256 or 0, scalar only), so that every path is compared with the reference
# whatever the processor.

harnesses <- new.env()

harness <- function(widest = 512) {
  src <- normalizePath(test_path("..", "..", "src"), mustWork = FALSE)
  if (!file.exists(file.path(src, "score.cpp"))) skip("package sources not available")
  skip_if_not_installed("Rcpp")
  key <- as.character(widest)
  if (is.null(harnesses[[key]])) harnesses[[key]] <- build_harness(src, widest)
  harnesses[[key]]
}

build_harness <- function(src, widest) {
  sources <- file.path(src, c("exports.cpp", "score.cpp", "frame_scan.cpp", "conditions.cpp",
                              "convert.cpp"))
  code <- c(
    sprintf("#define QORVAN_WIDEST_KERNEL %d", as.integer(widest)),
    sprintf('#include "%s"', sources),
    "// [[Rcpp::export]]",
    "Rcpp::List h_score_frames(Rcpp::NumericMatrix m, Rcpp::CharacterVector s,",
    "                          int lower, int upper) {",
    "  return score_frames(m, s, lower, upper);",
    "}",
    "// [[Rcpp::export]]",
    "double h_score_seq(Rcpp::NumericMatrix m, Rcpp::CharacterVector frame) {",
    "  return score_seq(m, frame);",
    "}"
  )
  # Built without NDEBUG, as a development build is: Rcpp's conversions
  # then abort the process on types they cannot take, unless refused first.
  saved_flags <- Sys.getenv("PKG_CPPFLAGS", unset = NA)
  Sys.setenv(PKG_CPPFLAGS = "-UNDEBUG")
  on.exit(if (is.na(saved_flags)) Sys.unsetenv("PKG_CPPFLAGS") else
    Sys.setenv(PKG_CPPFLAGS = saved_flags), add = TRUE)
  env <- new.env()
  loaded <- names(getLoadedDLLs())
  Rcpp::sourceCpp(code = paste(code, collapse = "\n"), env = env)
  # The entry wrapper itself, reached through .Call as the package reaches it.
  dll <- setdiff(names(getLoadedDLLs()), loaded)
  routine <- getNativeSymbolInfo("_QORVAN_scoreSequence", PACKAGE = dll)
  list(
    score_frames = env$h_score_frames,
    score_seq = env$h_score_seq,
    entry = function(scoreMatrix, seqs, anchor = 0L, baseline = 0, seqIds = "id") {
      .Call(routine, scoreMatrix, seqs, anchor, baseline, seqIds)
    }
  )
}

# Runs every case's `input` through every door (a list of the call and the
# name the door gives the input in its messages) and expects each door to
# accept it (`refused` NA) or to refuse it with a qorvan_error whose message,
# the door's name read as "<m>", passes `matches(message, refused)`.
expect_doors_agree <- function(cases, doors, input, matches) {
  for (cs in cases) {
    for (door in names(doors)) {
      label <- paste(door, deparse(cs[[input]], width.cutoff = 500L)[1])
      err <- tryCatch({
        suppressWarnings(doors[[door]][[1]](cs[[input]]))
        NULL
      }, error = function(e) e)
      if (is.na(cs$refused)) {
        expect_null(err, label = label)
        next
      }
      expect_s3_class(err, "qorvan_error")
      msg <- gsub(doors[[door]][[2]], "<m>", conditionMessage(err), fixed = TRUE)
      expect_true(matches(msg, cs$refused), label = paste(label, "->", msg))
    }
  }
}
