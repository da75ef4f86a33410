// A literal, unoptimised reading of the scoring rules, kept only as the
// benchmark's point of comparison: every frame re-reads the sequence text and
// the column labels, and compares every label at every position.
#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

// Slides the matrix along each sequence and returns one row per sequence with its best frame. The
// exported function derives the range of starts, a second function tries every start in it and
// keeps the best in an R list, and this one sums a single frame. Matrix rows are positions in the
// frame; columns are letters, matched by the first character of their label.
static float literal_score_seq(Rcpp::NumericMatrix m, Rcpp::CharacterVector frame) {
  Rcpp::List dimnames = m.attr("dimnames");
  Rcpp::CharacterVector labels = dimnames[1];
  const std::string text = Rcpp::as<std::string>(frame[0]);
  float acc = 0.0f;
  for (int i = 0; i < m.nrow(); ++i) {
    const char c = text[i];
    for (int j = 0; j < m.ncol(); ++j) {
      if (std::string(labels[j])[0] == c) {
        // The sum is taken in double and rounded to float at every step, so the order of additions
        // can affect the result.
        acc = static_cast<float>(static_cast<double>(acc) + m[i + j * m.nrow()]);
      }
    }
  }
  return acc;
}

static Rcpp::List literal_score_frames(Rcpp::NumericMatrix m, Rcpp::CharacterVector seq,
                                       int lower, int upper) {
  if (upper < lower) throw std::range_error("upper value must be greater than lower value");
  Rcpp::IntegerVector starts = Rcpp::seq(lower, upper);
  Rcpp::List record = Rcpp::List::create(Rcpp::Named("score") = R_NegInf,
                                         Rcpp::Named("index") = 0, Rcpp::Named("seq") = "");
  for (int pos = 0; pos <= upper - lower; ++pos) {
    const std::string text = Rcpp::as<std::string>(seq);
    const int start = starts[pos];
    const std::string frame_text = text.substr(start, std::min<size_t>(m.nrow(), text.size() - start));
    Rcpp::CharacterVector frame = Rcpp::CharacterVector::create(frame_text);
    const float score = literal_score_seq(m, frame);
    // The strict comparison keeps the earliest start on a tie, and a NaN score never wins. If no
    // frame beats -Inf, the index stays 0.
    if (score > static_cast<float>(Rcpp::as<double>(record["score"]))) {
      record["score"] = static_cast<double>(score);
      record["index"] = start;
      record["seq"] = frame;
    }
  }
  return record;
}

// [[Rcpp::export]]
Rcpp::DataFrame literal_score_sequence(Rcpp::NumericMatrix m, Rcpp::CharacterVector seqs,
                                       int anchor, float baseline, Rcpp::CharacterVector ids) {
  const int n = seqs.size();
  Rcpp::NumericVector score(n), norm(n);
  Rcpp::IntegerVector index(n);
  Rcpp::CharacterVector frame(n), seq_id(n);
  const double b = baseline;
  for (int i = 0; i < n; ++i) {
    const std::string text = Rcpp::as<std::string>(seqs[i]);
    const int len = text.size(), nrow = m.nrow();
    // With 5 rows, anchor 7 and length 15, starts run from 3 to min(7, 10) = 7, and each such
    // frame covers zero-based position 7.
    const int lower = std::max(0, anchor + 1 - nrow);
    const int t = anchor == 0 ? len - nrow : len - 1 - anchor;
    const int upper = std::min(t, len - nrow);
    Rcpp::List best = literal_score_frames(m, Rcpp::CharacterVector::create(text), lower, upper);
    score[i] = Rcpp::as<double>(best["score"]);
    // Equals 2^(score - b) - 1: score 3 with baseline 1 gives (8 - 2) / 2 = 3.
    norm[i] = (std::pow(2, score[i]) - std::pow(2, b)) / std::pow(2, b);
    index[i] = Rcpp::as<int>(best["index"]) + 1;
    frame[i] = Rcpp::as<std::string>(best["seq"]);
    seq_id[i] = ids[i];
  }
  return Rcpp::DataFrame::create(Rcpp::Named("score") = score, Rcpp::Named("scoreNorm") = norm,
                                 Rcpp::Named("index") = index, Rcpp::Named("seq") = frame,
                                 Rcpp::Named("seqId") = seq_id);
}
