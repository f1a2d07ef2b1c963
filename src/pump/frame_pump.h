#pragma once

#include "run/run_state.h"

// Appends every whole source frame at time frame / fps; returns at the end
// of the input, ends the run on a failure.
void runFramePump(RunState& state);
