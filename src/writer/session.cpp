#include "writer/session.h"

#include "common/messages.h"
#include "media/output_path.h"

media::Dictionary outputSettings(std::int64_t width, std::int64_t height) {
  using namespace media::avfoundation;
  media::Dictionary colour{
      {AVVideoColorPrimariesKey, std::string(AVVideoColorPrimaries_ITU_R_709_2)},
      {AVVideoTransferFunctionKey, std::string(AVVideoTransferFunction_ITU_R_709_2)},
      {AVVideoYCbCrMatrixKey, std::string(AVVideoYCbCrMatrix_ITU_R_709_2)},
  };
  return media::Dictionary{
      {AVVideoCodecKey, std::string(AVVideoCodecTypeAppleProRes4444)},
      {AVVideoWidthKey, width},
      {AVVideoHeightKey, height},
      {AVVideoColorPropertiesKey, media::makeNested(std::move(colour))},
  };
}

media::Dictionary sourcePixelBufferAttributes(std::int64_t width, std::int64_t height) {
  using namespace media::corevideo;
  return media::Dictionary{
      {kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA},
      {kCVPixelBufferWidthKey, width},
      {kCVPixelBufferHeightKey, height},
  };
}

void openWriterSession(RunState& state, media::MediaPlatform& platform) {
  // A path, never parsed as a URL.
  state.url = std::filesystem::path(state.args[1]);
  media::removeOldOutput(state.url);

  media::ErrorRef error;
  state.writer = platform.createAssetWriter(state.url, media::avfoundation::AVFileTypeQuickTimeMovie, &error);
  if (!state.writer) {
    reportFailure(messageLine(messages::kWriterNotCreated,
                              error ? error->description() : "the writer was not created"));
  }
  state.input = platform.createAssetWriterInput(media::avfoundation::AVMediaTypeVideo,
                                                outputSettings(state.width, state.height));
  state.input->setExpectsMediaDataInRealTime(false);
  // The movie counts in frames, even when it holds none.
  state.input->setMediaTimeScale(state.fps);
  state.adaptor = platform.createPixelBufferAdaptor(
      *state.input, sourcePixelBufferAttributes(state.width, state.height));
  state.writer->addInput(*state.input);
  if (!state.writer->startWriting()) {
    reportFailure(messageLine(messages::kWritingNotStarted, writerErrorText(*state.writer)));
  }
  state.writer->startSessionAtSourceTime(media::kMediaTimeZero);
}
