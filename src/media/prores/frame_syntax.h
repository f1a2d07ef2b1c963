#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace media::prores {

// A reader of one ProRes frame that follows the format's syntax (SMPTE
// RDD 36) as written, as strict decoders such as Apple's read it, where
// FFmpeg's decoder forgives: every header field and reserved bit, the sizes
// of frame, picture, slices and planes adding up, every coefficient's and
// every alpha difference's codes (each difference with its run, a run of one
// included, no run past the slice's values), and no plane with more than
// seven bits of padding or any one bit in them: each plane's codes end
// where its coded size does. Reads progressive frames.
struct SyntaxReading {
  // Empty when the frame follows the syntax; else its first fault, as
  // "frame F, slice S, byte B: what" (the slice left out for the headers).
  std::string fault;
  int width = 0;
  int height = 0;
  int slices = 0;
  // Each pixel's alpha as the stream holds it, rows top to bottom; only
  // where asked for.
  std::vector<std::uint16_t> alpha;
};

enum class AlphaValues { Left, Kept };

// `frame` numbers the frame in the fault's words.
SyntaxReading readAsWritten(std::string_view packet, int frame = 0, AlphaValues alpha = AlphaValues::Kept);

}  // namespace media::prores
