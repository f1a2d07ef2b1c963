#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A reader of one ProRes frame that follows the format's syntax (SMPTE
// RDD 36) as written, as strict decoders such as Apple's read it, where
// FFmpeg's decoder forgives: every header field and reserved bit, the sizes
// of frame, picture, slices and planes adding up, every coefficient's and
// every alpha difference's codes (each difference with its run, a run of one
// included, no run past the slice's values), and no plane with more than
// seven bits of padding or any one bit in them. Reads progressive frames.
struct SyntaxReading {
  // Empty when the frame follows the syntax; else its first fault, as
  // "frame F, slice S, byte B: what" (the slice left out for the headers).
  std::string fault;
  int width = 0;
  int height = 0;
  int slices = 0;
  // Each pixel's alpha as the stream holds it, rows top to bottom.
  std::vector<std::uint16_t> alpha;
};

SyntaxReading readAsWritten(const std::string& packet, int frame = 0);
