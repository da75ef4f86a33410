// The module's boundary with R: the routine table, the initialisation entry
// and the entry wrapper, the one place where C++ exceptions become R errors.
#include <R_ext/Rdynload.h>
#include <Rcpp.h>

#include "conditions.h"
#include "convert.h"
#include "score.h"

namespace {

enum class Outcome { kValue, kInterrupt, kJump, kCondition, kUnknown };

}  // namespace

extern "C" SEXP _QORVAN_scoreSequence(SEXP scoreMatrixSEXP, SEXP seqsSEXP,
                                      SEXP anchorSEXP, SEXP baselineSEXP,
                                      SEXP seqIdsSEXP) {
  static SEXP stop_sym = Rf_install("stop");
  Outcome outcome = Outcome::kValue;
  SEXP condition = R_NilValue;
  int nprotect = 0;
  try {
    Rcpp::RObject result;
    Rcpp::RNGScope rng_scope;
    // Converted last to first: when several arguments are bad, the error is
    // that of the right-most one.
    Rcpp::CharacterVector seqIds = qorvan::as_text_vector(seqIdsSEXP);
    const float baseline = qorvan::as_float_value(baselineSEXP);
    const int anchor = qorvan::as_int_value(anchorSEXP);
    Rcpp::CharacterVector seqs = qorvan::as_text_vector(seqsSEXP);
    Rcpp::NumericMatrix scoreMatrix = qorvan::as_numeric_matrix(scoreMatrixSEXP);
    result = scoreSequence(scoreMatrix, seqs, anchor, baseline, seqIds);
    return result;
  } catch (Rcpp::internal::InterruptedException&) {
    outcome = Outcome::kInterrupt;
  } catch (Rcpp::LongjumpException& jump) {
    outcome = Outcome::kJump;
    condition = jump.token;
  } catch (Rcpp::exception& error) {
    outcome = Outcome::kCondition;
    condition = PROTECT(rcpp_exception_to_r_condition(error));
    ++nprotect;
  } catch (std::exception& error) {
    outcome = Outcome::kCondition;
    condition = PROTECT(exception_to_r_condition(error));
    ++nprotect;
  } catch (...) {
    outcome = Outcome::kUnknown;
    condition = PROTECT(string_to_try_error("c++ exception (unknown reason)"));
    ++nprotect;
  }
  // Every C++ object of the call is gone by now, so R may jump from here.
  switch (outcome) {
    case Outcome::kInterrupt:
      Rf_onintr();
      break;
    case Outcome::kJump:
      Rcpp::internal::resumeJump(condition);
      break;
    case Outcome::kCondition:
      // Rcpp's own look-up of the call finds nothing from compiled code.
      SET_VECTOR_ELT(condition, 1, qorvan::caller_call());
      // fall through
    case Outcome::kUnknown: {
      // stop() on the "try-error" string reports the caller's call itself.
      SEXP expr = PROTECT(Rf_lang2(stop_sym, condition));
      ++nprotect;
      Rf_eval(expr, R_BaseEnv);
      break;
    }
    case Outcome::kValue:
      break;
  }
  UNPROTECT(nprotect);
  return R_NilValue;
}

static const R_CallMethodDef call_routines[] = {
    // scoreSequence(scoreMatrix, seqs, anchor, baseline, seqIds)
    {"_QORVAN_scoreSequence", reinterpret_cast<DL_FUNC>(&_QORVAN_scoreSequence), 5},
    {nullptr, nullptr, 0}};

extern "C" void R_init_QORVAN(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_routines, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
