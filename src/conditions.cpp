#include "conditions.h"

#include <cstdio>

namespace qorvan {

namespace {

// function() sys.call(-1L): evaluated from compiled code it yields the call of
// the closure below it on R's stack, the one whose body issued `.Call`.
SEXP caller_call_closure() {
  static SEXP closure = R_NilValue;
  if (closure == R_NilValue) {
    SEXP body = PROTECT(Rf_lang2(Rf_install("sys.call"), Rf_ScalarInteger(-1)));
    SEXP definition = PROTECT(Rf_lang3(Rf_install("function"), R_NilValue, body));
    SEXP made = PROTECT(Rf_eval(definition, R_BaseEnv));
    R_PreserveObject(made);
    closure = made;
    UNPROTECT(3);
  }
  return closure;
}

struct Warning {
  SEXP call;
  const char* message;
};

SEXP raise_warning(void* data) {
  const Warning* warning = static_cast<const Warning*>(data);
  Rf_warningcall(warning->call, "%s", warning->message);
  return R_NilValue;
}

}  // namespace

SEXP caller_call() {
  SEXP expr = PROTECT(Rf_lang1(caller_call_closure()));
  int failed = 0;
  SEXP call = R_tryEvalSilent(expr, R_BaseEnv, &failed);
  UNPROTECT(1);
  return failed ? R_NilValue : call;
}

void warn_subscript(R_xlen_t index, R_xlen_t size) {
  char message[96];
  std::snprintf(message, sizeof message,
                "subscript out of bounds (index %lld >= vector size %lld)",
                static_cast<long long>(index), static_cast<long long>(size));
  Rcpp::Shield<SEXP> call(caller_call());
  Warning warning{call, message};
  Rcpp::unwindProtect(raise_warning, &warning);
}

}  // namespace qorvan
