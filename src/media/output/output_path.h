#pragma once

#include "media/base/error.h"

namespace media {

// What the errors of the path and of the file's creation say failed.
inline constexpr const char* kOpeningTheOutput = "opening the output file";

// The one rule for what may stand where a movie is to go: nothing, a regular
// file, or a symbolic link that leads to one or nowhere (the link itself is
// replaced, never its target). A directory, pipe, device or socket, or a link
// to one, is refused as that thing itself, since something may be reading
// it; so is the file of one of the tool's own standard descriptors, or a link
// to it or into /proc (as /dev/stdout is). Null when a movie may take the
// place of `name` in `folder` (an open folder, or AT_FDCWD with a whole
// path).
ErrorRef refusalOfOutputPath(int folder, const char* name);

// A folder, or what stands at `name` in it, whose attributes (chattr's
// append-only or immutable) would let the hidden file be made but neither
// renamed over the path nor removed; null where it can take them, or where
// the file system cannot tell.
ErrorRef refusalOfAttributes(int folder, const char* name);

}  // namespace media
