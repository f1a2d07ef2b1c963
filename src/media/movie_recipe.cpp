#include "media/movie_recipe.h"

#include <string>

#include "media/avfoundation.h"

namespace media::recipe {

Dictionary outputSettings(std::int64_t width, std::int64_t height) {
  using namespace avfoundation;
  Dictionary colour{
      {AVVideoColorPrimariesKey, std::string(AVVideoColorPrimaries_ITU_R_709_2)},
      {AVVideoTransferFunctionKey, std::string(AVVideoTransferFunction_ITU_R_709_2)},
      {AVVideoYCbCrMatrixKey, std::string(AVVideoYCbCrMatrix_ITU_R_709_2)},
  };
  return Dictionary{
      {AVVideoCodecKey, std::string(AVVideoCodecTypeAppleProRes4444)},
      {AVVideoWidthKey, width},
      {AVVideoHeightKey, height},
      {AVVideoColorPropertiesKey, makeNested(std::move(colour))},
  };
}

Dictionary sourcePixelBufferAttributes(std::int64_t width, std::int64_t height) {
  using namespace corevideo;
  return Dictionary{
      {kCVPixelBufferPixelFormatTypeKey, kCVPixelFormatType_32BGRA},
      {kCVPixelBufferWidthKey, width},
      {kCVPixelBufferHeightKey, height},
  };
}

}  // namespace media::recipe
