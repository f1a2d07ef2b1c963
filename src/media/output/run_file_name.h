#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace media {

// The name of the hidden file a run writes its movie into, beside the path:
// ".<name>.tabrisk-<rate>fps-<letters>", or ".<name>.tabrisk-<letters>"
// where the rate is not known at the start; <name> is shortened so that the
// whole, and its checksums' name, stay valid names. The rate is there for a
// salvage of a killed run, whose file holds no index yet.
std::string runFileName(const std::string& name, std::int32_t rate);

// Beside a run's file for as long as it is one: the checksums of its frames,
// under its name and ".sums" (see frame_checksums.h).
inline constexpr std::string_view kChecksumsSuffix = ".sums";
std::string checksumsNameOf(std::string_view runFileName);

// What such a name says: that it is a run's, and at what rate (0 unknown).
struct RunFileNameParts {
  std::int32_t rate = 0;
};
std::optional<RunFileNameParts> parseRunFileName(std::string_view fileName);

}  // namespace media
