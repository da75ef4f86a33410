# The frame search and the frame score are not reachable from R: this compiles
# a small harness around them from the package's sources, once per run.

harness_env <- new.env()

harness <- function() {
  src <- normalizePath(test_path("..", "..", "src"), mustWork = FALSE)
  if (!file.exists(file.path(src, "score.cpp"))) skip("package sources not available")
  skip_if_not_installed("Rcpp")
  if (is.null(harness_env$score_frames)) {
    sources <- file.path(src, c("exports.cpp", "score.cpp", "frame_scan.cpp", "conditions.cpp",
                                "convert.cpp"))
    code <- c(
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
    Rcpp::sourceCpp(code = paste(code, collapse = "\n"), env = harness_env)
    harness_env$score_frames <- harness_env$h_score_frames
    harness_env$score_seq <- harness_env$h_score_seq
    # The entry wrapper itself, reached through .Call as the package reaches it.
    dlls <- names(getLoadedDLLs())
    dll <- Filter(function(d) is.loaded("_QORVAN_scoreSequence", PACKAGE = d), dlls)
    routine <- getNativeSymbolInfo("_QORVAN_scoreSequence", PACKAGE = setdiff(dll, "QORVAN")[1])
    harness_env$entry <- function(scoreMatrix, seqs, anchor = 0L, baseline = 0, seqIds = "id") {
      .Call(routine, scoreMatrix, seqs, anchor, baseline, seqIds)
    }
  }
  harness_env
}
