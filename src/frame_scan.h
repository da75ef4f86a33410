// The scoring hot path: frames are scored from plain bytes and doubles, with no
// R API, no allocation and no exception once a WeightTable is built.
#ifndef QORVAN_FRAME_SCAN_H
#define QORVAN_FRAME_SCAN_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace qorvan {

// Label byte of a column that scores no letter (no label, or an empty one).
constexpr int kNoLetter = -1;

// Best frame found so far; starts as "no frame", which nothing scoring -Inf
// or NaN ever replaces.
struct BestFrame {
  float score = -std::numeric_limits<float>::infinity();
  int64_t start = 0;
  bool found = false;

  // Keeps the first strictly greater score: ties keep the earlier start, and
  // NaN never compares greater.
  void offer(float frame_score, int64_t frame_start) {
    if (frame_score > score) {
      score = frame_score;
      start = frame_start;
      found = true;
    }
  }
};

// One addition step of a frame score: widen the single-precision accumulator,
// add the double weight, round back to single precision.
inline float add_weight(float acc, double weight) {
  return static_cast<float>(static_cast<double>(acc) + weight);
}

// The weights of a matrix regrouped by (frame position, byte): for each byte,
// the weights of every column whose label starts with it, in column order.
class WeightTable {
 public:
  // `weights` is column-major with `nrow` rows and `ncol` columns;
  // `label_bytes[j]` is the first byte of column j's label or kNoLetter.
  WeightTable(const double* weights, int nrow, int ncol,
              const std::vector<int>& label_bytes);

  // Score of the frame at `frame`, of which `len` bytes exist; positions at or
  // past `len` add nothing.
  float score_frame(const unsigned char* frame, int64_t len) const;

  // Scores `count` whole frames (at most kMaxSideBySide) side by side: one
  // frame's additions form a chain that waits on each rounding, several
  // chains overlap.
  static constexpr int kMaxSideBySide = 8;
  void score_whole_frames(const unsigned char* const* frames, int count,
                          float* scores) const;

  // Updates `best` with the frames starting at lower..upper of `text`; every
  // one of those frames must lie wholly inside the text.
  void scan(const unsigned char* text, int64_t lower, int64_t upper,
            BestFrame* best) const;

 private:
  void scan_dense(const unsigned char* text, int64_t lower, int64_t upper,
                  BestFrame* best) const;
  void scan_general(const unsigned char* text, int64_t lower, int64_t upper,
                    BestFrame* best) const;

  int nrow_;
  // dense_[i * 256 + b]: weight byte b adds at position i, or -0.0 (adding
  // -0.0 leaves every float, signed zeros included, unchanged). Empty when
  // some byte starts several labels or the matrix is too long for it.
  std::vector<double> dense_;
  // Vector lanes (small alphabets): slot_of_byte_[b] is byte b's slot, 0 when
  // no column scores it, and lane_weights_[i * 16 + slot] its weight at
  // position i (-0.0 for slot 0). Empty when the lanes are not used.
  uint8_t slot_of_byte_[256] = {};
  std::vector<double> lane_weights_;
  // lane_bounds_[i * 16 + slot]: the same weights rounded up to single
  // precision, from which the float lanes bound every frame's score; and the
  // bytes that own slots 1, 2, ... in that order.
  std::vector<float> lane_bounds_;
  uint8_t lane_bytes_[16] = {};
  // General layout: byte b owns slots first_slot_[b] .. first_slot_[b] +
  // slot_count_[b] - 1, and slot_weights_[i * nslots_ + slot] is the weight
  // of that slot's column at position i.
  int nslots_ = 0;
  int first_slot_[256] = {};
  int slot_count_[256] = {};
  std::vector<double> slot_weights_;
};

}  // namespace qorvan

#endif
