/*
 * Builds the dictionaries for the two ends of the writer: the settings of the encoded track and
 * the attributes of the pixel buffers fed to it. Both need the same width and height, which are
 * passed through unchecked.
 */
#include "media/movie_recipe.h"

#include <string>

#include "media/avfoundation.h"
#include "media/colour.h"

namespace media::recipe {

Dictionary outputSettings(std::int64_t width, std::int64_t height) {
  using namespace avfoundation;
  const auto entry = [](const ColourName& c) {
    return std::pair<const std::string, DictionaryValue>(std::string(c.settingsKey), std::string(c.name));
  };
  // The same table feeds kFrameAttachments, so the track and its frames cannot name different
  // colours.
  Dictionary colour{entry(kColourNames[0]), entry(kColourNames[1]), entry(kColourNames[2])};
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
