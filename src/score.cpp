#include "score.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "conditions.h"
#include "convert.h"
#include "frame_scan.h"

using qorvan::BestFrame;
using qorvan::kNoLetter;
using qorvan::WeightTable;

namespace {

constexpr int64_t kFramesPerInterruptCheck = 65536;

const char* const kEmptyRange = "upper value must be greater than lower value";

// 32-bit two's-complement result of a sum or difference computed in 64 bits.
int32_t wrap32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

struct Window {
  int32_t lower;
  int32_t upper;
};

// Starts of the frames searched in a sequence of `length` bytes: those that
// reach offset `anchor` and end inside the sequence, or every start when
// `anchor` is 0. Empty when upper < lower.
Window window_range(int32_t anchor, int32_t length, int32_t nrow) {
  const int32_t lower = std::max<int32_t>(0, wrap32(int64_t{anchor} + 1 - nrow));
  const int32_t last_start = wrap32(int64_t{length} - nrow);
  const int32_t upper = anchor == 0 ? last_start : wrap32(int64_t{length} - 1 - anchor);
  return {lower, std::min(upper, last_start)};
}

// First byte of every column's label. `available` is the length of the label
// vector: columns at or past it have no label.
struct ColumnLabels {
  std::vector<int> bytes;
  R_xlen_t available = 0;
};

ColumnLabels read_column_labels(const Rcpp::NumericMatrix& matrix) {
  const int ncol = matrix.ncol();
  ColumnLabels labels;
  labels.bytes.assign(ncol, kNoLetter);
  SEXP dimnames = Rf_getAttrib(matrix, R_DimNamesSymbol);
  if (Rf_isNull(dimnames)) return labels;
  SEXP colnames = TYPEOF(dimnames) == VECSXP && Rf_xlength(dimnames) >= 2
                      ? VECTOR_ELT(dimnames, 1)
                      : R_NilValue;
  Rcpp::CharacterVector names = qorvan::as_text_vector(colnames);
  labels.available = names.size();
  const R_xlen_t labelled = std::min<R_xlen_t>(ncol, labels.available);
  for (R_xlen_t j = 0; j < labelled; ++j) {
    SEXP name = STRING_ELT(names, j);
    const char* text = name == NA_STRING ? "NA" : CHAR(name);
    // An empty label's first byte is the terminating zero, which no letter has.
    if (text[0] != '\0') labels.bytes[j] = static_cast<unsigned char>(text[0]);
  }
  return labels;
}

// The matrix prepared once for every frame of a call.
class PreparedMatrix {
 public:
  explicit PreparedMatrix(const Rcpp::NumericMatrix& matrix)
      : labels_(read_column_labels(matrix)),
        table_(REAL(matrix), matrix.nrow(), matrix.ncol(), labels_.bytes),
        nrow_(matrix.nrow()),
        ncol_(matrix.ncol()) {}

  const WeightTable& table() const { return table_; }

  // Warnings that scoring one frame raises: a label look-up past the end of
  // the label vector at every (position, column) step.
  int64_t warnings_per_frame() const {
    return labels_.available >= ncol_ ? 0 : int64_t{nrow_} * (ncol_ - labels_.available);
  }

  void warn_for_frame() const {
    for (int i = 0; i < nrow_; ++i) {
      for (R_xlen_t j = labels_.available; j < ncol_; ++j) {
        qorvan::warn_subscript(j, labels_.available);
      }
    }
  }

 private:
  ColumnLabels labels_;
  WeightTable table_;
  int nrow_;
  int ncol_;
};

// Checks for a user interrupt once per kFramesPerInterruptCheck units of work.
class InterruptPoll {
 public:
  int64_t allowance() const { return kFramesPerInterruptCheck - used_; }

  void charge(int64_t units) {
    used_ += units;
    if (used_ >= kFramesPerInterruptCheck) {
      used_ = 0;
      Rcpp::checkUserInterrupt();
    }
  }

 private:
  int64_t used_ = 0;
};

// Offers every frame starting at lower..upper, all inside the text, to `best`,
// raising each frame's warnings and polling for interrupts between chunks.
void scan_window(const PreparedMatrix& prepared, const unsigned char* text, int64_t lower,
                 int64_t upper, BestFrame* best, InterruptPoll* poll) {
  const int64_t cost = 1 + prepared.warnings_per_frame();
  for (int64_t first = lower; first <= upper;) {
    const int64_t frames = std::max<int64_t>(1, poll->allowance() / cost);
    const int64_t last = std::min(upper, first + frames - 1);
    if (cost > 1) {
      for (int64_t start = first; start <= last; ++start) prepared.warn_for_frame();
    }
    prepared.table().scan(text, first, last, best);
    poll->charge((last - first + 1) * cost);
    first = last + 1;
  }
}

// Bytes of a string element; a missing element reads as "NA".
struct Text {
  SEXP element;
  const unsigned char* bytes;
  int32_t length;
  bool missing;
};

Text read_text(SEXP element) {
  if (element == NA_STRING)
    return {element, reinterpret_cast<const unsigned char*>("NA"), 2, true};
  return {element, reinterpret_cast<const unsigned char*>(CHAR(element)), LENGTH(element),
          false};
}

// R string of `length` bytes of `text` from `start`, with the encoding of the
// string it was cut from.
SEXP cut_string(const Text& text, int64_t start, int64_t length) {
  if (!text.missing && start == 0 && length == text.length) return text.element;
  const cetype_t encoding = text.missing ? CE_NATIVE : Rf_getCharCE(text.element);
  return Rf_mkCharLenCE(reinterpret_cast<const char*>(text.bytes) + start,
                        static_cast<int>(length), encoding);
}

// Scores the one-frame windows (site-centred peptides) among `count` sequences
// side by side, marking them in `scored`; the others are left to scan_window.
void score_one_frame_windows(const PreparedMatrix& prepared, const Text* texts,
                             const Window* windows, int count, BestFrame* best,
                             bool* scored, InterruptPoll* poll) {
  const unsigned char* frames[WeightTable::kMaxSideBySide];
  int picked[WeightTable::kMaxSideBySide];
  int singles = 0;
  for (int k = 0; k < count; ++k) {
    if (windows[k].lower != windows[k].upper) continue;
    frames[singles] = texts[k].bytes + windows[k].lower;
    picked[singles++] = k;
  }
  float scores[WeightTable::kMaxSideBySide];
  prepared.table().score_whole_frames(frames, singles, scores);
  for (int s = 0; s < singles; ++s) {
    best[picked[s]].offer(scores[s], windows[picked[s]].lower);
    scored[picked[s]] = true;
  }
  poll->charge(singles);
}

// The columns as the data frame that R's as.data.frame() makes of them, built
// in place: the class, then the row names 1..rows in their compact form
// (c(NA, -rows); none for no rows), in that order.
Rcpp::DataFrame as_data_frame(Rcpp::List columns, R_xlen_t rows) {
  Rf_setAttrib(columns, R_ClassSymbol, Rf_mkString("data.frame"));
  SEXP row_names;
  if (rows == 0) {
    row_names = PROTECT(Rf_allocVector(INTSXP, 0));
  } else if (rows <= INT_MAX) {
    row_names = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(row_names)[0] = NA_INTEGER;
    INTEGER(row_names)[1] = -static_cast<int>(rows);
  } else {
    row_names = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(row_names)[0] = NA_REAL;
    REAL(row_names)[1] = -static_cast<double>(rows);
  }
  Rf_setAttrib(columns, R_RowNamesSymbol, row_names);
  UNPROTECT(1);
  return Rcpp::DataFrame(columns);
}

std::out_of_range substr_error(int64_t start, size_t size) {
  char message[160];
  std::snprintf(
      message, sizeof message,
      "basic_string::substr: __pos (which is %zu) > this->size() (which is %zu)",
      static_cast<size_t>(start), size);
  return std::out_of_range(message);
}

}  // namespace

Rcpp::DataFrame scoreSequence(Rcpp::NumericMatrix scoreMatrix, Rcpp::CharacterVector seqs,
                              int anchor, float baseline, Rcpp::CharacterVector seqIds) {
  const R_xlen_t n = seqs.size();
  Rcpp::NumericVector score(n);
  Rcpp::NumericVector score_norm(n);
  Rcpp::IntegerVector index(n);
  Rcpp::CharacterVector frame_text(n);
  // Identifiers that already are the column, one per sequence and with no
  // attributes, are handed over as they are: no copy, and a deferred
  // (ALTREP) vector such as as.character(1:n) stays unexpanded.
  const R_xlen_t id_count = seqIds.size();
  const bool ids_are_column = id_count == n && ATTRIB(seqIds) == R_NilValue;
  Rcpp::CharacterVector seq_id = ids_are_column ? seqIds : Rcpp::CharacterVector(n);
  double* score_out = REAL(score);
  double* score_norm_out = REAL(score_norm);
  int* index_out = INTEGER(index);

  const int nrow = scoreMatrix.nrow();
  const double baseline_power = std::pow(2.0, static_cast<double>(baseline));
  // Prepared at the first frame scored, so that a first sequence's empty range
  // is reported before any fault of the labels.
  std::unique_ptr<PreparedMatrix> prepared;
  InterruptPoll poll;

  // Sequences go in groups: up to the first empty window, whose error comes
  // after the rows before it, as when they are scored one by one.
  constexpr int kGroup = WeightTable::kMaxSideBySide;
  for (R_xlen_t first = 0; first < n;) {
    Text texts[kGroup];
    Window windows[kGroup];
    int count = 0;
    bool empty_window = false;
    for (; count < kGroup && first + count < n; ++count) {
      texts[count] = read_text(STRING_ELT(seqs, first + count));
      windows[count] = window_range(anchor, texts[count].length, nrow);
      if (windows[count].upper < windows[count].lower) {
        empty_window = true;
        break;
      }
    }
    if (count > 0 && !prepared) prepared.reset(new PreparedMatrix(scoreMatrix));

    BestFrame best[kGroup];
    bool scored[kGroup] = {};
    // One-frame windows go side by side unless their frames raise warnings,
    // which must come row by row.
    if (count > 0 && prepared->warnings_per_frame() == 0) {
      score_one_frame_windows(*prepared, texts, windows, count, best, scored, &poll);
    }

    for (int k = 0; k < count; ++k) {
      const R_xlen_t i = first + k;
      if (!scored[k]) {
        scan_window(*prepared, texts[k].bytes, windows[k].lower, windows[k].upper,
                    &best[k], &poll);
      }
      score_out[i] = best[k].score;
      score_norm_out[i] = (std::pow(2.0, score_out[i]) - baseline_power) / baseline_power;
      index_out[i] = wrap32(best[k].start + 1);
      SET_STRING_ELT(
          frame_text, i,
          best[k].found ? cut_string(texts[k], best[k].start, nrow) : R_BlankString);
      if (ids_are_column) continue;
      if (i < id_count) {
        SET_STRING_ELT(seq_id, i, STRING_ELT(seqIds, i));
      } else {
        qorvan::warn_subscript(i, id_count);
        SET_STRING_ELT(seq_id, i, NA_STRING);
      }
    }
    if (empty_window) throw std::range_error(kEmptyRange);
    first += count;
  }

  Rcpp::List columns = Rcpp::List::create(
      Rcpp::Named("score") = score, Rcpp::Named("scoreNorm") = score_norm,
      Rcpp::Named("index") = index, Rcpp::Named("seq") = frame_text,
      Rcpp::Named("seqId") = seq_id);
  return as_data_frame(columns, n);
}

Rcpp::List score_frames(Rcpp::NumericMatrix scoreMatrix, Rcpp::CharacterVector seq,
                        int lower, int upper) {
  if (upper < lower) throw std::range_error(kEmptyRange);
  // Every frame reads the same one-string text; the first frame converts it,
  // then cuts its frame, then fetches the labels.
  (void)Rcpp::as<std::string>(seq);  // exactly one string, or Rcpp's error
  const Text text = read_text(STRING_ELT(seq, 0));
  const int64_t length = text.length;
  const int64_t nrow = scoreMatrix.nrow();
  if (lower < 0 || lower > length) throw substr_error(lower, length);
  const PreparedMatrix prepared(scoreMatrix);

  BestFrame best;
  InterruptPoll poll;
  const int64_t last_whole = std::min<int64_t>(upper, length - nrow);
  scan_window(prepared, text.bytes, lower, last_whole, &best, &poll);
  // Frames that run past the end of the text are shorter: their missing
  // positions add nothing.
  for (int64_t start = std::max<int64_t>(lower, last_whole + 1); start <= upper;
       ++start) {
    if (start > length) throw substr_error(start, length);
    if (prepared.warnings_per_frame() > 0) prepared.warn_for_frame();
    best.offer(prepared.table().score_frame(text.bytes + start, length - start), start);
  }

  Rcpp::CharacterVector best_seq(1);
  if (best.found) {
    SET_STRING_ELT(best_seq, 0,
                   cut_string(text, best.start, std::min(nrow, length - best.start)));
  }
  return Rcpp::List::create(Rcpp::Named("score") = static_cast<double>(best.score),
                            Rcpp::Named("index") = static_cast<int>(best.start),
                            Rcpp::Named("seq") = best_seq);
}

float score_seq(Rcpp::NumericMatrix scoreMatrix, Rcpp::CharacterVector frame) {
  const ColumnLabels labels = read_column_labels(scoreMatrix);
  const int nrow = scoreMatrix.nrow();
  const int ncol = scoreMatrix.ncol();
  const double* weights = REAL(scoreMatrix);
  const R_xlen_t frame_count = frame.size();
  float acc = 0.0f;
  for (int i = 0; i < nrow; ++i) {
    int letter = kNoLetter;
    if (frame_count == 0) {
      qorvan::warn_subscript(0, 0);
    } else {
      const Text text = read_text(STRING_ELT(frame, 0));
      if (i < text.length) letter = text.bytes[i];
    }
    for (int j = 0; j < ncol; ++j) {
      if (j >= labels.available) {
        qorvan::warn_subscript(j, labels.available);
      } else if (letter != kNoLetter && labels.bytes[j] == letter) {
        acc = qorvan::add_weight(acc, weights[i + static_cast<size_t>(j) * nrow]);
      }
    }
  }
  return acc;
}
