#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "media/error.h"

namespace media {

// The one rule for what may stand where a movie is to go: nothing, a regular
// file, or a symbolic link that leads to one or nowhere (the link itself is
// replaced, never its target). A directory, pipe, device or socket, or a link
// to one, is refused as that thing itself, since something may be reading it.
// Null when a movie may take the place of `name` in `folder` (an open
// folder, or AT_FDCWD with a whole path).
ErrorRef refusalOfOutputPath(int folder, const char* name);

// Removes, silently, what the rule lets a movie replace at `path`. A regular
// file's permission bits are kept for the movie that takes its place.
void removeOldOutput(const std::filesystem::path& path);

// The permission bits of the regular file that removeOldOutput took away
// from `name` in the open `folder`, if it did.
std::optional<mode_t> permissionsOfRemoved(int folder, const std::string& name);

}  // namespace media
