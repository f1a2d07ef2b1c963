#include "common/messages.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace {

// One write, repeated only for what a partial write left over; 0, or the
// errno of the write that failed. A non-blocking descriptor that is full for
// now is waited for, as a blocking one would be.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
      return errno;
    }
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Nobody can be told when standard error itself fails.
void writeToStandardError(std::string_view bytes) { (void)writeAll(STDERR_FILENO, bytes); }

}  // namespace

void printUsage() {
  writeToStandardError(messages::kUsage);
  std::exit(2);
}

void reportFailure(std::string_view message) {
  writeToStandardError(message);
  std::exit(1);
}

void printSuccess(std::int64_t frames) {
  const std::string line = std::string(messages::kSuccess) + std::to_string(frames) + "\n";
  if (const int cause = writeAll(STDOUT_FILENO, line)) {
    reportFailure(messageLine(messages::kResultNotWritten, std::generic_category().message(cause)));
  }
}

std::string writerErrorText(media::AssetWriter& writer) {
  const media::ErrorRef error = writer.error();
  if (!error) return "nil";
  return "Optional(" + error->debugDescription() + ")";
}

std::string messageLine(std::string_view prefix, std::string_view detail) {
  std::string line(prefix);
  line += detail;
  line += '\n';
  return line;
}
