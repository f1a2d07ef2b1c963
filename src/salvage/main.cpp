// tabrisk-salvage: the frames that a killed run of tabrisk left in its hidden
// file, made a movie.
//
//   tabrisk-salvage <çıktı.mov> <fps> <dosya>...   every whole frame of the
//                    files, in their order, into a movie: "ok N"
//   tabrisk-salvage <klasör>                        the dead runs' files there

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <system_error>
#include <new>
#include <string>
#include <vector>

#include "common/messages.h"
#include "common/signals.h"
#include "common/standard_descriptors.h"
#include "common/way_out.h"
#include "media/base/write_fully.h"
#include "media/output/unfinished_files.h"
#include "salvage/lines.h"
#include "salvage/salvage.h"

namespace {

[[noreturn]] void notSalvaged(const media::ErrorRef& error) {
  reportFailure(messageLine(salvage::lines::kNotSalvaged, error->description()));
}

// The list first, then a line for each file left out of it, and status 1.
int listDeadRuns(const std::string& folder) {
  std::string lines;
  std::vector<media::ErrorRef> refusals;
  if (auto e = salvage::deadRunsIn(folder, &lines, &refusals)) notSalvaged(e);
  if (const int cause = media::writeFully(STDOUT_FILENO, lines.data(), lines.size())) {
    reportFailure(messageLine(messages::kResultNotWritten, std::generic_category().message(cause)));
  }
  if (refusals.empty()) return 0;
  std::string said;
  for (const media::ErrorRef& refusal : refusals) said += messageLine(salvage::lines::kNotSalvaged, refusal->description());
  reportFailure(said);
}

// A signal ends the salvage as it ends tabrisk's input: the movie holds the
// frames written so far, and the status says it was cut.
int salvageInto(const std::vector<std::string>& args) {
  const std::optional<salvage::FrameRate> rate = salvage::parseFrameRate(args[2]);
  if (!rate) refuseCommandLine(salvage::lines::kUsage);
  std::int64_t frames = 0;
  const std::vector<std::string> files(args.begin() + 3, args.end());
  if (auto e = salvage::salvageInto(args[1], *rate, files, &frames)) notSalvaged(e);
  printSuccess(frames);
  const int signal = interruptingSignal();
  return signal == 0 ? 0 : 128 + signal;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  setWayOut(media::discardUnfinishedMovies);
  occupyClosedStandardDescriptors();
  setUpSignals();
  runAndLeave([&] {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 2 && isFolder(args[1])) return listDeadRuns(args[1]);
    if (args.size() < 4) refuseCommandLine(salvage::lines::kUsage);
    return salvageInto(args);
  });
}
