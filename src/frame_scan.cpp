#include "frame_scan.h"

#include <algorithm>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QORVAN_X86_KERNELS 1
#endif

// Widest vector kernel a build may pick at run time: 512 (AVX-512), 256
// (AVX2) or 0 (scalar only). The tests build the narrower ones this way, to
// compare every path with the reference whatever the processor.
#ifndef QORVAN_WIDEST_KERNEL
#define QORVAN_WIDEST_KERNEL 512
#endif

namespace qorvan {

namespace {

// Above this many rows the dense table (2 KiB a row) is no longer worth its
// memory, and the slot layout, no larger than the matrix, is used instead.
constexpr int kMaxDenseRows = 4096;

// Frames scored side by side: across frames the additions are independent,
// so each frame keeps its own order of roundings.
constexpr int kBlock = 64;

// Vector lanes: slots per position, and the longest matrix they take. The
// AVX2 kernel takes at most kAvx2Slots slots.
constexpr int kLaneSlots = 16;
constexpr int kAvx2Slots = 8;
constexpr int kMaxLaneRows = 448;

// Scores frames first..last of `text` one at a time with the dense table.
void scan_dense_scalar(const double* dense, int nrow, const unsigned char* text,
                       int64_t first, int64_t last, BestFrame* best) {
  float acc[kBlock];
  for (; first <= last; first += kBlock) {
    const int count = static_cast<int>(std::min<int64_t>(kBlock, last - first + 1));
    std::fill(acc, acc + count, 0.0f);
    for (int i = 0; i < nrow; ++i) {
      const double* row = dense + static_cast<size_t>(i) * 256;
      const unsigned char* letters = text + first + i;
      for (int k = 0; k < count; ++k) acc[k] = add_weight(acc[k], row[letters[k]]);
    }
    for (int k = 0; k < count; ++k) best->offer(acc[k], first + k);
  }
}

#ifdef QORVAN_X86_KERNELS

// The same sums with AVX-512, eight frames to a vector, for alphabets of at
// most kLaneSlots - 1 letters. Bytes are first turned into slots (0 for a byte
// no column scores), and each position's slot weights sit in two registers,
// from which one permute fetches the weight of every lane. Each lane keeps its
// own frame's order of additions, and cvtpd_ps/cvtps_pd round and widen
// exactly as the scalar casts do, so the scores are bit for bit the scalar ones.
// A last, partial block pads its slots with 0 past the text and offers only
// its real frames.
__attribute__((target("avx512f"))) void scan_lanes_avx512(
    const double* lane_weights, const uint8_t* slot_of_byte, int nrow,
    const unsigned char* text, int64_t first, int64_t last, BestFrame* best) {
  constexpr int kVectors = 16;
  constexpr int kFrames = 8 * kVectors;
  uint8_t slots[kFrames + kMaxLaneRows];
  float scores[kFrames];
  for (; first <= last; first += kFrames) {
    const int frames = static_cast<int>(std::min<int64_t>(kFrames, last - first + 1));
    const int letters = frames + nrow - 1;
    for (int k = 0; k < letters; ++k) slots[k] = slot_of_byte[text[first + k]];
    std::fill(slots + std::max(letters, 0), slots + kFrames + nrow, uint8_t{0});
    __m512d acc[kVectors];
    for (int v = 0; v < kVectors; ++v) acc[v] = _mm512_setzero_pd();
    for (int i = 0; i < nrow; ++i) {
      const __m512d low = _mm512_loadu_pd(lane_weights + i * kLaneSlots);
      const __m512d high = _mm512_loadu_pd(lane_weights + i * kLaneSlots + 8);
      for (int v = 0; v < kVectors; ++v) {
        const __m512i slot = _mm512_cvtepu8_epi64(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(slots + i + 8 * v)));
        const __m512d weight = _mm512_permutex2var_pd(low, slot, high);
        acc[v] = _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_add_pd(acc[v], weight)));
      }
    }
    for (int v = 0; v < kVectors; ++v)
      _mm256_storeu_ps(scores + 8 * v, _mm512_cvtpd_ps(acc[v]));
    for (int k = 0; k < frames; ++k) best->offer(scores[k], first + k);
  }
}

// The same with AVX2, four frames to a vector, for at most kAvx2Slots slots.
// Each text byte of the block is first turned into the two 32-bit indices that
// pick its slot's double out of a register of four (slot & 3) and a mask that
// chooses between the registers of slots 0-3 and 4-7 (slot & 4).
__attribute__((target("avx2"))) void scan_lanes_avx2(const double* lane_weights,
                                                     const uint8_t* slot_of_byte,
                                                     int nrow, const unsigned char* text,
                                                     int64_t first, int64_t last,
                                                     BestFrame* best) {
  constexpr int kVectors = 8;
  constexpr int kFrames = 4 * kVectors;
  uint64_t pick[kFrames + kMaxLaneRows];
  uint64_t upper_half[kFrames + kMaxLaneRows];
  float scores[kFrames];
  for (; first <= last; first += kFrames) {
    const int frames = static_cast<int>(std::min<int64_t>(kFrames, last - first + 1));
    const int letters = frames + nrow - 1;
    for (int k = 0; k < kFrames + nrow; ++k) {
      const unsigned slot = k < letters ? slot_of_byte[text[first + k]] : 0;
      const uint64_t low = 2 * (slot & 3);
      pick[k] = low | (low + 1) << 32;
      upper_half[k] = slot & 4 ? ~uint64_t{0} : 0;
    }
    __m256d acc[kVectors];
    for (int v = 0; v < kVectors; ++v) acc[v] = _mm256_setzero_pd();
    for (int i = 0; i < nrow; ++i) {
      const __m256 low = _mm256_castpd_ps(_mm256_loadu_pd(lane_weights + i * kLaneSlots));
      const __m256 high =
          _mm256_castpd_ps(_mm256_loadu_pd(lane_weights + i * kLaneSlots + 4));
      for (int v = 0; v < kVectors; ++v) {
        const __m256i index =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pick + i + 4 * v));
        const __m256d choose = _mm256_castsi256_pd(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(upper_half + i + 4 * v)));
        const __m256d weight = _mm256_blendv_pd(
            _mm256_castps_pd(_mm256_permutevar8x32_ps(low, index)),
            _mm256_castps_pd(_mm256_permutevar8x32_ps(high, index)), choose);
        acc[v] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(acc[v], weight)));
      }
    }
    for (int v = 0; v < kVectors; ++v)
      _mm_storeu_ps(scores + 4 * v, _mm256_cvtpd_ps(acc[v]));
    for (int k = 0; k < frames; ++k) best->offer(scores[k], first + k);
  }
}

bool has_avx512() {
  static const bool supported =
      QORVAN_WIDEST_KERNEL >= 512 && __builtin_cpu_supports("avx512f");
  return supported;
}

bool has_avx2() {
  static const bool supported =
      QORVAN_WIDEST_KERNEL >= 256 && __builtin_cpu_supports("avx2");
  return supported;
}

#endif

}  // namespace

WeightTable::WeightTable(const double* weights, int nrow, int ncol,
                         const std::vector<int>& label_bytes)
    : nrow_(nrow) {
  for (int j = 0; j < ncol; ++j) {
    if (label_bytes[j] != kNoLetter) ++slot_count_[label_bytes[j]];
  }
  // With at most one column a byte, every (position, byte) pair adds at most
  // one weight and the dense table serves.
  int depth = 0;
  for (int b = 0; b < 256; ++b) {
    first_slot_[b] = nslots_;
    nslots_ += slot_count_[b];
    depth = std::max(depth, slot_count_[b]);
  }
  const size_t rows = static_cast<size_t>(nrow);
  if (depth <= 1 && nrow <= kMaxDenseRows) {
    // Every row starts as 256 times -0.0: one row filled, then copied whole,
    // takes about half the instructions of an element-wise fill.
    dense_.reserve(rows * 256);
    if (rows > 0) dense_.assign(256, -0.0);
    for (size_t i = 1; i < rows; ++i) {
      dense_.insert(dense_.end(), dense_.begin(), dense_.begin() + 256);
    }
    for (int j = 0; j < ncol; ++j) {
      if (label_bytes[j] == kNoLetter) continue;
      const double* column = weights + static_cast<size_t>(j) * rows;
      for (size_t i = 0; i < rows; ++i) dense_[i * 256 + label_bytes[j]] = column[i];
    }
    if (nslots_ < kLaneSlots && nrow <= kMaxLaneRows) {
      // Slot 0 stands for every byte that no column scores.
      lane_weights_.assign(rows * kLaneSlots, -0.0);
      for (int b = 0, slot = 1; b < 256; ++b) {
        if (slot_count_[b] == 0) continue;
        slot_of_byte_[b] = static_cast<uint8_t>(slot);
        for (size_t i = 0; i < rows; ++i)
          lane_weights_[i * kLaneSlots + slot] = dense_[i * 256 + b];
        ++slot;
      }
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
    for (int64_t i = 0; i < positions; ++i)
      acc = add_weight(acc, dense_[i * 256 + frame[i]]);
    return acc;
  }
  for (int64_t i = 0; i < positions; ++i) {
    const int b = frame[i];
    const double* w = slot_weights_.data() + i * nslots_ + first_slot_[b];
    for (int k = 0; k < slot_count_[b]; ++k) acc = add_weight(acc, w[k]);
  }
  return acc;
}

void WeightTable::score_whole_frames(const unsigned char* const* frames, int count,
                                     float* scores) const {
  if (dense_.empty()) {
    for (int k = 0; k < count; ++k) scores[k] = score_frame(frames[k], nrow_);
    return;
  }
  float acc[kMaxSideBySide] = {};
  for (int i = 0; i < nrow_; ++i) {
    const double* row = dense_.data() + static_cast<size_t>(i) * 256;
    for (int k = 0; k < count; ++k) acc[k] = add_weight(acc[k], row[frames[k][i]]);
  }
  std::copy(acc, acc + count, scores);
}

void WeightTable::scan(const unsigned char* text, int64_t lower, int64_t upper,
                       BestFrame* best) const {
  if (upper < lower) return;
  if (upper == lower) {
    // One frame, as for a site-centred peptide: no block to set up.
    best->offer(score_frame(text + lower, nrow_), lower);
  } else if (!dense_.empty()) {
    scan_dense(text, lower, upper, best);
  } else {
    scan_general(text, lower, upper, best);
  }
}

void WeightTable::scan_dense(const unsigned char* text, int64_t lower, int64_t upper,
                             BestFrame* best) const {
#ifdef QORVAN_X86_KERNELS
  if (!lane_weights_.empty() && has_avx512()) {
    scan_lanes_avx512(lane_weights_.data(), slot_of_byte_, nrow_, text, lower, upper,
                      best);
    return;
  }
  if (!lane_weights_.empty() && nslots_ < kAvx2Slots && has_avx2()) {
    scan_lanes_avx2(lane_weights_.data(), slot_of_byte_, nrow_, text, lower, upper, best);
    return;
  }
#endif
  scan_dense_scalar(dense_.data(), nrow_, text, lower, upper, best);
}

void WeightTable::scan_general(const unsigned char* text, int64_t lower, int64_t upper,
                               BestFrame* best) const {
  for (int64_t start = lower; start <= upper; ++start) {
    best->offer(score_frame(text + start, nrow_), start);
  }
}

}  // namespace qorvan
