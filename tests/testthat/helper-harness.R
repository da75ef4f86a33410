# The frame search and the frame score are not reachable from R: this compiles
# a small harness around them from the package's sources, once per run.

harness_env <- new.env()

harness <- function() {
  src <- normalizePath(test_path("..", "..", "src"), mustWork = FALSE)
  if (!file.exists(file.path(src, "score.cpp"))) skip("package sources not available")
  skip_if_not_installed("Rcpp")
  if (is.null(harness_env$score_frames)) {
    sources <- file.path(src, c("score.cpp", "frame_scan.cpp", "conditions.cpp"))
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
    Rcpp::sourceCpp(code = paste(code, collapse = "\n"), env = harness_env)
    harness_env$score_frames <- harness_env$h_score_frames
    harness_env$score_seq <- harness_env$h_score_seq
  }
  harness_env
}
