/*
 * Writes error texts straight to standard error and ends the process, with status 2 for wrong
 * usage and 1 for a failure. Callers rely on neither function returning.
 */
#include "run/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// One write; repeated only for what a partial write left over.
void writeToStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // Gives up on the text only; the caller still exits with its status.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void printUsage() {
  writeToStandardError(messages::kUsage);
  std::exit(2);
}

void reportFailure(std::string_view message) {
  writeToStandardError(message);
  std::exit(1);
}

std::string writerErrorText(media::AssetWriter& writer) {
  const media::ErrorRef error = writer.error();
  // Without an error the text is "nil"; a description of D becomes "Optional(D)".
  if (!error) return "nil";
  return "Optional(" + error->debugDescription() + ")";
}

std::string messageLine(std::string_view prefix, std::string_view detail) {
  std::string line(prefix);
  line += detail;
  line += '\n';
  return line;
}
