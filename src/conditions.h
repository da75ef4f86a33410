// R conditions raised on the module's behalf: the call they report and the
// bounds warning of a subscript past the end of a vector.
#ifndef QORVAN_CONDITIONS_H
#define QORVAN_CONDITIONS_H

#include <Rcpp.h>

namespace qorvan {

// The call of the R function that issued `.Call` (R's NULL at top level).
// Never raises an R error.
SEXP caller_call();

// Raises "subscript out of bounds (index %s >= vector size %s)" as an R
// warning. An R-level jump out of the warning (a handler that exits, or
// warnings turned into errors) leaves as Rcpp::LongjumpException, so the C++
// frames unwind before R resumes the jump.
void warn_subscript(R_xlen_t index, R_xlen_t size);

}  // namespace qorvan

#endif
