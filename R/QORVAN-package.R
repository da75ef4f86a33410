#' @keywords internal
#' @useDynLib QORVAN, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
