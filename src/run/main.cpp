#include <exception>
#include <new>

#include "common/messages.h"
#include "common/signals.h"
#include "common/way_out.h"
#include "media/platform/platform.h"
#include "run/run_sequence.h"
#include "run/standard_descriptors.h"

int main(int argc, char** argv) {
  setWayOut(media::discardUnfinishedMovies);
  occupyClosedStandardDescriptors();
  setUpSignals();
  media::confineEveryNewThread();
  try {
    RunState state;
    state.args.assign(argv, argv + argc);
    const auto platform = media::makePlatform();
    leave(runSequence(state, *platform));
  } catch (const std::bad_alloc&) {
    reportFailure(messages::kNoFrameBuffer);
  } catch (const std::exception& e) {
    reportFailure(messageLine(messages::kUnexpected, e.what()));
  } catch (...) {
    reportFailure(messageLine(messages::kUnexpected, "unknown"));
  }
}
