/*
 * Carries source frames to the movie writer one at a time: read, wait for the writer's input, take
 * a pooled buffer, copy, tag, append. All state lives in RunState, so the writer objects and the
 * frame stream must be set up before the pump starts. A failure exits the process inside
 * reportFailure, which is why the code after each check relies on it having passed.
 */
#include "pump/frame_pump.h"

#include <unistd.h>

#include <limits>

#include "common/messages.h"
#include "media/movie_recipe.h"
#include "pump/frame_stream.h"
#include "pump/pixel_transfer.h"

namespace {

constexpr useconds_t kReadinessPause = 2000;

// Asks again every 2 ms, for as long as it takes; there is no time limit.
void waitUntilReady(media::AssetWriterInput& input) {
  while (!input.isReadyForMoreMediaData()) ::usleep(kReadinessPause);
}

media::PixelBufferRef takePixelBuffer(RunState& state) {
  std::shared_ptr<media::PixelBufferPool> pool = state.adaptor->pixelBufferPool();
  if (!pool) reportFailure(messages::kNoFrameBuffer);
  media::PixelBufferRef buffer;
  if (pool->createPixelBuffer(&buffer) != media::corevideo::kCVReturnSuccess || !buffer) {
    reportFailure(messages::kNoFrameBuffer);
  }
  return buffer;
}

// A buffer without memory, or smaller than a source frame, is never filled.
void fill(RunState& state, media::PixelBuffer& buffer) {
  buffer.lockBaseAddress(0);
  std::uint8_t* base = buffer.baseAddress();
  // Only a stride that is too short is refused, since rows may carry padding: for 3 pixels
  // rowBytes is 12, and a stride of 16 passes.
  if (!base || buffer.bytesPerRow() < state.rowBytes || buffer.height() < state.height) {
    reportFailure(messages::kNoFrameBuffer);
  }
  transferPixels(state.buf.get(), state.rowBytes, state.height, base, buffer.bytesPerRow());
  buffer.unlockBaseAddress(0);
}

}  // namespace

void tagFrame(media::PixelBuffer& buffer) {
  for (const auto& [key, value] : media::recipe::kFrameAttachments) {
    buffer.setAttachment(key, value, media::recipe::kFrameAttachmentMode);
  }
}

void runFramePump(RunState& state) {
  while (readSourceFrame(state)) {
    // The count after this frame would not fit.
    if (state.frame == std::numeric_limits<std::int64_t>::max()) {
      reportFailure(messages::kFrameCounterFull);
    }
    waitUntilReady(*state.input);
    media::PixelBufferRef buffer = takePixelBuffer(state);
    fill(state, *buffer);
    tagFrame(*buffer);
    // The frame number over the rate, kept as a fraction so that nothing is rounded: frame 3 at 30
    // fps is 3/30.
    const media::MediaTime time = media::makeMediaTime(state.frame, state.fps);
    if (!state.adaptor->appendPixelBuffer(buffer, time)) {
      reportFailure(messageLine(messages::kFrameNotWritten, writerErrorText(*state.writer)));
    }
    // Counted only after a successful append, so frame is also the number of frames handed over.
    ++state.frame;
  }
}
