#pragma once

#include "common/run_state.h"

// Sets the four frame attachments, in their order, each with mode 1: straight
// alpha and the BT.709 primaries, transfer function and matrix.
void tagFrame(media::PixelBuffer& buffer);

// Appends every whole source frame at time frame / fps; returns at the end
// of the input, ends the run on a failure.
void runFramePump(RunState& state);
