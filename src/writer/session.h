#pragma once

#include "common/run_state.h"
#include "media/asset_writer.h"

// Creates the writer, its input and adaptor, starts
// writing and opens the session at time zero; ends the run on a failure.
void openWriterSession(RunState& state, media::MediaPlatform& platform);
