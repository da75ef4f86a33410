// Argument conversion with Rcpp's rules and messages.
#ifndef QORVAN_CONVERT_H
#define QORVAN_CONVERT_H

#include <Rcpp.h>

namespace qorvan {

// Rcpp's conversions abort the whole process, instead of throwing, for the
// types they cannot take when built without NDEBUG (as a development build
// is). These refuse such types first, with Rcpp's own exception and message,
// so that bad input always ends in an R error.

// `x` as a character vector.
Rcpp::CharacterVector as_text_vector(SEXP x);

// `x` as a numeric matrix.
Rcpp::NumericMatrix as_numeric_matrix(SEXP x);

// `x` as one 32-bit integer or one single-precision real, coerced as R does.
int as_int_value(SEXP x);
float as_float_value(SEXP x);

}  // namespace qorvan

#endif
