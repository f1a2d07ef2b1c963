// How close each movie comes to the frames it was made from: the lowest of
// the R, G and B PSNRs over all frames (libavcodec's decode, libswscale's
// conversion to RGBA as the tests make it), the alpha values that differ,
// the file's size, and the first fault of its ProRes syntax as strict
// decoders read it.
//
//   quality <frames.rgba> <width> <height> <movie.mov>...

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "movie_reader.h"
#include "test_frames.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: quality <frames.rgba> <width> <height> <movie.mov>...\n", stderr);
    return 2;
  }
  const std::size_t frameBytes = std::strtoull(argv[2], nullptr, 10) * std::strtoull(argv[3], nullptr, 10) * 4;
  std::ifstream source(argv[1], std::ios::binary);
  for (int m = 4; m < argc; ++m) {
    const ReadMovie movie = readMovie(argv[m]);
    if (!movie.failure.empty()) {
      std::fprintf(stderr, "%s: %s\n", argv[m], movie.failure.c_str());
      return 1;
    }
    source.clear();
    source.seekg(0);
    double worstMse = 0;
    std::size_t alphaMismatches = 0;
    std::string rgba(frameBytes, '\0');
    for (const ReadFrame& frame : movie.frames) {
      if (!source.read(rgba.data(), static_cast<std::streamsize>(frameBytes))) break;
      const double psnr = lowestPsnr(frame, rgba);
      if (std::isfinite(psnr)) worstMse = std::fmax(worstMse, 255.0 * 255.0 / std::pow(10, psnr / 10));
      alphaMismatches += compare(frame, rgba).alphaMismatches;
    }
    const double psnr = worstMse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / worstMse);
    std::printf("%s %.2f dB, %zu alpha values differ, %.1f MB%s%s\n", argv[m], psnr, alphaMismatches,
                static_cast<double>(std::filesystem::file_size(argv[m])) / 1e6,
                movie.syntaxFault.empty() ? "" : "; breaks the syntax as written: ", movie.syntaxFault.c_str());
  }
  return 0;
}
