#pragma once

#include "media/asset_writer.h"
#include "common/run_state.h"

media::Dictionary outputSettings(std::int64_t width, std::int64_t height);
media::Dictionary sourcePixelBufferAttributes(std::int64_t width, std::int64_t height);

// Clears the output path, creates the writer, its input and adaptor, starts
// writing and opens the session at time zero; ends the run on a failure.
void openWriterSession(RunState& state, media::MediaPlatform& platform);
