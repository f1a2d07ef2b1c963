#pragma once

#include "common/run_state.h"

// Sets the four frame attachments of media::recipe, in their order.
void tagFrame(media::PixelBuffer& buffer);

// Appends every whole source frame at time frame / fps; returns at the end
// of the input, ends the run on a failure.
void runFramePump(RunState& state);
