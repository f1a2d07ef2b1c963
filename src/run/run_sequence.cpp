#include "run/run_sequence.h"

#include "common/signals.h"
#include "pump/frame_pump.h"
#include "pump/frame_stream.h"
#include "run/arguments.h"
#include "writer/finish.h"
#include "writer/session.h"

int runSequence(RunState& state, media::MediaPlatform& platform) {
  parseArguments(state);
  openWriterSession(state, platform);
  prepareFrameStream(state);
  runFramePump(state);
  finishMovie(state);
  // An interrupted run has finished its movie too, and says why it ended.
  const int signal = interruptingSignal();
  return signal == 0 ? 0 : 128 + signal;
}
