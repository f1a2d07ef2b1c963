#pragma once

#include <filesystem>
#include <optional>

namespace media {

// The folder of the binary that runs, links resolved; without /proc, that
// of the path it was started by. Where what is installed beside it is
// found, by a whole path, never a search path's.
std::optional<std::filesystem::path> folderOfThisProgram();

}  // namespace media
