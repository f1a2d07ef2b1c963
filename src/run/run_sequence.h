#pragma once

#include "common/run_state.h"
#include "media/asset_writer.h"

// The five stages in their order; returns the exit status of a finished run:
// 0, or 128 + the signal that ended its input.
int runSequence(RunState& state, media::MediaPlatform& platform);
