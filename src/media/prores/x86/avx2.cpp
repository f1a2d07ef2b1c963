// The kernels on AVX2: eight 32-bit lanes or sixteen 16-bit ones at a time.
// Built with -mavx2 and chosen only on machines that have it.

#include <immintrin.h>

#include "media/prores/kernels/alpha_codes.h"
#include "media/prores/kernels/arithmetic.h"
#include "media/prores/kernels/kernel_template.h"
#include "media/prores/x86/kernels_x86.h"

namespace media::prores::avx2 {

namespace {

using namespace arithmetic;

// Eight 32-bit lanes, for the passes' outputs and the DC quantiser (arithmetic.h).
struct V8 {
  __m256i v;
  static V8 splat(int x) { return {_mm256_set1_epi32(x)}; }
};
V8 operator+(V8 a, V8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
V8 operator-(V8 a, V8 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
V8 operator&(V8 a, V8 b) { return {_mm256_and_si256(a.v, b.v)}; }
V8 shiftRightArithmetic(V8 x, int n) { return {_mm256_srai_epi32(x.v, n)}; }
V8 multiplyPairsAndAdd(V8 a, V8 b) { return {_mm256_madd_epi16(a.v, b.v)}; }

// Rows of eight 32-bit values become columns.
void transpose8(__m256i r[8]) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// Two vectors of eight 32-bit values as sixteen 16-bit ones, in order.
__m256i narrow(__m256i low, __m256i high) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8); }

// wideAlpha, in sixteen 16-bit lanes: a << 8, with min(a, 127) below, or 255
// for 255.
__m256i wideAlphas(__m256i a) {
  const __m256i low = _mm256_or_si256(_mm256_min_epu16(a, _mm256_set1_epi16(kLargestExactAlpha)),
                                      _mm256_and_si256(_mm256_cmpeq_epi16(a, _mm256_set1_epi16(255)), _mm256_set1_epi16(128)));
  return _mm256_or_si256(_mm256_slli_epi16(a, 8), low);
}

}  // namespace

void convert(const std::uint8_t* bgra, std::ptrdiff_t stride, const std::uint8_t* ahead, SliceSamples* samples) {
  const kernel::ColourWeights<V8> weights;
  const __m256i spreadBlueGreen = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1, 1,
                                                   -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
  const __m256i lowByte = _mm256_set1_epi32(0xFF);
  for (int y = 0; y < SliceSamples::kRows; ++y) {
    const std::uint8_t* row = bgra + y * stride;
    // The same row of the slice that comes next: sixteen rows apart are more
    // streams than the processor follows on its own.
    if (ahead != nullptr) {
      const std::uint8_t* const next = ahead + y * stride;
      for (int line = 0; line < 4 * SliceSamples::kColumns; line += 64) _mm_prefetch(next + line, _MM_HINT_T0);
    }
    // Lanes of the eight blocks in each half of the row, one pixel column at a time.
    __m256i columns[2][kBlockSide];
    for (int half = 0; half < 2; ++half) {
      __m256i* pixels = columns[half];
      for (int k = 0; k < kBlockSide; ++k) {
        pixels[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 32 * (kBlockSide * half + k)));
      }
      for (int k = 0; k < kBlockSide; k += 2) {
        const __m256i alphas = _mm256_permute4x64_epi64(
            wideAlphas(_mm256_packus_epi32(_mm256_srli_epi32(pixels[k], 24), _mm256_srli_epi32(pixels[k + 1], 24))),
            0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&samples->alpha[y][kBlockSide * (kBlockSide * half + k)]), alphas);
      }
      transpose8(pixels);
    }
    const int lane = SliceSamples::kLanesPerBlockRow * (y / kBlockSide);
    for (int column = 0; column < kBlockSide; ++column) {
      __m256i blueGreen[2], red[2];
      for (int half = 0; half < 2; ++half) {
        blueGreen[half] = _mm256_shuffle_epi8(columns[half][column], spreadBlueGreen);
        red[half] = _mm256_and_si256(_mm256_srli_epi32(columns[half][column], 16), lowByte);
      }
      const int position = (y % kBlockSide) * kBlockSide + column;
      V8 first[3], second[3];
      kernel::components(weights, V8{blueGreen[0]}, V8{red[0]}, first);
      kernel::components(weights, V8{blueGreen[1]}, V8{red[1]}, second);
      for (int p = 0; p < 3; ++p) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&samples->planes[p][position][lane]),
                            narrow(first[p].v, second[p].v));
      }
    }
  }
}

// The blocks of two lane rows (16 lanes each) in bitstream order: luma takes
// pairs from each row in turn, chroma single lanes.
void putInBlockOrder(const std::int16_t (*byLane)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out) {
  const __m256i zero = _mm256_setzero_si256();
  for (int position = 0; position < kCoefficients; ++position) {
    const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(byLane[position]));
    const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(byLane[position] + 16));
    const bool luma = order == BlockOrder::Luma;
    const __m256i low = luma ? _mm256_unpacklo_epi32(top, bottom) : _mm256_unpacklo_epi16(top, bottom);
    const __m256i high = luma ? _mm256_unpackhi_epi32(top, bottom) : _mm256_unpackhi_epi16(top, bottom);
    const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
    const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->levels[position]), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out->levels[position] + 16), second);
    const __m256i zeros = _mm256_permute4x64_epi64(
        _mm256_packs_epi16(_mm256_cmpeq_epi16(first, zero), _mm256_cmpeq_epi16(second, zero)), 0xD8);
    out->nonzero[position] = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(zeros));
  }
}

namespace {

// Sixteen lanes of 32-bit values as two vectors of eight: lanes 0-3 and 8-11
// in `low`, 4-7 and 12-15 in `high`, the order of AVX2's unpacking, which
// packing the two back undoes.
using Halves = kernel::Halves<V8>;
// The halves back in sixteen 16-bit lanes, in order.
__m256i packed(Halves x) { return _mm256_packs_epi32(x.low.v, x.high.v); }

// Sixteen 16-bit lanes, the transform's inputs.
struct V16 {
  __m256i v;
};
V16 operator+(V16 a, V16 b) { return {_mm256_add_epi16(a.v, b.v)}; }
V16 operator-(V16 a, V16 b) { return {_mm256_sub_epi16(a.v, b.v)}; }
// a * wa + b * wb, lane by lane, in one madd of the two interleaved.
Halves weighted(V16 a, int wa, V16 b, int wb) {
  const __m256i w = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(wb) << 16 | static_cast<std::uint16_t>(wa)));
  return {{_mm256_madd_epi16(_mm256_unpacklo_epi16(a.v, b.v), w)}, {_mm256_madd_epi16(_mm256_unpackhi_epi16(a.v, b.v), w)}};
}

void storeLevels(std::int16_t* to, __m256i levels) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), levels); }

// The AC quantiser in 16-bit lanes (arithmetic::kHalfReciprocals): packing
// the two halves back puts the lanes in order.
__m256i quantisedAcs(V8 low, V8 high, int position) {
  const __m256i x = _mm256_packs_epi32(low.v, high.v);
  const __m256i doubled = _mm256_slli_epi16(_mm256_abs_epi16(x), 1);
  const __m256i reciprocal = _mm256_set1_epi16(static_cast<short>(kHalfReciprocals.of[position]));
  return _mm256_sign_epi16(_mm256_srli_epi16(_mm256_mulhi_epu16(doubled, reciprocal), kHalfReciprocalShift), x);
}

}  // namespace

// Sixteen blocks at a time, both passes in 16-bit pairs (the row pass's
// outputs packed back to 16 bits), the AC quantiser in 16-bit lanes.
void transformAndQuantise(const std::int16_t (*samples)[kMostBlocksPerSlice], std::int16_t (*levels)[kMostBlocksPerSlice]) {
  for (int first = 0; first < kMostBlocksPerSlice; first += 16) {
    V16 rows[kCoefficients];
    for (int row = 0; row < kBlockSide; ++row) {
      V16 x[kBlockSide];
      for (int c = 0; c < kBlockSide; ++c) {
        x[c] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples[row * kBlockSide + c] + first))};
      }
      Halves out[kBlockSide];
      kernel::dct8InPairs<RowPass>(x, 1, out);
      for (int c = 0; c < kBlockSide; ++c) rows[row * kBlockSide + c] = {packed(out[c])};
    }
    for (int column = 0; column < kBlockSide; ++column) {
      Halves out[kBlockSide];
      kernel::dct8InPairs<ColumnPass>(rows + column, kBlockSide, out);
      for (int row = 0; row < kBlockSide; ++row) {
        const int position = row * kBlockSide + column;
        const __m256i quantised = position == 0 ? packed({quantiseDcLanes(out[0].low), quantiseDcLanes(out[0].high)})
                                                : quantisedAcs(out[row].low, out[row].high, position);
        storeLevels(levels[position] + first, quantised);
      }
    }
  }
}

namespace {

// Sixteen 16-bit lanes moved up by one, `first` coming into lane 0.
__m256i lanesUpOne(__m256i v, int first) {
  const __m256i moved = _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 14);
  return _mm256_insert_epi16(moved, static_cast<short>(first), 0);
}

// Each lane's maximum with those below it in its half of the register.
__m256i maximumSoFarInHalves(__m256i v) {
  v = _mm256_max_epi16(v, _mm256_slli_si256(v, 2));
  v = _mm256_max_epi16(v, _mm256_slli_si256(v, 4));
  return _mm256_max_epi16(v, _mm256_slli_si256(v, 8));
}

// The place of the last set lane of a 16-bit lane mask (two bits a lane),
// or `none` for no lane set.
int lastPlace(unsigned laneMask, int first, int none) {
  return laneMask == 0 ? none : first + (31 - __builtin_clz(laneMask)) / 2;
}

// Sixteen samples' codes, two to an entry (at most 51 bits: a sample after
// 16 repeats or more follows one that repeats).
struct Pairs {
  alignas(32) std::uint64_t bits[8];
  alignas(32) std::uint32_t length[8];
};

// Each code its prefix's bits before its change's, paired in 64-bit lanes,
// the even sample's code before the odd one's. The 16-bit values become
// 32-bit ones within each half of the register: samples 0-3 and 8-11 in one
// vector, 4-7 and 12-15 in the other.
void codePairs(__m256i prefix, __m256i prefixLength, __m256i change, __m256i changeLength, Pairs* out) {
  const __m256i zero = _mm256_setzero_si256(), low32 = _mm256_set1_epi64x(0xFFFFFFFF);
  const __m256i sampleLength = _mm256_add_epi16(prefixLength, changeLength);
  const auto pairs = [&](auto unpack) {
    const __m256i code = _mm256_or_si256(_mm256_sllv_epi32(unpack(prefix, zero), unpack(changeLength, zero)),
                                         unpack(change, zero));
    const __m256i oddLength = _mm256_srli_epi64(unpack(sampleLength, zero), 32);
    return _mm256_or_si256(_mm256_sllv_epi64(_mm256_and_si256(code, low32), oddLength), _mm256_srli_epi64(code, 32));
  };
  const __m256i first = pairs([](__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); });
  const __m256i second = pairs([](__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); });
  _mm256_store_si256(reinterpret_cast<__m256i*>(out->bits), _mm256_permute2x128_si256(first, second, 0x20));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out->bits + 4), _mm256_permute2x128_si256(first, second, 0x31));
  _mm256_store_si256(reinterpret_cast<__m256i*>(out->length), _mm256_madd_epi16(sampleLength, _mm256_set1_epi16(1)));
}

void putPairs(const Pairs& pairs, BitWriter& writer) {
  for (int pair = 0; pair < 8; ++pair) writer.putOrNothing(pairs.bits[pair], static_cast<int>(pairs.length[pair]));
}

}  // namespace

// Sixteen samples at a time: the changes; the runs before them from where
// the last change before each was, a running maximum of the changed
// samples' places in each half of the register, and the last change before
// each half, found from the mask of changes; each code in two 16-bit parts,
// then paired in 64-bit lanes and put while the next sixteen are coded. A
// 17-bit change's leading 1 goes with its prefix, the run, so that the rest
// fits 16 bits. Places are offset to be more than 0, the place of none.
int putAlphaRow(const std::uint16_t* row, int before, int run, int width, BitWriter* bits) {
  BitWriter writer = *bits;  // in registers, not in memory that the stores might alias
  Pairs pairs[2];
  constexpr int kPlaceOffset = 2049;  // more than a slice's samples
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi16(1), all = _mm256_set1_epi16(-1);
  const __m256i places = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  int carry = kPlaceOffset - 1 - run;  // where the last change was
  for (int x = 0; x < width; x += 16) {
    const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i previous =
        x == 0 ? lanesUpOne(samples, before) : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x - 1));
    const __m256i difference = _mm256_sub_epi16(samples, previous);
    const __m256i changed = _mm256_xor_si256(_mm256_cmpeq_epi16(difference, zero), all);
    // Near: within 64 either way (and not 0, which `changed` leaves out).
    const __m256i shifted = _mm256_add_epi16(difference, _mm256_set1_epi16(alpha::kNearChange));
    const __m256i near =
        _mm256_cmpeq_epi16(_mm256_min_epu16(shifted, _mm256_set1_epi16(2 * alpha::kNearChange)), shifted);
    const __m256i far = _mm256_xor_si256(near, all), farOne = _mm256_and_si256(far, one);
    const __m256i nearBits = _mm256_or_si256(
        _mm256_slli_epi16(_mm256_sub_epi16(_mm256_abs_epi16(difference), one), 1), _mm256_srli_epi16(difference, 15));
    const __m256i change = _mm256_and_si256(changed, _mm256_blendv_epi8(difference, nearBits, near));
    const __m256i changeLength =
        _mm256_and_si256(changed, _mm256_blendv_epi8(_mm256_set1_epi16(16), _mm256_set1_epi16(8), near));

    const int first = x + kPlaceOffset;
    const __m256i here = _mm256_add_epi16(places, _mm256_set1_epi16(static_cast<short>(first)));
    const unsigned changes = static_cast<unsigned>(_mm256_movemask_epi8(changed));
    const int beforeSecondHalf = lastPlace(changes & 0xFFFF, first, carry);
    const __m256i carries = _mm256_inserti128_si256(_mm256_set1_epi16(static_cast<short>(carry)),
                                                    _mm_set1_epi16(static_cast<short>(beforeSecondHalf)), 1);
    const __m256i lastBefore =
        _mm256_max_epi16(_mm256_slli_si256(maximumSoFarInHalves(_mm256_and_si256(changed, here)), 2), carries);
    carry = lastPlace(changes, first, beforeSecondHalf);
    const __m256i repeats = _mm256_sub_epi16(_mm256_sub_epi16(here, one), lastBefore);
    const __m256i few = _mm256_cmpgt_epi16(_mm256_set1_epi16(16), repeats);
    const __m256i runLength = _mm256_blendv_epi8(_mm256_blendv_epi8(_mm256_set1_epi16(16), _mm256_set1_epi16(5), few),
                                                 one, _mm256_cmpeq_epi16(repeats, zero));
    const __m256i runBits = _mm256_max_epu16(repeats, one);
    // A far change's leading 1 after the run's bits: shifted up by one, and 1.
    const __m256i prefix = _mm256_and_si256(
        changed, _mm256_or_si256(_mm256_add_epi16(runBits, _mm256_and_si256(runBits, far)), farOne));
    const __m256i prefixLength = _mm256_and_si256(changed, _mm256_add_epi16(runLength, farOne));
    codePairs(prefix, prefixLength, change, changeLength, &pairs[x / 16 % 2]);
    // The sixteen before these: their codes have reached memory by now,
    // where loads just after the vector stores would wait for them. Their
    // puts keep the integer units busy while the vector units work.
    if (x > 0) putPairs(pairs[(x / 16 + 1) % 2], writer);
  }
  putPairs(pairs[(width / 16 - 1) % 2], writer);
  *bits = writer;
  return width + kPlaceOffset - 1 - carry;
}

}  // namespace media::prores::avx2
