#include "run/run_sequence.h"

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
  return 0;
}
