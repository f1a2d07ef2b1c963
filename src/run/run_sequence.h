#pragma once

#include "media/asset_writer.h"
#include "run/run_state.h"

// The five stages in their order; returns the exit status of a finished run.
int runSequence(RunState& state, media::MediaPlatform& platform);
