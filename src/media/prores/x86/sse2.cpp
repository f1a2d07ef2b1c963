// The kernels on SSE2, which every x86-64 machine has: four 32-bit lanes at a
// time, with what later units do in one instruction done in a few.

#include <emmintrin.h>

#include "media/prores/kernels/kernel_template.h"
#include "media/prores/x86/kernels_x86.h"

namespace media::prores::sse2 {

namespace {

using namespace arithmetic;

// a * b, lane by lane, keeping the low 32 bits.
__m128i multiply(__m128i a, __m128i b) {
  // SSE2 multiplies only lanes 0 and 2, into 64-bit products, so lanes 1 and 3 are shifted down
  // for a second multiply. The low 32 bits are the same for signed and unsigned factors, so
  // negative values come out right. Shuffle 0x08 gathers each pair of low halves, and the unpack
  // restores lane order.
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

// x with the sign of `sign` (0 or -1 in each lane).
__m128i withSign(__m128i x, __m128i sign) { return _mm_sub_epi32(_mm_xor_si128(x, sign), sign); }

// The vector type that the shared kernel templates are instantiated with: samples are 16-bit in
// memory and 32-bit signed in the lanes.
struct V4 {
  static constexpr int kLanes = 4;
  __m128i v;

  static V4 splat(int x) { return {_mm_set1_epi32(x)}; }
  static V4 load(const std::int16_t* from) {
    const __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from));
    // Pairing each value with itself puts it in the top half of its lane, and the arithmetic shift
    // then extends the sign: 0xFFFE becomes 0xFFFEFFFE, then -2.
    return {_mm_srai_epi32(_mm_unpacklo_epi16(four, four), 16)};
  }
  static void store(std::int16_t* to, V4 x) {
    // The pack saturates, so 40000 is stored as 32767 rather than wrapping; just the low four
    // results, 8 bytes, are written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packs_epi32(x.v, x.v));
  }
};
V4 operator+(V4 a, V4 b) { return {_mm_add_epi32(a.v, b.v)}; }
V4 operator-(V4 a, V4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
V4 operator&(V4 a, V4 b) { return {_mm_and_si128(a.v, b.v)}; }
V4 operator*(V4 a, int weight) { return {multiply(a.v, _mm_set1_epi32(weight))}; }
V4 shiftRightArithmetic(V4 x, int n) { return {_mm_srai_epi32(x.v, n)}; }
V4 shiftRightLogical(V4 x, int n) { return {_mm_srli_epi32(x.v, n)}; }
// The shift by 31 gives -1 for negative lanes and 0 for others: -5 xor -1 is 4, and 4 minus -1 is
// 5.
V4 magnitude(V4 x) { return {withSign(x.v, _mm_srai_epi32(x.v, 31))}; }
V4 withSignOf(V4 m, V4 x) { return {withSign(m.v, _mm_srai_epi32(x.v, 31))}; }
// Here each lane counts as two signed 16-bit halves: the result is low times low plus high times
// high.
V4 multiplyPairsAndAdd(V4 a, V4 b) { return {_mm_madd_epi16(a.v, b.v)}; }
using Weights4 = kernel::ColourWeights<V4>;

// Lane c of r[k] moves to lane k of r[c], in place.
void transpose4(__m128i r[4]) {
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t2);
  r[1] = _mm_unpackhi_epi64(t0, t2);
  r[2] = _mm_unpacklo_epi64(t1, t3);
  r[3] = _mm_unpackhi_epi64(t1, t3);
}

// Eight values of 0 to 65535 in 32-bit lanes as 16-bit ones: SSE2 packs
// with signed saturation only, so around the middle.
__m128i narrowUnsigned(__m128i low, __m128i high) {
  // 65535 becomes 32767 and 0 becomes -32768, so nothing saturates; flipping the top bit undoes
  // the offset. Packed directly, 40000 would be cut to 32767.
  const __m128i middle = _mm_set1_epi32(32768);
  return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(low, middle), _mm_sub_epi32(high, middle)),
                       _mm_set1_epi16(-32768));
}

// wideAlpha, lane by lane: a << 8, with min(a, 127) below (the 16-bit minimum
// serves, as a < 256), or 255 for 255.
__m128i wideAlphas(__m128i a) {
  // With a = 200 the low byte is 127, giving 51327; with a = 255 it is 127 | 128 = 255, giving
  // 65535.
  const __m128i low = _mm_or_si128(_mm_min_epi16(a, _mm_set1_epi32(kLargestExactAlpha)),
                                   _mm_and_si128(_mm_cmpeq_epi32(a, _mm_set1_epi32(255)), _mm_set1_epi32(128)));
  return _mm_or_si128(_mm_slli_epi32(a, 8), low);
}

// One row of the slice, four blocks at a time: their pixels, four columns
// at a time, turned so that each lane holds one block.
void convertRow(const std::uint8_t* row, int y, const Weights4& weights, SliceSamples* samples) {
  const __m128i lowByte = _mm_set1_epi32(0xFF);
  const int firstLane = SliceSamples::kLanesPerBlockRow * (y / kBlockSide);
  for (int block = 0; block < SliceSamples::kLanesPerBlockRow; block += 4) {
    for (int half = 0; half < 2; ++half) {
      __m128i pixels[4];
      for (int k = 0; k < 4; ++k) {
        // A block is eight 4-byte pixels wide, hence 32 bytes; `half` picks its left or right four
        // columns.
        pixels[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32 * (block + k) + 16 * half));
      }
      transpose4(pixels);
      for (int c = 0; c < 4; ++c) {
        const __m128i blue = _mm_and_si128(pixels[c], lowByte);
        const __m128i green = _mm_and_si128(_mm_srli_epi32(pixels[c], 8), lowByte);
        // Blue and green share a lane as 16-bit halves, the layout multiplyPairsAndAdd weighs in
        // one step.
        const __m128i blueGreen = _mm_or_si128(blue, _mm_slli_epi32(green, 16));
        const __m128i red = _mm_and_si128(_mm_srli_epi32(pixels[c], 16), lowByte);
        // The place within the block, row by row: y = 10, half = 1, c = 2 gives 2 * 8 + 6 = 22.
        const int position = (y % kBlockSide) * kBlockSide + 4 * half + c;
        V4 values[3];
        kernel::components(weights, V4{blueGreen}, V4{red}, values);
        for (int p = 0; p < 3; ++p) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(&samples->planes[p][position][firstLane + block]),
                           _mm_packs_epi32(values[p].v, values[p].v));
        }
      }
    }
  }
  // Alpha stays in picture order, by row and column, unlike the colour planes. The logical shift
  // leaves just the top byte of each pixel, 0 to 255, as wideAlphas needs.
  for (int x = 0; x < SliceSamples::kColumns; x += 8) {
    const __m128i first = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x)), 24);
    const __m128i second = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x + 16)), 24);
    const __m128i alphas = narrowUnsigned(wideAlphas(first), wideAlphas(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&samples->alpha[y][x]), alphas);
  }
}

}  // namespace

// Every row is read at its full slice width, so the source must have kRows rows of kColumns
// readable pixels, even at a picture's edge.
void convert(const std::uint8_t* bgra, std::ptrdiff_t stride, const std::uint8_t* /*ahead*/, SliceSamples* samples) {
  const Weights4 weights;
  for (int y = 0; y < SliceSamples::kRows; ++y) convertRow(bgra + y * stride, y, weights, samples);
}

// Lanes 0 to 15 hold the upper row of blocks and 16 to 31 the lower. Luma interleaves them in
// pairs (0, 1, 16, 17, 2, 3, ...), the other order singly (0, 16, 1, 17, ...).
void putInBlockOrder(const std::int16_t (*byLane)[kMostBlocksPerSlice], BlockOrder order, QuantisedPlane* out) {
  const __m128i zero = _mm_setzero_si128();
  for (int position = 0; position < kCoefficients; ++position) {
    std::uint32_t zeros = 0;
    for (int eighth = 0; eighth < 2; ++eighth) {
      const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(byLane[position] + 8 * eighth));
      const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(byLane[position] + 16 + 8 * eighth));
      const bool luma = order == BlockOrder::Luma;
      const __m128i first = luma ? _mm_unpacklo_epi32(top, bottom) : _mm_unpacklo_epi16(top, bottom);
      const __m128i second = luma ? _mm_unpackhi_epi32(top, bottom) : _mm_unpackhi_epi16(top, bottom);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out->levels[position] + 16 * eighth), first);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out->levels[position] + 16 * eighth + 8), second);
      // A zero level compares to all ones, which the signed pack keeps as 0xFF, so movemask yields
      // one bit per level; the second pass fills bits 16 to 31.
      const __m128i flags = _mm_packs_epi16(_mm_cmpeq_epi16(first, zero), _mm_cmpeq_epi16(second, zero));
      zeros |= static_cast<std::uint32_t>(_mm_movemask_epi8(flags)) << (16 * eighth);
    }
    // Bit b is set exactly when levels[position][b] is not zero, in the new block order.
    out->nonzero[position] = ~zeros;
  }
}

void transformAndQuantise(const std::int16_t (*samples)[kMostBlocksPerSlice], std::int16_t (*levels)[kMostBlocksPerSlice]) {
  kernel::transformAndQuantiseLanes<V4>(samples, levels);
}

}  // namespace media::prores::sse2
