#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace media {

class Dictionary;

// A settings value: a string constant, a signed or unsigned number, or a
// nested dictionary.
using DictionaryValue =
    std::variant<std::string, std::int64_t, std::uint32_t, std::shared_ptr<const Dictionary>>;

// Keyed settings, as the writer's output settings and the adaptor's source
// pixel buffer attributes are passed.
class Dictionary {
 public:
  Dictionary() = default;
  Dictionary(std::initializer_list<std::pair<const std::string, DictionaryValue>> entries)
      : entries_(entries) {}

  const std::map<std::string, DictionaryValue>& entries() const { return entries_; }
  const DictionaryValue* find(const std::string& key) const;

 private:
  std::map<std::string, DictionaryValue> entries_;
};

inline std::shared_ptr<const Dictionary> makeNested(Dictionary d) {
  return std::make_shared<const Dictionary>(std::move(d));
}

// A stable, readable rendering: keys in order, nested dictionaries in braces.
std::string describe(const Dictionary& d);

// File and media types.
inline constexpr const char* AVFileTypeQuickTimeMovie = "com.apple.quicktime-movie";
inline constexpr const char* AVMediaTypeVideo = "vide";

// Output settings keys and values.
inline constexpr const char* AVVideoCodecKey = "AVVideoCodecKey";
inline constexpr const char* AVVideoWidthKey = "AVVideoWidthKey";
inline constexpr const char* AVVideoHeightKey = "AVVideoHeightKey";
inline constexpr const char* AVVideoColorPropertiesKey = "AVVideoColorPropertiesKey";
inline constexpr const char* AVVideoCodecTypeAppleProRes4444 = "ap4h";
inline constexpr const char* AVVideoColorPrimariesKey = "AVVideoColorPrimariesKey";
inline constexpr const char* AVVideoTransferFunctionKey = "AVVideoTransferFunctionKey";
inline constexpr const char* AVVideoYCbCrMatrixKey = "AVVideoYCbCrMatrixKey";
inline constexpr const char* AVVideoColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* AVVideoTransferFunction_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* AVVideoYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";

// Source pixel buffer attribute keys.
inline constexpr const char* kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
inline constexpr const char* kCVPixelBufferWidthKey = "Width";
inline constexpr const char* kCVPixelBufferHeightKey = "Height";

}  // namespace media
