#pragma once

#include "common/run_state.h"

// Sizes a source frame, allocates the one frame buffer, sets frame to 0.
void prepareFrameStream(RunState& state);

// Reads the next whole frame into buf. False at the end of the input or once
// an interrupting signal has come, a partial frame dropped either way; a read
// error ends the run.
bool readSourceFrame(RunState& state);
