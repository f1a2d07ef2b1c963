#pragma once

#include <cstdint>
#include <string_view>

// The names of the platform's pixel buffers, their results, attachments and
// attributes, spelled as it spells them (see asset_writer.h for why).
namespace media::corevideo {

inline constexpr std::uint32_t kCVPixelFormatType_32BGRA = 0x42475241;

// Results of creating a pixel buffer from a pool.
inline constexpr int kCVReturnSuccess = 0;
inline constexpr int kCVReturnInvalidSize = -6661;
inline constexpr int kCVReturnAllocationFailed = -6662;

inline constexpr std::uint32_t kCVPixelBufferLock_ReadOnly = 1;
inline constexpr int kCVAttachmentMode_ShouldPropagate = 1;

// Frame attachment keys and values. Keys and values are these constants,
// which live for the whole process, so a buffer keeps views of them.
inline constexpr std::string_view kCVImageBufferAlphaChannelModeKey = "AlphaChannelMode";
inline constexpr std::string_view kCVImageBufferAlphaChannelMode_StraightAlpha = "StraightAlpha";
inline constexpr std::string_view kCVImageBufferColorPrimariesKey = "ColorPrimaries";
inline constexpr std::string_view kCVImageBufferColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view kCVImageBufferTransferFunctionKey = "TransferFunction";
inline constexpr std::string_view kCVImageBufferTransferFunction_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view kCVImageBufferYCbCrMatrixKey = "YCbCrMatrix";
inline constexpr std::string_view kCVImageBufferYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";

// Source pixel buffer attribute keys.
inline constexpr const char* kCVPixelBufferPixelFormatTypeKey = "PixelFormatType";
inline constexpr const char* kCVPixelBufferWidthKey = "Width";
inline constexpr const char* kCVPixelBufferHeightKey = "Height";

}  // namespace media::corevideo
