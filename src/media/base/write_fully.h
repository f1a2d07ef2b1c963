#pragma once

#include <cstddef>

namespace media {

// All of `size` bytes to `fd`, a partial write continued, an interrupted one
// repeated, a non-blocking descriptor that is full for now waited for as a
// blocking one would be: 0, or the errno of the write that failed.
int writeFully(int fd, const void* data, std::size_t size);

}  // namespace media
