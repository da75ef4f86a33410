#include "frame_scan.h"

#include <algorithm>

namespace qorvan {

namespace {

// Above this many rows the dense table (2 KiB a row) is no longer worth its
// memory, and the slot layout, no larger than the matrix, is used instead.
constexpr int kMaxDenseRows = 4096;

// Frames scored side by side: across frames the additions are independent,
// so each frame keeps its own order of roundings.
constexpr int kBlock = 64;

}  // namespace

WeightTable::WeightTable(const double* weights, int nrow, int ncol,
                         const std::vector<int>& label_bytes)
    : nrow_(nrow), depth_(0) {
  for (int j = 0; j < ncol; ++j) {
    if (label_bytes[j] != kNoLetter) ++slot_count_[label_bytes[j]];
  }
  for (int b = 0; b < 256; ++b) {
    first_slot_[b] = nslots_;
    nslots_ += slot_count_[b];
    depth_ = std::max(depth_, slot_count_[b]);
  }
  const size_t rows = static_cast<size_t>(nrow);
  if (depth_ <= 1 && nrow <= kMaxDenseRows) {
    dense_.assign(rows * 256, -0.0);
    for (int j = 0; j < ncol; ++j) {
      if (label_bytes[j] == kNoLetter) continue;
      const double* column = weights + static_cast<size_t>(j) * rows;
      for (size_t i = 0; i < rows; ++i) dense_[i * 256 + label_bytes[j]] = column[i];
    }
    return;
  }
  slot_weights_.assign(rows * nslots_, 0.0);
  int filled[256] = {};
  for (int j = 0; j < ncol; ++j) {
    const int b = label_bytes[j];
    if (b == kNoLetter) continue;
    const int slot = first_slot_[b] + filled[b]++;
    const double* column = weights + static_cast<size_t>(j) * rows;
    for (size_t i = 0; i < rows; ++i) slot_weights_[i * nslots_ + slot] = column[i];
  }
}

float WeightTable::score_frame(const unsigned char* frame, int64_t len) const {
  const int64_t positions = std::min<int64_t>(len, nrow_);
  float acc = 0.0f;
  if (!dense_.empty()) {
    for (int64_t i = 0; i < positions; ++i) acc = add_weight(acc, dense_[i * 256 + frame[i]]);
    return acc;
  }
  for (int64_t i = 0; i < positions; ++i) {
    const int b = frame[i];
    const double* w = slot_weights_.data() + i * nslots_ + first_slot_[b];
    for (int k = 0; k < slot_count_[b]; ++k) acc = add_weight(acc, w[k]);
  }
  return acc;
}

void WeightTable::scan(const unsigned char* text, int64_t lower, int64_t upper,
                       BestFrame* best) const {
  if (upper < lower) return;
  if (!dense_.empty()) {
    scan_dense(text, lower, upper, best);
  } else {
    scan_general(text, lower, upper, best);
  }
}

void WeightTable::scan_dense(const unsigned char* text, int64_t lower, int64_t upper,
                             BestFrame* best) const {
  float acc[kBlock];
  for (int64_t first = lower; first <= upper; first += kBlock) {
    const int count = static_cast<int>(std::min<int64_t>(kBlock, upper - first + 1));
    std::fill(acc, acc + count, 0.0f);
    for (int i = 0; i < nrow_; ++i) {
      const double* row = dense_.data() + static_cast<size_t>(i) * 256;
      const unsigned char* letters = text + first + i;
      for (int k = 0; k < count; ++k) acc[k] = add_weight(acc[k], row[letters[k]]);
    }
    for (int k = 0; k < count; ++k) best->offer(acc[k], first + k);
  }
}

void WeightTable::scan_general(const unsigned char* text, int64_t lower, int64_t upper,
                               BestFrame* best) const {
  for (int64_t start = lower; start <= upper; ++start) {
    best->offer(score_frame(text + start, nrow_), start);
  }
}

}  // namespace qorvan
