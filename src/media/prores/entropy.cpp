#include "media/prores/entropy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/prores/kernels/alpha_codes.h"

namespace media::prores {

namespace {

// Small values as Rice codes, large ones as exponential Golomb codes; every
// value that a slice can hold fits 32 bits.
constexpr Codeword codewordOf(Codebook book, unsigned value) {
  const unsigned switchValue = static_cast<unsigned>(book.switchBits) << book.rice;
  if (value < switchValue) {
    const int zeros = static_cast<int>(value >> book.rice);
    return {(1u << book.rice) | (value & ((1u << book.rice) - 1)), zeros + 1 + book.rice};
  }
  const unsigned shifted = value - switchValue + (1u << book.golomb);
  const int exponent = 31 - __builtin_clz(shifted);
  return {shifted, 2 * exponent - book.golomb + book.switchBits + 1};
}

void put(BitWriter& bits, Codeword code) { bits.put(code.bits, code.length); }
void putCodeword(BitWriter& bits, Codebook book, unsigned value) { put(bits, codewordOf(book, value)); }

// The codewords of the runs and levels that nearly every coefficient has, for
// every codebook, as the codeword's bits above 5 and its length below. A
// level's entry holds its sign as its last bit. At the finest quantiser a
// detailed picture has some 3 % of its levels above 256 and a soft one 1.5 %
// of its runs above 64: the slow way for those cost 6 % of a detailed frame.
constexpr int kTabledRuns = 256;
constexpr int kTabledLevel = 2048;  // magnitudes up to this
// One array each, book after book, so that the book of an entry is its
// distance from the first.
constexpr std::size_t kLevelsInBook = 2 * kTabledLevel + 1;  // by level + kTabledLevel
struct AcEntries {
  std::uint32_t run[kAcCodebooks.size() * kTabledRuns];
  std::uint32_t level[kAcCodebooks.size() * kLevelsInBook];
};
constexpr std::uint32_t entry(Codeword code) { return code.bits << 5 | static_cast<std::uint32_t>(code.length); }
constexpr std::size_t runBookAfter(unsigned run) { return kRunCodebook[run < 15 ? run : 15]; }
constexpr std::size_t levelBookAfter(unsigned magnitude) { return kLevelCodebook[magnitude < 9 ? magnitude : 9]; }
constexpr AcEntries tableAcEntries() {
  AcEntries table{};
  for (std::size_t book = 0; book < kAcCodebooks.size(); ++book) {
    for (unsigned run = 0; run < kTabledRuns; ++run) {
      table.run[book * kTabledRuns + run] = entry(codewordOf(kAcCodebooks[book], run));
    }
    for (int level = -kTabledLevel; level <= kTabledLevel; ++level) {
      const unsigned magnitude = static_cast<unsigned>(level < 0 ? -level : level);
      if (magnitude == 0) continue;
      const Codeword code = codewordOf(kAcCodebooks[book], magnitude - 1);
      const std::size_t at = book * kLevelsInBook + static_cast<std::size_t>(level + kTabledLevel);
      table.level[at] = entry({code.bits << 1 | (level < 0), code.length + 1});
    }
  }
  return table;
}
constexpr AcEntries kAcEntries = tableAcEntries();
// The longest tabled codeword of the books that follow a run or a level.
template <std::size_t books>
constexpr std::uint32_t longestOf(const std::uint32_t* entries, std::size_t inBook,
                                  const std::array<std::uint8_t, books>& booksUsed) {
  std::uint32_t longest = 0;
  for (const std::uint8_t book : booksUsed) {
    for (std::size_t i = 0; i < inBook; ++i) longest = std::max(longest, entries[book * inBook + i] & 31);
  }
  return longest;
}
constexpr std::uint32_t kLongestRun = longestOf(kAcEntries.run, kTabledRuns, kRunCodebook);
constexpr std::uint32_t kLongestLevel = longestOf(kAcEntries.level, kLevelsInBook, kLevelCodebook);
static_assert(kLongestRun <= 27 && kLongestLevel <= 27, "an entry holds a codeword of 27 bits at most");
static_assert(kLongestRun + kLongestLevel <= 56, "a tabled run and level are put as one code");

// A codebook's entries, runs from 0 and levels from their middle, so that
// an entry is one load from where the last coefficient left the coder.
using RunEntries = const std::uint32_t*;
using LevelEntries = const std::uint32_t*;
constexpr RunEntries runEntries(std::size_t book) { return kAcEntries.run + book * kTabledRuns; }
constexpr LevelEntries levelEntries(std::size_t book) { return kAcEntries.level + book * kLevelsInBook + kTabledLevel; }
std::size_t runBookOf(RunEntries runs) { return static_cast<std::size_t>(runs - kAcEntries.run) / kTabledRuns; }
std::size_t levelBookOf(LevelEntries levels) {
  return static_cast<std::size_t>(levels - kTabledLevel - kAcEntries.level) / kLevelsInBook;
}
// The entries of the next coefficient's books after each tabled run, and
// after each tabled level: found from the run and the level themselves, no
// coefficient waits for the last one's entry.
struct NextEntries {
  RunEntries afterRun[kTabledRuns];
  LevelEntries afterLevel[kLevelsInBook];
};
constexpr NextEntries tableNextEntries() {
  NextEntries next{};
  for (unsigned run = 0; run < kTabledRuns; ++run) next.afterRun[run] = runEntries(runBookAfter(run));
  for (int level = -kTabledLevel; level <= kTabledLevel; ++level) {
    next.afterLevel[level + kTabledLevel] =
        levelEntries(levelBookAfter(static_cast<unsigned>(level < 0 ? -level : level)));
  }
  return next;
}
constexpr NextEntries kNextEntries = tableNextEntries();

// 0, -1, 1, -2, 2 ... as 0, 1, 2, 3, 4 ...
unsigned interleaveSign(int x) { return (static_cast<unsigned>(x) << 1) ^ static_cast<unsigned>(x >> 31); }

// Each DC is sent as its difference from the last, with that difference's
// sign flipped when the last one was negative.
void encodeDcs(const QuantisedPlane& plane, int blocks, BitWriter& bits) {
  const std::int16_t* dcs = plane.levels[0];
  putCodeword(bits, kFirstDcCodebook, interleaveSign(dcs[0]));
  int lastNegative = 0;  // 0 or -1
  std::size_t book = kDcCodebooks.size() - 1;
  for (int b = 1; b < blocks; ++b) {
    const int difference = dcs[b] - dcs[b - 1];
    const unsigned code = interleaveSign((difference ^ lastNegative) - lastNegative);
    putCodeword(bits, kDcCodebooks[book], code);
    book = std::min<std::size_t>((code + (code & 1)) >> 1, kDcCodebooks.size() - 1);
    lastNegative = difference < 0 ? -1 : 0;
  }
}

// The codewords of a run and level of any size, the slow way; out of the
// coefficients' loop, and writing nothing, so that the loop's values and
// the writer stay in registers.
struct RunAndLevel {
  Codeword run, level;
};
[[gnu::noinline]] RunAndLevel codewordsOf(std::size_t runBook, std::size_t levelBook, int run, int level) {
  const Codeword levelCode = codewordOf(kAcCodebooks[levelBook], static_cast<unsigned>(std::abs(level)) - 1);
  return {codewordOf(kAcCodebooks[runBook], static_cast<unsigned>(run)),
          {(levelCode.bits << 1) | (level < 0), levelCode.length + 1}};
}

// A run is the distance between two nonzero coefficients in the order they
// are sent: by scan position, then by block.
void encodeAcs(const QuantisedPlane& plane, int blocks, BitWriter& bits) {
  const std::uint32_t inSlice = blocks == 32 ? ~0u : (1u << blocks) - 1;
  RunEntries runs = runEntries(runBookAfter(kFirstRun));
  LevelEntries levels = levelEntries(levelBookAfter(kFirstLevel));
  // Where a coefficient sent next has no run before it, counted from this
  // position's first block.
  std::ptrdiff_t next = 0;
  for (int i = 1; i < kCoefficients; ++i, next -= blocks) {
    const int position = kProgressiveScan[static_cast<std::size_t>(i)];
    const std::int16_t* atPosition = plane.levels[position];
    for (std::uint32_t left = plane.nonzero[position] & inSlice; left != 0; left &= left - 1) {
      const std::ptrdiff_t b = __builtin_ctz(left);
      const std::ptrdiff_t run = b - next;
      next = b + 1;
      const std::ptrdiff_t level = atPosition[b];
      if (run < kTabledRuns && static_cast<std::size_t>(level + kTabledLevel) <= 2 * kTabledLevel) {
        const std::uint32_t runEntry = runs[run], levelEntry = levels[level];
        const int levelLength = static_cast<int>(levelEntry & 31);
        bits.put(std::uint64_t{runEntry >> 5} << levelLength | levelEntry >> 5,
                 static_cast<int>(runEntry & 31) + levelLength);
        runs = kNextEntries.afterRun[run];
        levels = kNextEntries.afterLevel[level + kTabledLevel];
      } else {
        const RunAndLevel codes = codewordsOf(runBookOf(runs), levelBookOf(levels), static_cast<int>(run),
                                              static_cast<int>(level));
        put(bits, codes.run);
        put(bits, codes.level);
        runs = runEntries(runBookAfter(static_cast<unsigned>(run)));
        levels = levelEntries(levelBookAfter(static_cast<unsigned>(std::abs(level))));
      }
    }
  }
}

// Whether the first `width` samples of a row are all `value`, four at a time.
bool repeats(const std::uint16_t* row, int width, int value) {
  const std::uint64_t four = static_cast<std::uint64_t>(value) * 0x0001000100010001ull;
  for (int x = 0; x < width; x += 4) {  // widths are multiples of 16
    std::uint64_t samples;
    std::memcpy(&samples, row + x, sizeof samples);
    if (samples != four) return false;
  }
  return true;
}

}  // namespace

// The writer is copied in and out so that it lives in registers, not in
// memory that every store of the output might alias.
void encodeCoefficients(const QuantisedPlane& plane, int blocks, BitWriter& bits) {
  BitWriter local = bits;
  encodeDcs(plane, blocks, local);
  encodeAcs(plane, blocks, local);
  bits = local;
}

void encodeAlpha(const SliceSamples& samples, int width, const Kernels& kernels, BitWriter& writer) {
  BitWriter bits = writer;
  put(bits, alpha::changeCode(samples.alpha[0][0], alpha::kBeforeFirst));
  int before = samples.alpha[0][0];
  int run = -1;  // the first sample is sent already
  for (const auto& row : samples.alpha) {
    // Most rows of most slices are one value throughout.
    if (repeats(row, width, before)) {
      run += width;
      continue;
    }
    run = kernels.putAlphaRow(row, before, run, width, &bits);
    before = row[width - 1];
  }
  // A last run of none too: a decoder that reads the syntax as written
  // would take the padding for it.
  put(bits, alpha::runCode(run));
  writer = bits;
}

}  // namespace media::prores
