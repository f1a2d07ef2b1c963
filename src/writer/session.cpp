#include "writer/session.h"

#include "common/messages.h"
#include "media/movie_recipe.h"

void openWriterSession(RunState& state, media::MediaPlatform& platform) {
  // A path, never parsed as a URL. What stands there stays until the
  // finished movie takes its place.
  state.url = std::filesystem::path(state.args[1]);

  media::ErrorRef error;
  state.writer = platform.createAssetWriter(state.url, media::avfoundation::AVFileTypeQuickTimeMovie, &error);
  if (!state.writer) {
    reportFailure(messageLine(messages::kWriterNotCreated,
                              error ? error->description() : "the writer was not created"));
  }
  state.input = platform.createAssetWriterInput(media::avfoundation::AVMediaTypeVideo,
                                                media::recipe::outputSettings(state.width, state.height));
  state.input->setExpectsMediaDataInRealTime(false);
  // The movie counts in frames, even when it holds none.
  state.input->setMediaTimeScale(state.fps);
  state.adaptor = platform.createPixelBufferAdaptor(
      *state.input, media::recipe::sourcePixelBufferAttributes(state.width, state.height));
  state.writer->addInput(*state.input);
  if (!state.writer->startWriting()) {
    reportFailure(messageLine(messages::kWritingNotStarted, writerErrorText(*state.writer)));
  }
  state.writer->startSessionAtSourceTime(media::kMediaTimeZero);
}
