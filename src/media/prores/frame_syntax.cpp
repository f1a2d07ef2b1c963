#include "media/prores/frame_syntax.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace media::prores {

namespace {

// A fault and the byte of the packet it lies in; thrown inside the reader
// only, and only once a frame has one, so that each rule reads as one line.
struct Fault {
  std::size_t byte;
  std::string what;
};

// Out of the way of the codes that follow the syntax.
[[noreturn]] __attribute__((noinline, cold)) void fault(std::size_t byte, std::string what) {
  throw Fault{byte, std::move(what)};
}

// The fault's words are made only when it is one.
template <typename Words>
void require(bool holds, std::size_t byte, const Words& what) {
  if (holds) [[likely]] return;
  if constexpr (std::is_invocable_v<Words>) {
    fault(byte, what());
  } else {
    fault(byte, what);
  }
}

// The bits of one plane, most significant first, between two bytes of the
// packet; a read past the plane's end is a fault. Read through a window of
// the next bits, so that a code costs a few instructions rather than one
// step a bit, and against the place of the plane's last one bit, found once,
// so that asking whether only zeros are left costs one comparison.
class PlaneBits {
 public:
  PlaneBits(std::string_view packet, std::size_t begin, std::size_t end, const char* plane)
      : packet_(reinterpret_cast<const unsigned char*>(packet.data())),
        packetBytes_(packet.size()),
        bit_(begin * 8),
        end_(end * 8),
        onesEnd_(afterLastOne(begin, end)),
        plane_(plane) {}

  std::size_t byte() const { return bit_ / 8; }
  std::size_t left() const { return end_ - bit_; }

  __attribute__((always_inline)) unsigned take(int count) {
    require(left() >= static_cast<std::size_t>(count), byte(), [&] { return in("ends inside a code"); });
    if (count == 0) return 0;
    const unsigned value = static_cast<unsigned>(peek() >> (64 - count));
    bit_ += static_cast<std::size_t>(count);
    return value;
  }
  // The zeros before the next one bit, at most `most` of them, that bit,
  // and then `bits(zeros)` bits more, all taken: the zeros and the value of
  // the bits after.
  template <typename BitsAfter>
  __attribute__((always_inline)) std::pair<int, unsigned> takeCode(int most, const BitsAfter& bits) {
    const std::uint64_t window = peek();
    const int zeros = std::min(std::countl_zero(window), most + 1);
    if (zeros > most && left() > static_cast<std::size_t>(most)) {
      bit_ += static_cast<std::size_t>(most + 1);
      fault(byte(), in("has a codeword of more than " + std::to_string(most) + " zeros"));
    }
    if (static_cast<std::size_t>(zeros) >= left()) {
      bit_ = end_;
      fault(byte(), in("ends inside a code"));
    }
    bit_ += static_cast<std::size_t>(zeros) + 1;
    const int after = bits(zeros);
    require(left() >= static_cast<std::size_t>(after), byte(), [&] { return in("ends inside a code"); });
    const unsigned value = after == 0 ? 0 : static_cast<unsigned>(window << (zeros + 1) >> (64 - after));
    bit_ += static_cast<std::size_t>(after);
    return {zeros, value};
  }
  // Whether every bit left is a zero (none left included).
  bool restIsZero() const { return bit_ >= onesEnd_; }
  // For a caller that has made sure the plane holds what it reads: the
  // next bits as peek gives them, the same `ahead` bits on, and a skip.
  std::uint64_t window() const { return peek(); }
  std::size_t byteAhead(int ahead) const { return (bit_ + static_cast<std::size_t>(ahead)) / 8; }
  bool restIsZeroAhead(int ahead) const { return bit_ + static_cast<std::size_t>(ahead) >= onesEnd_; }
  void skip(int count) { bit_ += static_cast<std::size_t>(count); }
  // What is left after the plane's last code: up to seven zeros to the byte.
  void expectPadding() const {
    require(left() < 8, byte(),
            [&] { return in("has " + std::to_string(left()) + " bits of padding, more than seven"); });
    require(restIsZero(), byte(), [&] { return in("has a one bit in its padding"); });
  }
  // The words of a fault of this plane.
  std::string in(const std::string& what) const { return std::string("the ") + plane_ + " " + what; }

 private:
  // The next 57 bits of the packet at least, from the top, zeros past its
  // end; those past the plane's end are for the callers to refuse.
  std::uint64_t peek() const {
    const std::size_t at = bit_ / 8;
    std::uint64_t window = 0;
    if (at + 8 <= packetBytes_) [[likely]] {
      std::memcpy(&window, packet_ + at, 8);
      if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap64(window);
    } else {
      for (std::size_t i = 0; at + i < packetBytes_; ++i) window |= std::uint64_t{packet_[at + i]} << (56 - 8 * i);
    }
    return window << (bit_ % 8);
  }
  std::size_t afterLastOne(std::size_t begin, std::size_t end) const {
    while (end > begin && packet_[end - 1] == 0) --end;
    if (end == begin) return begin * 8;
    return end * 8 - static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(packet_[end - 1])));
  }

  const unsigned char* const packet_;
  const std::size_t packetBytes_;
  std::size_t bit_;
  const std::size_t end_;
  const std::size_t onesEnd_;
  const char* const plane_;
};

// An adaptive codeword family: values whose prefix has up to `riceZeros`
// zeros are Rice codes of order `rice`; longer prefixes begin exponential
// Golomb codes of order `golomb`, counted on from the last Rice value.
struct Codebook {
  int rice;
  int golomb;
  int riceZeros;
};

constexpr int kMostCodewordZeros = 24;

inline __attribute__((always_inline)) unsigned codeword(PlaneBits& bits, Codebook book) {
  // Past the Rice prefixes, the 1 just taken is the top bit of the Golomb
  // number, whose low bits follow.
  const auto [zeros, after] = bits.takeCode(kMostCodewordZeros, [&](int z) {
    return z <= book.riceZeros ? book.rice : z - book.riceZeros - 1 + book.golomb;
  });
  if (zeros <= book.riceZeros) return static_cast<unsigned>(zeros) << book.rice | after;
  const int lowBits = zeros - book.riceZeros - 1 + book.golomb;
  const unsigned number = 1u << lowBits | after;
  return number - (1u << book.golomb) + (static_cast<unsigned>(book.riceZeros + 1) << book.rice);
}

constexpr Codebook kFirstDc{5, 6, 0};
// The next DC's book by the size of the last DC code, 6 and more alike.
constexpr Codebook kDcAfter[7] = {{0, 1, 0}, {1, 2, 0}, {1, 2, 0}, {2, 3, 1}, {2, 3, 1}, {3, 4, 0}, {3, 4, 0}};
// The next run's book by the last run (15 and more alike), the next level's
// by the last level's magnitude (9 and more alike).
constexpr Codebook kRunAfter[16] = {{0, 1, 2}, {0, 1, 2}, {0, 1, 1}, {0, 1, 1}, {0, 1, 0}, {1, 2, 1},
                                    {1, 2, 1}, {1, 2, 1}, {1, 2, 1}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0},
                                    {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {2, 3, 0}};
constexpr Codebook kLevelAfter[10] = {{0, 1, 0}, {0, 2, 2}, {0, 1, 1}, {0, 1, 2}, {0, 1, 0},
                                      {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {2, 3, 0}};

// One colour plane of a slice: its blocks' DCs, then runs and levels by scan
// position and block, to the end of the plane's bytes.
void readCoefficients(PlaneBits& bits, int blocks) {
  codeword(bits, kFirstDc);
  unsigned code = 5;  // the first difference takes the book of a large one
  for (int b = 1; b < blocks; ++b) code = codeword(bits, kDcAfter[std::min(code, 6u)]);
  const unsigned positions = 64u * static_cast<unsigned>(blocks);
  unsigned run = 4, magnitude = 2;
  for (unsigned at = static_cast<unsigned>(blocks) - 1;;) {
    if (bits.restIsZero()) break;
    const std::size_t byte = bits.byte();
    run = codeword(bits, kRunAfter[std::min(run, 15u)]);
    at += run + 1;
    require(at < positions, byte, [&] { return bits.in("has a run past its last coefficient"); });
    magnitude = codeword(bits, kLevelAfter[std::min(magnitude, 9u)]) + 1;
    bits.take(1);  // the level's sign
  }
  bits.expectPadding();
}

// Where a slice's alpha values go: the picture's pixels it covers, or
// nowhere when they are not kept.
class AlphaOut {
 public:
  AlphaOut(std::vector<std::uint16_t>* picture, int width, int height, int x0, int y0, int columns)
      : picture_(picture), width_(width), height_(height), x0_(x0), y0_(y0), columns_(columns) {}
  // Samples `first` to `first` + `count` - 1 of the slice.
  void put(int first, int count, std::uint16_t value) const {
    if (!picture_) return;
    for (int sample = first; sample < first + count; ++sample) {
      const int x = x0_ + sample % columns_, y = y0_ + sample / columns_;
      if (x < width_ && y < height_) (*picture_)[static_cast<std::size_t>(y) * width_ + x] = value;
    }
  }

 private:
  std::vector<std::uint16_t>* picture_;
  int width_, height_, x0_, y0_, columns_;
};

// A slice's alpha: from the value before every slice, each difference then
// the run of repeats after it, until the slice's every sample has a value.
void readAlpha(PlaneBits& bits, int samples, int alphaBits, const AlphaOut& out) {
  const unsigned mask = (1u << alphaBits) - 1;
  const int smallBits = alphaBits == 16 ? 7 : 4;  // a magnitude less one and a sign
  const int longestCode = 1 + alphaBits + 1 + 4 + 11;
  const auto changed = [&](unsigned value, bool far, unsigned code) {
    if (far) return (value + code) & mask;
    const unsigned change = (code >> 1) + 1;
    return (value + (code & 1 ? mask + 1 - change : change)) & mask;
  };
  unsigned value = mask;
  for (int filled = 0; filled < samples;) {
    std::size_t runByte = 0;
    unsigned run = 0;
    if (bits.left() >= static_cast<std::size_t>(longestCode)) {
      // Every field from one window: the plane holds the longest code.
      const std::uint64_t window = bits.window();
      const bool far = window >> 63;
      const int codeBits = far ? alphaBits : smallBits;
      value = changed(value, far, static_cast<unsigned>(window << 1 >> (64 - codeBits)));
      int used = 1 + codeBits;
      runByte = bits.byteAhead(used);
      require(!bits.restIsZeroAhead(used), runByte,
              "an alpha difference without its run (that of a value that does not repeat is the single bit 1)");
      if ((window << used >> 63) == 0) {
        run = static_cast<unsigned>(window << (used + 1) >> 60);
        used += 4;
        if (run == 0) {
          run = static_cast<unsigned>(window << (used + 1) >> 53);
          used += 11;
        }
      }
      bits.skip(used + 1);
    } else {
      const bool far = bits.take(1);
      value = changed(value, far, bits.take(far ? alphaBits : smallBits));
      runByte = bits.byte();
      require(!bits.restIsZero(), runByte,
              "an alpha difference without its run (that of a value that does not repeat is the single bit 1)");
      if (bits.take(1) == 0) {
        run = bits.take(4);
        if (run == 0) run = bits.take(11);
      }
    }
    require(run < static_cast<unsigned>(samples - filled), runByte, [&] {
      return "an alpha run of " + std::to_string(run) + " repeats passes the slice's " + std::to_string(samples) +
             " values";
    });
    out.put(filled, static_cast<int>(run) + 1, static_cast<std::uint16_t>(value));
    filled += static_cast<int>(run) + 1;
  }
  bits.expectPadding();
}

unsigned byteAt(std::string_view packet, std::size_t at) {
  require(at < packet.size(), packet.size(), "the packet ends inside a header");
  return static_cast<unsigned char>(packet[at]);
}
unsigned be16(std::string_view packet, std::size_t at) { return byteAt(packet, at) << 8 | byteAt(packet, at + 1); }
unsigned be32(std::string_view packet, std::size_t at) { return be16(packet, at) << 16 | be16(packet, at + 2); }

struct FrameHeader {
  int width, height;
  bool fullChroma;
  int alphaBits;  // 0 without alpha
  std::size_t pictureStart;
};

// The fields in the order they stand, so that the fault named is the first.
FrameHeader readFrameHeader(std::string_view packet) {
  require(be32(packet, 0) == packet.size(), 0, [&] {
    return "the frame's size is " + std::to_string(be32(packet, 0)) + " where the packet has " +
           std::to_string(packet.size()) + " bytes";
  });
  require(be32(packet, 4) == 0x69637066, 4, "the frame's identifier is not icpf");
  const std::size_t header = 8;
  const unsigned matrices = byteAt(packet, header + 19);
  const std::size_t size = 20 + 64 * ((matrices >> 1 & 1) + (matrices & 1));
  require(be16(packet, header) == size, header, [&] {
    return "the frame header's size is " + std::to_string(be16(packet, header)) + " where its fields take " +
           std::to_string(size);
  });
  require(byteAt(packet, header + 2) == 0, header + 2, "the reserved byte before the version is not zero");
  const unsigned format = byteAt(packet, header + 12), alpha = byteAt(packet, header + 17);
  FrameHeader frame{};
  frame.fullChroma = format >> 6 == 3;
  frame.alphaBits = (alpha & 15) == 0 ? 0 : (alpha & 15) == 1 ? 8 : 16;
  const unsigned version = byteAt(packet, header + 3);
  require(version == 1 || (version == 0 && !frame.fullChroma && !frame.alphaBits), header + 3,
          [&] { return "the version is " + std::to_string(version) + ", where 4:4:4 and alpha need 1"; });
  frame.width = static_cast<int>(be16(packet, header + 8));
  frame.height = static_cast<int>(be16(packet, header + 10));
  require(frame.width > 0 && frame.height > 0, header + 8, "the frame has no pixels");
  require(format >> 6 == 2 || format >> 6 == 3, header + 12, "the chroma format is neither 4:2:2 nor 4:4:4");
  require((format & 0x33) == 0, header + 12, "the reserved bits beside the chroma format are not zero");
  require((format >> 2 & 3) == 0, header + 12, "the frame is interlaced, which this reader does not read");
  require(alpha >> 4 == 0, header + 17, "the reserved bits above the alpha channel's type are not zero");
  require(alpha <= 2, header + 17, [&] { return "the alpha channel's type is " + std::to_string(alpha); });
  require(byteAt(packet, header + 18) == 0 && (matrices & 0xFC) == 0, header + 18,
          "the reserved bits before the matrices' flags are not zero");
  frame.pictureStart = header + size;
  return frame;
}

// The slices of a row of macroblocks: of the picture's slice width from the
// left, the last ones halved as often as the row's end needs.
std::vector<int> sliceWidths(int macroblockColumns, int widest) {
  std::vector<int> widths;
  for (int column = 0; column < macroblockColumns;) {
    int macroblocks = widest;
    while (macroblockColumns - column < macroblocks) macroblocks /= 2;
    widths.push_back(macroblocks);
    column += macroblocks;
  }
  return widths;
}

struct Picture {
  std::size_t table;  // the sizes of the slices, then the slices
  std::vector<int> rowOfSlices;
  int slices;
};

Picture readPictureHeader(std::string_view packet, const FrameHeader& frame) {
  const std::size_t at = frame.pictureStart;
  require(byteAt(packet, at) == 8 << 3, at, "the picture header's size is not 8 bytes, or its reserved bits not zero");
  require(be32(packet, at + 1) == packet.size() - at, at + 1, "the picture's size is not what follows its start");
  const unsigned layout = byteAt(packet, at + 7);
  require((layout & 0xCF) == 0, at + 7, "the reserved bits beside the slice width are not zero");
  Picture picture{};
  picture.rowOfSlices = sliceWidths((frame.width + 15) / 16, 1 << (layout >> 4));
  const int rows = (frame.height + 15) / 16;
  picture.slices = rows * static_cast<int>(picture.rowOfSlices.size());
  require(be16(packet, at + 5) == static_cast<unsigned>(picture.slices), at + 5, [&] {
    return "the picture says " + std::to_string(be16(packet, at + 5)) + " slices where its size has " +
           std::to_string(picture.slices);
  });
  picture.table = at + 8;
  return picture;
}

// One slice at `at` of `size` bytes, its alpha to `alpha`.
void readSlice(std::string_view packet, const FrameHeader& frame, std::size_t at, std::size_t size, int macroblocks,
               const AlphaOut& alpha) {
  const std::size_t planes = frame.alphaBits ? 4 : 3;
  const std::size_t header = 2 + 2 * (planes - 1);
  require(byteAt(packet, at) == header << 3, at, [&] {
    return "the slice header's size is not " + std::to_string(header) + " bytes, or its reserved bits not zero";
  });
  const unsigned quantiser = byteAt(packet, at + 1);
  require(quantiser >= 1 && quantiser <= 224, at + 1,
          [&] { return "the quantiser index is " + std::to_string(quantiser); });
  std::size_t sizes[4] = {};
  std::size_t given = header;
  for (std::size_t p = 0; p + 1 < planes; ++p) given += sizes[p] = be16(packet, at + 2 + 2 * p);
  require(given <= size, at + 2,
          [&] { return "the slice's plane sizes add up to more than its " + std::to_string(size) + " bytes"; });
  sizes[planes - 1] = size - given;
  const char* names[4] = {"Y' plane", "Cb plane", "Cr plane", "alpha plane"};
  std::size_t begin = at + header;
  for (std::size_t p = 0; p < planes; ++p) {
    PlaneBits bits(packet, begin, begin + sizes[p], names[p]);
    if (p < 3) {
      readCoefficients(bits, macroblocks * (p == 0 || frame.fullChroma ? 4 : 2));
    } else {
      readAlpha(bits, 16 * 16 * macroblocks, frame.alphaBits, alpha);
    }
    begin += sizes[p];
  }
}

}  // namespace

SyntaxReading readAsWritten(std::string_view packet, int frameNumber, AlphaValues alpha) {
  SyntaxReading reading;
  int slice = -1;
  try {
    const FrameHeader frame = readFrameHeader(packet);
    const Picture picture = readPictureHeader(packet, frame);
    reading.width = frame.width;
    reading.height = frame.height;
    reading.slices = picture.slices;
    std::vector<std::uint16_t>* picturesAlpha = alpha == AlphaValues::Kept ? &reading.alpha : nullptr;
    if (picturesAlpha) picturesAlpha->resize(static_cast<std::size_t>(frame.width) * frame.height);
    std::size_t at = picture.table + 2 * static_cast<std::size_t>(picture.slices);
    slice = 0;
    for (int y = 0; y < frame.height; y += 16) {
      for (int x = 0, column = 0; x < frame.width; x += 16 * picture.rowOfSlices[column++], ++slice) {
        const std::size_t entry = picture.table + 2 * static_cast<std::size_t>(slice);
        const std::size_t size = be16(packet, entry);
        require(at + size <= packet.size(), entry, "the slice's size passes the end of the picture");
        const int macroblocks = picture.rowOfSlices[column];
        readSlice(packet, frame, at, size, macroblocks,
                  AlphaOut(picturesAlpha, frame.width, frame.height, x, y, 16 * macroblocks));
        at += size;
      }
    }
    slice = -1;
    require(at == packet.size(), at, "the slices end before the picture does");
  } catch (const Fault& fault) {
    reading.fault = "frame " + std::to_string(frameNumber) + (slice >= 0 ? ", slice " + std::to_string(slice) : "") +
                    ", byte " + std::to_string(fault.byte) + ": " + fault.what;
  }
  return reading;
}

}  // namespace media::prores
