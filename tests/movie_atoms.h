#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The video sample description of a QuickTime movie, as a reader of its own
// finds it (moov/trak/mdia/minf/stbl/stsd), sharing no code with libavformat.
struct SampleDescription {
  bool found = false;
  std::uint32_t entries = 0;   // how many the stsd holds; the first is read
  std::string format;          // the four-character code of the entry
  std::string compressorName;  // the Pascal string of 32 bytes
  int depth = 0;
  std::vector<std::uint8_t> fiel;  // the 'fiel' atom's two bytes: fields, order
  std::uint32_t paspHorizontal = 0, paspVertical = 0;
};

SampleDescription readSampleDescription(const std::string& moviePath);
