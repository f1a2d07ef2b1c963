#include "movie_atoms.h"

#include "child_process.h"

namespace {

std::uint32_t be32(const std::string& d, std::size_t at) {
  if (at + 4 > d.size()) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8 |
         static_cast<unsigned char>(d[at + 3]);
}

struct Span {
  std::size_t begin = 0, end = 0;
  bool empty() const { return begin >= end; }
};

// The first child box of `type` within `within`; empty when there is none.
Span child(const std::string& d, Span within, const char* type) {
  for (std::size_t at = within.begin; at + 8 <= within.end;) {
    const std::size_t size = be32(d, at);
    if (size < 8 || at + size > within.end) return {};
    if (d.compare(at + 4, 4, type) == 0) return {at + 8, at + size};
    at += size;
  }
  return {};
}

}  // namespace

SampleDescription readSampleDescription(const std::string& moviePath) {
  const std::string d = readFile(moviePath);
  SampleDescription s;
  Span box{0, d.size()};
  for (const char* type : {"moov", "trak", "mdia", "minf", "stbl", "stsd"}) {
    box = child(d, box, type);
    if (box.empty()) return s;
  }
  // stsd: version and flags, a count, then the entries.
  s.entries = be32(d, box.begin + 4);
  const std::size_t entry = box.begin + 8;
  const std::size_t entryEnd = entry + be32(d, entry);
  if (entryEnd > box.end || entryEnd < entry + 86) return s;
  s.format = d.substr(entry + 4, 4);
  // A visual entry: 8 of its own, 16 of codec version, vendor and qualities,
  // size, resolutions, data size, frame count, then the name and the depth.
  const std::size_t name = entry + 8 + 8 + 16 + 4 + 8 + 4 + 2;
  s.compressorName = d.substr(name + 1, static_cast<unsigned char>(d[name]));
  s.depth = static_cast<int>(be32(d, name + 32 - 2) & 0xFFFF);
  const Span extensions{name + 32 + 4, entryEnd};
  const Span fiel = child(d, extensions, "fiel");
  if (fiel.end - fiel.begin == 2) s.fiel = {static_cast<std::uint8_t>(d[fiel.begin]), static_cast<std::uint8_t>(d[fiel.begin + 1])};
  const Span pasp = child(d, extensions, "pasp");
  if (pasp.end - pasp.begin == 8) {
    s.paspHorizontal = be32(d, pasp.begin);
    s.paspVertical = be32(d, pasp.begin + 4);
  }
  s.found = true;
  return s;
}
