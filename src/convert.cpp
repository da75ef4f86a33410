/*
 * Checks the R type of an argument before handing it to Rcpp, which does the conversion itself.
 * Numeric targets share one check that accepts logical, integer, real, complex and raw vectors;
 * text also accepts strings and symbols.
 */
#include "convert.h"

namespace qorvan {

namespace {

bool is_number_vector(SEXP x) {
  switch (TYPEOF(x)) {
    case LGLSXP:
    case INTSXP:
    case REALSXP:
    case CPLXSXP:
    case RAWSXP:
      return true;
    default:
      return false;
  }
}

void refuse_number_type(SEXP x, int target) {
  if (TYPEOF(x) != target && !is_number_vector(x)) {
    throw Rcpp::not_compatible(
        "Not compatible with requested type: [type=%s; target=%s].",
        Rf_type2char(TYPEOF(x)), Rf_type2char(target));
  }
}

}  // namespace

Rcpp::CharacterVector as_text_vector(SEXP x) {
  if (TYPEOF(x) != STRSXP && TYPEOF(x) != CHARSXP && TYPEOF(x) != SYMSXP &&
      !is_number_vector(x)) {
    throw Rcpp::not_compatible("Not compatible with STRSXP: [type=%s].",
                               Rf_type2char(TYPEOF(x)));
  }
  return Rcpp::CharacterVector(x);
}

Rcpp::NumericMatrix as_numeric_matrix(SEXP x) {
  refuse_number_type(x, REALSXP);
  return Rcpp::NumericMatrix(x);
}

// Rcpp checks the length before the type.
int as_int_value(SEXP x) {
  // A character vector of length two skips this check, so Rcpp reports its length; a single string
  // is refused here for its type.
  if (Rf_length(x) == 1) refuse_number_type(x, INTSXP);
  return Rcpp::as<int>(x);
}

float as_float_value(SEXP x) {
  if (Rf_length(x) == 1) refuse_number_type(x, REALSXP);
  return Rcpp::as<float>(x);
}

}  // namespace qorvan
