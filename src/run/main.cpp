/*
 * Prepares the process, then runs the whole sequence on the real platform and hands its exit
 * status to runAndLeave.
 */
#include "common/messages.h"
#include "common/signals.h"
#include "common/standard_descriptors.h"
#include "common/way_out.h"
#include "media/platform/platform.h"
#include "run/run_sequence.h"

int main(int argc, char** argv) {
  setWayOut(media::discardUnfinishedMovies);
  // Precedes the opening of any movie file, since a new descriptor takes the lowest free number,
  // which could be 0, 1 or 2.
  occupyClosedStandardDescriptors();
  setUpSignals();
  media::confineEveryNewThread();
  runAndLeave([&] {
    RunState state;
    state.args.assign(argv, argv + argc);
    const auto platform = media::makePlatform();
    return runSequence(state, *platform);
  });
}
