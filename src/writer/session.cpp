#include "writer/session.h"

#include "common/messages.h"
#include "writer/old_output.h"

media::Dictionary outputSettings(std::int64_t width, std::int64_t height) {
  media::Dictionary colour{
      {media::AVVideoColorPrimariesKey, std::string(media::AVVideoColorPrimaries_ITU_R_709_2)},
      {media::AVVideoTransferFunctionKey, std::string(media::AVVideoTransferFunction_ITU_R_709_2)},
      {media::AVVideoYCbCrMatrixKey, std::string(media::AVVideoYCbCrMatrix_ITU_R_709_2)},
  };
  return media::Dictionary{
      {media::AVVideoCodecKey, std::string(media::AVVideoCodecTypeAppleProRes4444)},
      {media::AVVideoWidthKey, width},
      {media::AVVideoHeightKey, height},
      {media::AVVideoColorPropertiesKey, media::makeNested(std::move(colour))},
  };
}

media::Dictionary sourcePixelBufferAttributes(std::int64_t width, std::int64_t height) {
  return media::Dictionary{
      {media::kCVPixelBufferPixelFormatTypeKey, media::kCVPixelFormatType_32BGRA},
      {media::kCVPixelBufferWidthKey, width},
      {media::kCVPixelBufferHeightKey, height},
  };
}

void openWriterSession(RunState& state, media::MediaPlatform& platform) {
  // A path, never parsed as a URL.
  state.url = std::filesystem::path(state.args[1]);
  removeOldOutput(state.url);

  media::ErrorRef error;
  state.writer = platform.createAssetWriter(state.url, media::AVFileTypeQuickTimeMovie, &error);
  if (!state.writer) {
    reportFailure(messageLine(messages::kWriterNotCreated,
                              error ? error->description() : "the writer was not created"));
  }
  state.input = platform.createAssetWriterInput(media::AVMediaTypeVideo,
                                                outputSettings(state.width, state.height));
  state.input->setExpectsMediaDataInRealTime(false);
  state.adaptor = platform.createPixelBufferAdaptor(
      *state.input, sourcePixelBufferAttributes(state.width, state.height));
  state.writer->addInput(*state.input);
  if (!state.writer->startWriting()) {
    reportFailure(messageLine(messages::kWritingNotStarted, writerErrorText(*state.writer)));
  }
  state.writer->startSessionAtSourceTime(media::kMediaTimeZero);
}
