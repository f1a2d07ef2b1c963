#pragma once

#include <array>
#include <cstdint>

// The constants of the ProRes bitstream that an encoder at the finest fixed
// quantiser needs: the progressive scan, the high-quality matrix, and the
// adaptive codebooks of the entropy coder.
namespace media::prores {

inline constexpr int kBlockSide = 8;
inline constexpr int kCoefficients = 64;
inline constexpr int kMacroblockSide = 16;
inline constexpr int kBlocksPerMacroblock = 4;  // of each plane, in 4:4:4
inline constexpr int kMostMacroblocksPerSlice = 8;
inline constexpr int kMostBlocksPerSlice = kBlocksPerMacroblock * kMostMacroblocksPerSlice;

// The frame's slices: each row of macroblocks from the left in slices of
// eight, the last ones halved as often as the row's end needs.
constexpr int macroblocksInSliceAt(int column, int macroblockColumns) {
  int macroblocks = kMostMacroblocksPerSlice;
  while (macroblockColumns - column < macroblocks) macroblocks /= 2;
  return macroblocks;
}
constexpr int slicesInRow(int macroblockColumns) {
  int slices = 0;
  for (int column = 0; column < macroblockColumns; column += macroblocksInSliceAt(column, macroblockColumns)) ++slices;
  return slices;
}

// Position in the block (row * 8 + column) of each coefficient in the order
// the bitstream sends them, for progressive frames.
inline constexpr std::array<std::uint8_t, kCoefficients> kProgressiveScan = {
    0,  1,  8,  9,  2,  3,  10, 11, 16, 17, 24, 25, 18, 19, 26, 27, 4,  5,  12, 20, 13, 6,
    7,  14, 21, 28, 29, 22, 15, 23, 30, 31, 32, 33, 40, 48, 41, 34, 35, 42, 49, 56, 57, 50,
    43, 36, 37, 44, 51, 58, 59, 52, 45, 38, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The high-quality weights, by position; the matrix of the 4444 profile for
// luma and chroma alike. At the finest quantiser they are the divisors.
inline constexpr std::array<std::uint8_t, kCoefficients> kHighQualityMatrix = {
    4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4, 4,
    4, 5, 5, 6, 4, 4, 4, 4, 5, 5, 6, 7, 4, 4, 4, 4, 5, 6, 7, 7};

inline constexpr int kFinestQuantiser = 1;

// A codeword's bits, the low `length` of `bits`.
struct Codeword {
  std::uint32_t bits;
  int length;
};

// A codeword family: Rice codes of `rice` bits below `switchBits` << rice,
// exponential Golomb codes of order `golomb` from there on.
struct Codebook {
  std::uint8_t rice;
  std::uint8_t golomb;
  std::uint8_t switchBits;
};

inline constexpr Codebook kFirstDcCodebook{5, 6, 1};
// For the next DC difference, chosen by the size of the last one.
inline constexpr std::array<Codebook, 4> kDcCodebooks = {{{0, 1, 1}, {1, 2, 1}, {2, 3, 2}, {3, 4, 1}}};
inline constexpr std::array<Codebook, 7> kAcCodebooks = {
    {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {0, 1, 2}, {1, 2, 2}, {0, 1, 3}, {0, 2, 3}}};
// The codebook of the next run, by the last run (15 and more alike), and of
// the next level, by the last level's magnitude (9 and more alike).
inline constexpr std::array<std::uint8_t, 16> kRunCodebook = {5, 5, 3, 3, 0, 4, 4, 4,
                                                               4, 1, 1, 1, 1, 1, 1, 2};
inline constexpr std::array<std::uint8_t, 10> kLevelCodebook = {0, 6, 3, 5, 0, 1, 1, 1, 1, 2};
// What the coder assumes before the first coefficient of a slice plane.
inline constexpr int kFirstRun = 4;
inline constexpr int kFirstLevel = 2;

}  // namespace media::prores
