#include "frame_scan.h"

#include <algorithm>
#include <cmath>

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

// 1 (the default): the vector kernels bound every frame in float lanes and
// score exactly only the frames that can win. 0: they score every frame
// exactly, as the fall-back does; bench/ builds it this way to compare.
#ifndef QORVAN_BOUND_KERNELS
#define QORVAN_BOUND_KERNELS 1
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

// --- Bound and rescore -------------------------------------------------------
//
// Every weight w is rounded up to the nearest float w' >= w, and the float
// lanes sum the w' of a frame with one rounding per step: S'. The exact rule
// rounds (acc + w), taken in double, to float. Step by step, while the exact
// sum is neither NaN nor -Inf (from then on the frame cannot win):
// - acc' >= acc and w' >= w give acc' + w' >= acc + w as real numbers, and
//   rounding to double and to float are both monotone (overflow to +Inf
//   included), so float(double(acc + w)) <= float(double(acc' + w'));
// - acc' and w' are floats, and a sum of two floats rounded to double, then to
//   float, is the sum rounded once to float (53 >= 2 * 24 + 2), which is what
//   the float lane computes;
// - w' is -Inf only when w is, and NaN only when w is; acc' >= acc > -Inf, so
//   acc' + w' cannot be NaN (+Inf + -Inf) while the exact sum lives.
// So S' >= S for every frame that can win, and a NaN S' belongs to a frame
// that cannot. A frame can change the best of a block only if S' exceeds the
// best before the block; the first frame j with the block's greatest S',
// scored exactly, is a floor under the block's best, so frames before j also
// need S' >= S_j and frames after it S' > S_j (ties keep the earlier start).
// Those candidates are scored exactly and offered in start order.

// Frames bounded at once; the floor costs one exact frame per block. A range
// starts with a short probe block, as does the return after a stretch of the
// exact kernel.
constexpr int kBoundFrames = 1024;
constexpr int kProbeFrames = 256;
// A block with more than kMaxCandidates distinct candidates (periodic
// repeats, every frame tied) is scored by the exact kernel, and so are the
// next kExactStretch frames, before a probe block tries the bound again.
constexpr int kMaxCandidates = 64;
constexpr int64_t kExactStretch = 4096;

float round_up_to_float(double w) {
  float f = static_cast<float>(w);
  if (static_cast<double>(f) < w) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

// Exact score of the frame at `start`.
float exact_score(const double* dense, int nrow, const unsigned char* text, int64_t start) {
  float acc = 0.0f;
  for (int i = 0; i < nrow; ++i) acc = add_weight(acc, dense[i * 256 + text[start + i]]);
  return acc;
}

// Scores the frames first + offsets[0..count) exactly, eight side by side, and
// offers them in that (ascending) order.
void rescore_candidates(const double* dense, int nrow, const unsigned char* text,
                        int64_t first, const int32_t* offsets, int count, BestFrame* best) {
  constexpr int kSide = 8;
  for (int c = 0; c < count; c += kSide) {
    const int n = std::min(kSide, count - c);
    const unsigned char* frames[kSide];
    for (int k = 0; k < kSide; ++k) frames[k] = text + first + offsets[c + std::min(k, n - 1)];
    float acc[kSide] = {};
    for (int i = 0; i < nrow; ++i) {
      const double* row = dense + static_cast<size_t>(i) * 256;
      for (int k = 0; k < kSide; ++k) acc[k] = add_weight(acc[k], row[frames[k][i]]);
    }
    for (int k = 0; k < n; ++k) best->offer(acc[k], first + offsets[c + k]);
  }
}

// Frames that differ mostly do so in their first bytes: a plain loop beats a
// call of memcmp.
inline bool same_bytes(const unsigned char* a, const unsigned char* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Drops the candidates whose bytes repeat those of an earlier frame offered
// before them (the previous best, or one of the last few candidates kept): the
// same bytes score the same, and a tie keeps the earlier start. Periodic
// repeats and runs of one letter leave only a few frames this way. Stops
// early, returning a count above kMaxCandidates, once more than that many
// remain. Only a best frame from this scan (at or after `lower`) is read.
int distinct_candidates(const unsigned char* text, int64_t lower, int64_t first, int nrow,
                        const BestFrame* best, int32_t* candidates, int count) {
  constexpr int kRecent = 4;
  const unsigned char* recent[kRecent];
  int held = 0;
  if (best->found && best->start >= lower) recent[held++] = text + best->start;
  int kept = 0;
  for (int c = 0; c < count; ++c) {
    const unsigned char* frame = text + first + candidates[c];
    bool repeat = false;
    for (int r = 0; r < std::min(held, kRecent) && !repeat; ++r)
      repeat = same_bytes(frame, recent[(held - 1 - r) % kRecent], nrow);
    if (repeat) continue;
    // recent[] is a ring: the last kRecent frames kept, newest at held - 1.
    recent[held % kRecent] = frame;
    ++held;
    candidates[kept++] = candidates[c];
    if (kept > kMaxCandidates) break;
  }
  return kept;
}

// What the two bound kernels share: the tables, and the exact kernel that
// takes the crowded blocks.
struct BoundScan {
  const float* bounds;
  const double* lane_weights;
  const double* dense;
  const uint8_t* slot_of_byte;
  const uint8_t* lane_bytes;
  int nletters;
  int nrow;
};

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

__attribute__((target("avx512f,avx512bw"))) void lane_slots_avx512(
    const BoundScan& scan, const unsigned char* text, int letters, int padded,
    int32_t* slots) {
  int k = 0;
  for (; k + 64 <= letters; k += 64) {
    const __m512i bytes = _mm512_loadu_si512(text + k);
    __m512i slot = _mm512_setzero_si512();
    for (int s = 0; s < scan.nletters; ++s) {
      const __mmask64 hit =
          _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(static_cast<char>(scan.lane_bytes[s])));
      slot = _mm512_mask_mov_epi8(slot, hit, _mm512_set1_epi8(static_cast<char>(s + 1)));
    }
    _mm512_storeu_si512(slots + k, _mm512_cvtepu8_epi32(_mm512_castsi512_si128(slot)));
    _mm512_storeu_si512(slots + k + 16,
                        _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(slot, 1)));
    _mm512_storeu_si512(slots + k + 32,
                        _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(slot, 2)));
    _mm512_storeu_si512(slots + k + 48,
                        _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(slot, 3)));
  }
  for (; k < letters; ++k) slots[k] = scan.slot_of_byte[text[k]];
  for (; k < padded; ++k) slots[k] = 0;
}

// S' of `vectors` (at most 8) vectors of 16 frames, one chain per vector.
template <int kVectors>
__attribute__((target("avx512f"), always_inline)) inline void bound_group_avx512(
    const float* bounds, int nrow, const int32_t* slots, float* out) {
  // Unrolled, so that the accumulators stay in registers.
  __m512 acc[kVectors];
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) acc[v] = _mm512_setzero_ps();
  for (int i = 0; i < nrow; ++i) {
    const __m512 weights = _mm512_loadu_ps(bounds + i * kLaneSlots);
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      const __m512i slot = _mm512_loadu_si512(slots + i + 16 * v);
      acc[v] = _mm512_add_ps(acc[v], _mm512_permutexvar_ps(slot, weights));
    }
  }
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) _mm512_storeu_ps(out + 16 * v, acc[v]);
}

__attribute__((target("avx512f"))) void bound_frames_avx512(const float* bounds, int nrow,
                                                            const int32_t* slots, int vectors,
                                                            float* out) {
  int v = 0;
  for (; v + 8 <= vectors; v += 8) bound_group_avx512<8>(bounds, nrow, slots + 16 * v, out + 16 * v);
  switch (vectors - v) {
    case 7: bound_group_avx512<7>(bounds, nrow, slots + 16 * v, out + 16 * v); break;
    case 6: bound_group_avx512<6>(bounds, nrow, slots + 16 * v, out + 16 * v); break;
    case 5: bound_group_avx512<5>(bounds, nrow, slots + 16 * v, out + 16 * v); break;
    case 4: bound_group_avx512<4>(bounds, nrow, slots + 16 * v, out + 16 * v); break;
    case 3: bound_group_avx512<3>(bounds, nrow, slots + 16 * v, out + 16 * v); break;
    case 2: bound_group_avx512<2>(bounds, nrow, slots + 16 * v, out + 16 * v); break;
    case 1: bound_group_avx512<1>(bounds, nrow, slots + 16 * v, out + 16 * v); break;
    default: break;
  }
}

// Bound and rescore with AVX-512: 16 float lanes, alphabets of at most
// kLaneSlots - 1 letters.
__attribute__((target("avx512f,avx512bw"))) void scan_bound_avx512(
    const BoundScan& scan, const unsigned char* text, int64_t first, int64_t last,
    BestFrame* best) {
  constexpr int kLanes = 16;
  alignas(64) int32_t slots[kBoundFrames + kMaxLaneRows];
  alignas(64) float bound[kBoundFrames];
  int32_t candidates[kBoundFrames];
  const int nrow = scan.nrow;
  const int64_t lower = first;
  int block = kProbeFrames;
  for (int64_t next = first; next <= last; first = next) {
    const int frames = static_cast<int>(std::min<int64_t>(block, last - first + 1));
    next = first + frames;
    block = kBoundFrames;
    const int vectors = (frames + kLanes - 1) / kLanes;
    lane_slots_avx512(scan, text + first, frames + nrow - 1, vectors * kLanes + nrow - 1,
                      slots);
    bound_frames_avx512(scan.bounds, nrow, slots, vectors, bound);
    std::fill(bound + frames, bound + vectors * kLanes,
              -std::numeric_limits<float>::infinity());

    // The greatest S' (max_ps passes over NaN lanes) and its first frame.
    __m512 top_lanes = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    for (int v = 0; v < vectors; ++v)
      top_lanes = _mm512_max_ps(_mm512_load_ps(bound + kLanes * v), top_lanes);
    const float top = _mm512_reduce_max_ps(top_lanes);
    const float before = best->score;
    if (!(top > before)) continue;
    int top_frame = 0;
    for (int v = 0; v < vectors; ++v) {
      const __mmask16 hit =
          _mm512_cmp_ps_mask(_mm512_load_ps(bound + kLanes * v), _mm512_set1_ps(top), _CMP_EQ_OQ);
      if (hit) {
        top_frame = kLanes * v + __builtin_ctz(hit);
        break;
      }
    }
    const float top_score = exact_score(scan.dense, nrow, text, first + top_frame);
    const float floor = top_score > before ? top_score : before;

    int count = 0;
    const __m512 floor_lanes = _mm512_set1_ps(floor);
    const __m512 before_lanes = _mm512_set1_ps(before);
    for (int v = 0; v < vectors; ++v) {
      const __m512 b = _mm512_load_ps(bound + kLanes * v);
      const uint32_t at_least = _mm512_cmp_ps_mask(b, floor_lanes, _CMP_GE_OQ) &
                                _mm512_cmp_ps_mask(b, before_lanes, _CMP_GT_OQ);
      const uint32_t above = _mm512_cmp_ps_mask(b, floor_lanes, _CMP_GT_OQ);
      const int offset = top_frame - kLanes * v;  // the top frame's lane
      const uint32_t earlier =
          offset <= 0 ? 0u : offset >= kLanes ? 0xFFFFu : (1u << offset) - 1;
      const uint32_t own = offset >= 0 && offset < kLanes ? 1u << offset : 0u;
      uint32_t pick = (at_least & earlier) | (above & ~earlier & ~own) | own;
      for (; pick; pick &= pick - 1) candidates[count++] = kLanes * v + __builtin_ctz(pick);
    }
    count = distinct_candidates(text, lower, first, nrow, best, candidates, count);
    if (count > kMaxCandidates) {
      const int64_t exact_last = std::min(last, first + frames - 1 + kExactStretch);
      scan_lanes_avx512(scan.lane_weights, scan.slot_of_byte, nrow, text, first, exact_last,
                        best);
      next = exact_last + 1;
      block = kProbeFrames;
      continue;
    }
    rescore_candidates(scan.dense, nrow, text, first, candidates, count, best);
  }
}

__attribute__((target("avx2"))) void lane_slots_avx2(const BoundScan& scan,
                                                     const unsigned char* text, int letters,
                                                     int padded, int32_t* slots) {
  int k = 0;
  for (; k + 32 <= letters; k += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + k));
    __m256i slot = _mm256_setzero_si256();
    for (int s = 0; s < scan.nletters; ++s) {
      const __m256i hit = _mm256_cmpeq_epi8(
          bytes, _mm256_set1_epi8(static_cast<char>(scan.lane_bytes[s])));
      slot = _mm256_or_si256(slot, _mm256_and_si256(hit, _mm256_set1_epi8(static_cast<char>(s + 1))));
    }
    const __m128i low = _mm256_castsi256_si128(slot);
    const __m128i high = _mm256_extracti128_si256(slot, 1);
    __m256i* out = reinterpret_cast<__m256i*>(slots + k);
    _mm256_storeu_si256(out, _mm256_cvtepu8_epi32(low));
    _mm256_storeu_si256(out + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)));
    _mm256_storeu_si256(out + 2, _mm256_cvtepu8_epi32(high));
    _mm256_storeu_si256(out + 3, _mm256_cvtepu8_epi32(_mm_srli_si128(high, 8)));
  }
  for (; k < letters; ++k) slots[k] = scan.slot_of_byte[text[k]];
  for (; k < padded; ++k) slots[k] = 0;
}

// S' of `vectors` (at most 8) vectors of 8 frames, one chain per vector.
template <int kVectors>
__attribute__((target("avx2"), always_inline)) inline void bound_group_avx2(
    const float* bounds, int nrow, const int32_t* slots, float* out) {
  // Unrolled, so that the accumulators stay in registers.
  __m256 acc[kVectors];
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) acc[v] = _mm256_setzero_ps();
  for (int i = 0; i < nrow; ++i) {
    const __m256 weights = _mm256_loadu_ps(bounds + i * kLaneSlots);
#pragma GCC unroll 8
    for (int v = 0; v < kVectors; ++v) {
      const __m256i slot =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(slots + i + 8 * v));
      acc[v] = _mm256_add_ps(acc[v], _mm256_permutevar8x32_ps(weights, slot));
    }
  }
#pragma GCC unroll 8
  for (int v = 0; v < kVectors; ++v) _mm256_storeu_ps(out + 8 * v, acc[v]);
}

__attribute__((target("avx2"))) void bound_frames_avx2(const float* bounds, int nrow,
                                                       const int32_t* slots, int vectors,
                                                       float* out) {
  int v = 0;
  for (; v + 8 <= vectors; v += 8) bound_group_avx2<8>(bounds, nrow, slots + 8 * v, out + 8 * v);
  switch (vectors - v) {
    case 7: bound_group_avx2<7>(bounds, nrow, slots + 8 * v, out + 8 * v); break;
    case 6: bound_group_avx2<6>(bounds, nrow, slots + 8 * v, out + 8 * v); break;
    case 5: bound_group_avx2<5>(bounds, nrow, slots + 8 * v, out + 8 * v); break;
    case 4: bound_group_avx2<4>(bounds, nrow, slots + 8 * v, out + 8 * v); break;
    case 3: bound_group_avx2<3>(bounds, nrow, slots + 8 * v, out + 8 * v); break;
    case 2: bound_group_avx2<2>(bounds, nrow, slots + 8 * v, out + 8 * v); break;
    case 1: bound_group_avx2<1>(bounds, nrow, slots + 8 * v, out + 8 * v); break;
    default: break;
  }
}

// Bound and rescore with AVX2: 8 float lanes, alphabets of at most
// kAvx2Slots - 1 letters. The same steps as scan_bound_avx512.
__attribute__((target("avx2"))) void scan_bound_avx2(const BoundScan& scan,
                                                     const unsigned char* text, int64_t first,
                                                     int64_t last, BestFrame* best) {
  constexpr int kLanes = 8;
  alignas(32) int32_t slots[kBoundFrames + kMaxLaneRows];
  alignas(32) float bound[kBoundFrames];
  int32_t candidates[kBoundFrames];
  const int nrow = scan.nrow;
  const int64_t lower = first;
  int block = kProbeFrames;
  for (int64_t next = first; next <= last; first = next) {
    const int frames = static_cast<int>(std::min<int64_t>(block, last - first + 1));
    next = first + frames;
    block = kBoundFrames;
    const int vectors = (frames + kLanes - 1) / kLanes;
    lane_slots_avx2(scan, text + first, frames + nrow - 1, vectors * kLanes + nrow - 1, slots);
    bound_frames_avx2(scan.bounds, nrow, slots, vectors, bound);
    std::fill(bound + frames, bound + vectors * kLanes,
              -std::numeric_limits<float>::infinity());

    __m256 top_lanes = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    for (int v = 0; v < vectors; ++v)
      top_lanes = _mm256_max_ps(_mm256_load_ps(bound + kLanes * v), top_lanes);
    alignas(32) float lanes[kLanes];
    _mm256_store_ps(lanes, top_lanes);
    float top = lanes[0];
    for (int k = 1; k < kLanes; ++k) top = std::max(top, lanes[k]);
    const float before = best->score;
    if (!(top > before)) continue;
    int top_frame = 0;
    for (int v = 0; v < vectors; ++v) {
      const int hit = _mm256_movemask_ps(
          _mm256_cmp_ps(_mm256_load_ps(bound + kLanes * v), _mm256_set1_ps(top), _CMP_EQ_OQ));
      if (hit) {
        top_frame = kLanes * v + __builtin_ctz(hit);
        break;
      }
    }
    const float top_score = exact_score(scan.dense, nrow, text, first + top_frame);
    const float floor = top_score > before ? top_score : before;

    int count = 0;
    const __m256 floor_lanes = _mm256_set1_ps(floor);
    const __m256 before_lanes = _mm256_set1_ps(before);
    for (int v = 0; v < vectors; ++v) {
      const __m256 b = _mm256_load_ps(bound + kLanes * v);
      const uint32_t at_least = _mm256_movemask_ps(_mm256_and_ps(
          _mm256_cmp_ps(b, floor_lanes, _CMP_GE_OQ), _mm256_cmp_ps(b, before_lanes, _CMP_GT_OQ)));
      const uint32_t above = _mm256_movemask_ps(_mm256_cmp_ps(b, floor_lanes, _CMP_GT_OQ));
      const int offset = top_frame - kLanes * v;
      const uint32_t earlier = offset <= 0 ? 0u : offset >= kLanes ? 0xFFu : (1u << offset) - 1;
      const uint32_t own = offset >= 0 && offset < kLanes ? 1u << offset : 0u;
      uint32_t pick = (at_least & earlier) | (above & ~earlier & ~own) | own;
      for (; pick; pick &= pick - 1) candidates[count++] = kLanes * v + __builtin_ctz(pick);
    }
    count = distinct_candidates(text, lower, first, nrow, best, candidates, count);
    if (count > kMaxCandidates) {
      const int64_t exact_last = std::min(last, first + frames - 1 + kExactStretch);
      scan_lanes_avx2(scan.lane_weights, scan.slot_of_byte, nrow, text, first, exact_last, best);
      next = exact_last + 1;
      block = kProbeFrames;
      continue;
    }
    rescore_candidates(scan.dense, nrow, text, first, candidates, count, best);
  }
}

bool has_avx512() {
  static const bool supported =
      QORVAN_WIDEST_KERNEL >= 512 && __builtin_cpu_supports("avx512f");
  return supported;
}

bool has_avx512bw() {
  static const bool supported = has_avx512() && __builtin_cpu_supports("avx512bw");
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
        lane_bytes_[slot - 1] = static_cast<uint8_t>(b);
        for (size_t i = 0; i < rows; ++i)
          lane_weights_[i * kLaneSlots + slot] = dense_[i * 256 + b];
        ++slot;
      }
      lane_bounds_.resize(lane_weights_.size());
      std::transform(lane_weights_.begin(), lane_weights_.end(), lane_bounds_.begin(),
                     round_up_to_float);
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
  const BoundScan bound_scan{lane_bounds_.data(), lane_weights_.data(), dense_.data(),
                             slot_of_byte_, lane_bytes_, nslots_, nrow_};
  if (QORVAN_BOUND_KERNELS && !lane_weights_.empty() && has_avx512bw()) {
    scan_bound_avx512(bound_scan, text, lower, upper, best);
    return;
  }
  if (!lane_weights_.empty() && has_avx512()) {
    scan_lanes_avx512(lane_weights_.data(), slot_of_byte_, nrow_, text, lower, upper,
                      best);
    return;
  }
  if (QORVAN_BOUND_KERNELS && !lane_weights_.empty() && nslots_ < kAvx2Slots && has_avx2()) {
    scan_bound_avx2(bound_scan, text, lower, upper, best);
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
