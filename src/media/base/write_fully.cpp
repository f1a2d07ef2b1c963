/*
 * Drives write in a loop until no bytes remain or an error ends it.
 */
#include "media/base/write_fully.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace media {

int writeFully(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      // Even a wake-up for POLLERR retries, so write itself reports the cause.
      if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
      return errno;
    }
    if (n < 0) return errno;
    // Zero sets no errno, and retrying could spin forever.
    if (n == 0) return EIO;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace media
