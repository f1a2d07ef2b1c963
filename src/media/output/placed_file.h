#pragma once

#include <filesystem>

#include "media/base/error.h"

namespace media {

// Puts the finished file `file`, which stands in the folder of `path`, at
// `path` as a movie takes its path: refused where a movie would be (see
// OutputFolder::open), given the permissions of what it replaces (never
// wider: see permissionsToKeep), flushed to disk, renamed over the path, the
// folder flushed before and after. Until the rename, a failure leaves both
// as they were.
ErrorRef placeFinishedFile(const std::filesystem::path& file, const std::filesystem::path& path);

}  // namespace media
