// render-chunk: one task of a render farm (see farm/chunk_task.h).
//
//   render-chunk <chunk.mov> <width> <height> <fps> <first> <count> <renderer> [argument...]

#include <string>
#include <string_view>
#include <vector>

#include "common/decimal.h"
#include "common/messages.h"
#include "common/standard_descriptors.h"
#include "common/way_out.h"
#include "farm/chunk_task.h"
#include "media/output/unfinished_files.h"

namespace {

constexpr std::string_view kUsage =
    "usage: render-chunk <chunk.mov> <width> <height> <fps> <first> <count> <renderer> [argument...]\n";

// As tabrisk takes its numbers: digits with an optional plus, `least` or
// more, within `bits`.
std::int64_t numberOr(const std::string& text, int bits, std::int64_t least) {
  const auto value = parseSignedDecimal(text, bits);
  if (!value || *value < least) refuseCommandLine(kUsage);
  return *value;
}

}  // namespace

int main(int argc, char** argv) {
  setWayOut(media::discardUnfinishedMovies);
  occupyClosedStandardDescriptors();
  runAndLeave([&] {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 8) refuseCommandLine(kUsage);
    const farm::ChunkSettings settings{numberOr(args[2], 64, 1), numberOr(args[3], 64, 1),
                                       static_cast<std::int32_t>(numberOr(args[4], 32, 1))};
    farm::ChunkTask task(args[1], settings, numberOr(args[5], 64, 0), numberOr(args[6], 64, 1));
    return task.run(std::vector<std::string>(args.begin() + 7, args.end()));
  });
}
