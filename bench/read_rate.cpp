// How fast the tool's own read path takes whole frames from standard input
// when it does nothing else: the ceiling that the pipe sets for a whole run.
// Prints frames per second.
//
//   cat frames.rgba | read_rate <width> <height>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "pump/frame_stream.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: read_rate <width> <height>\n", stderr);
    return 2;
  }
  RunState state;
  state.width = std::atoll(argv[1]);
  state.height = std::atoll(argv[2]);
  if (state.width < 1 || state.height < 1) return 2;
  prepareFrameStream(state);
  const auto start = std::chrono::steady_clock::now();
  while (readSourceFrame(state)) ++state.frame;
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("%.1f\n", static_cast<double>(state.frame) / seconds.count());
  return 0;
}
