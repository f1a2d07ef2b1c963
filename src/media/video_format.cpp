/*
 * Checks the dictionaries that describe a video track and its source buffers, and turns them into
 * plain structs. Output settings are refused at the first fault with an error that says which
 * setting is wrong, and a null ErrorRef means success. The format is filled as the checks go, so
 * after a refusal it may be partly written and should not be used. Source attributes give no
 * reason: they yield a size or nothing.
 */
#include "media/video_format.h"

#include <cerrno>

#include "media/pixel_buffer.h"

namespace media {

namespace {

// Every refusal carries EINVAL and the same operation, so callers tell them apart by the reason
// text.
ErrorRef refused(const std::string& reason) {
  return makeError(EINVAL, "configuring the video track", reason);
}

// Null both for an absent key and for a value of another type; get_if does not convert, so a width
// stored as anything but int64 counts as missing.
template <typename T>
const T* entry(const Dictionary& d, const char* key) {
  const DictionaryValue* v = d.find(key);
  return v ? std::get_if<T>(v) : nullptr;
}

// Named as the command line gives it (`name`: the width), not by its key.
ErrorRef readSide(const Dictionary& settings, const char* key, const char* name, int* side) {
  const auto* value = entry<std::int64_t>(settings, key);
  if (!value) return refused(std::string("the ") + name + " is missing or not a number");
  // The range is checked on the 64-bit value, before the cast to int could cut it.
  if (*value < 1 || *value > kLargestSide) {
    return refused(std::string("the ") + name + " " + std::to_string(*value) +
                   " is outside what a ProRes QuickTime track can hold (1 to " +
                   std::to_string(kLargestSide) + ")");
  }
  *side = static_cast<int>(*value);
  return nullptr;
}

// Every entry a known property with a known value.
ErrorRef readColourProperties(const Dictionary& colour, VideoFormat* format) {
  // Properties that the dictionary does not name keep what the format already had, so an empty
  // dictionary is accepted.
  for (const auto& [key, value] : colour.entries()) {
    const std::optional<ColourProperty> property = colourPropertyOf(&ColourName::settingsKey, key);
    if (!property) return refused("unknown colour property " + key);
    const auto* name = std::get_if<std::string>(&value);
    // A value that is not a string gives no code and is refused like an unknown name.
    const std::optional<ColourCode> code = name ? colourCodeNamed(*property, *name) : std::nullopt;
    if (!code) return refused(key + " has an unsupported value");
    format->colour[*property] = *code;
  }
  return nullptr;
}

}  // namespace

ErrorRef parseOutputSettings(const std::string& mediaType, const Dictionary& settings,
                             VideoFormat* format) {
  if (mediaType != avfoundation::AVMediaTypeVideo) return refused("only video tracks can be written");
  // Unknown keys are refused before anything is read, so a misspelt optional key is reported
  // instead of silently ignored.
  for (const auto& [key, value] : settings.entries()) {
    if (key != avfoundation::AVVideoCodecKey && key != avfoundation::AVVideoWidthKey && key != avfoundation::AVVideoHeightKey &&
        key != avfoundation::AVVideoColorPropertiesKey) {
      return refused("unknown output setting " + key);
    }
  }
  const auto* codec = entry<std::string>(settings, avfoundation::AVVideoCodecKey);
  if (!codec) return refused("AVVideoCodecKey is missing");
  if (*codec != avfoundation::AVVideoCodecTypeAppleProRes4444) {
    return refused("codec " + *codec + " is not supported; only ProRes 4444 (ap4h) is");
  }
  if (auto e = readSide(settings, avfoundation::AVVideoWidthKey, "width", &format->width)) return e;
  if (auto e = readSide(settings, avfoundation::AVVideoHeightKey, "height", &format->height)) return e;
  // Colour is optional: without this key format->colour stays as the caller left it.
  if (const DictionaryValue* colour = settings.find(avfoundation::AVVideoColorPropertiesKey)) {
    const auto* nested = std::get_if<std::shared_ptr<const Dictionary>>(colour);
    // The nested dictionary is held by shared pointer, which can be null even when the type
    // matches; both are tested before it is dereferenced.
    if (!nested || !*nested) return refused("AVVideoColorPropertiesKey is not a dictionary");
    return readColourProperties(**nested, format);
  }
  return nullptr;
}

std::optional<SourceSize> parseSourceAttributes(const Dictionary& attributes) {
  const auto* format = entry<std::uint32_t>(attributes, corevideo::kCVPixelBufferPixelFormatTypeKey);
  const auto* width = entry<std::int64_t>(attributes, corevideo::kCVPixelBufferWidthKey);
  const auto* height = entry<std::int64_t>(attributes, corevideo::kCVPixelBufferHeightKey);
  // The size is passed on as given, without the range check that readSide makes.
  if (!format || *format != corevideo::kCVPixelFormatType_32BGRA || !width || !height) return std::nullopt;
  return SourceSize{*width, *height};
}

}  // namespace media
