#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "media/avfoundation.h"
#include "media/corevideo.h"

// The one vocabulary of colour. The platform names each colour property by
// a key (one in the output settings, another among a frame's attachments)
// and its value by a name; the movie carries the codes of ISO/IEC 23091-2,
// which the ProRes frame header and the QuickTime colour atom both hold (and
// libav's values are). Settings, attachments and both readers of them go
// through this table.
namespace media {

using ColourCode = std::uint8_t;
inline constexpr ColourCode kColourBt709 = 1;
inline constexpr ColourCode kColourUnspecified = 2;

enum class ColourProperty : int { Primaries, Transfer, Matrix };
inline constexpr int kColourProperties = 3;

struct ColourName {
  ColourProperty property;
  std::string_view settingsKey;
  std::string_view attachmentKey;
  std::string_view name;
  ColourCode code;
};

inline constexpr ColourName kColourNames[] = {
    {ColourProperty::Primaries, avfoundation::AVVideoColorPrimariesKey, corevideo::kCVImageBufferColorPrimariesKey,
     avfoundation::AVVideoColorPrimaries_ITU_R_709_2, kColourBt709},
    {ColourProperty::Transfer, avfoundation::AVVideoTransferFunctionKey, corevideo::kCVImageBufferTransferFunctionKey,
     avfoundation::AVVideoTransferFunction_ITU_R_709_2, kColourBt709},
    {ColourProperty::Matrix, avfoundation::AVVideoYCbCrMatrixKey, corevideo::kCVImageBufferYCbCrMatrixKey,
     avfoundation::AVVideoYCbCrMatrix_ITU_R_709_2, kColourBt709},
};
static_assert(std::size(kColourNames) == kColourProperties, "one name for each property, in its order");
// The platform spells the values alike in both vocabularies.
static_assert(corevideo::kCVImageBufferColorPrimaries_ITU_R_709_2 == kColourNames[0].name);
static_assert(corevideo::kCVImageBufferTransferFunction_ITU_R_709_2 == kColourNames[1].name);
static_assert(corevideo::kCVImageBufferYCbCrMatrix_ITU_R_709_2 == kColourNames[2].name);

// The property that a key of one vocabulary names (&ColourName::settingsKey
// or &ColourName::attachmentKey), if it names one.
constexpr std::optional<ColourProperty> colourPropertyOf(std::string_view ColourName::*vocabulary, std::string_view key) {
  for (const ColourName& c : kColourNames) {
    if (key == c.*vocabulary) return c.property;
  }
  return std::nullopt;
}

// The code of a property's value by its name, if the layer knows it.
constexpr std::optional<ColourCode> colourCodeNamed(ColourProperty property, std::string_view name) {
  for (const ColourName& c : kColourNames) {
    if (c.property == property && c.name == name) return c.code;
  }
  return std::nullopt;
}

// A colour for each property, by code.
struct Colour {
  ColourCode codes[kColourProperties] = {kColourUnspecified, kColourUnspecified, kColourUnspecified};
  constexpr ColourCode& operator[](ColourProperty p) { return codes[static_cast<int>(p)]; }
  constexpr ColourCode operator[](ColourProperty p) const { return codes[static_cast<int>(p)]; }
};

}  // namespace media
