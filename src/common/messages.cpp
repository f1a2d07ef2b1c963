#include "common/messages.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "common/way_out.h"
#include "media/base/write_fully.h"

namespace {

// Nobody can be told when standard error itself fails.
void writeToStandardError(std::string_view bytes) { (void)media::writeFully(STDERR_FILENO, bytes.data(), bytes.size()); }

}  // namespace

void printUsage() {
  writeToStandardError(messages::kUsage);
  leave(2);
}

void reportFailure(std::string_view message) {
  writeToStandardError(message);
  leave(1);
}

void printSuccess(std::int64_t frames) {
  const std::string line = std::string(messages::kSuccess) + std::to_string(frames) + "\n";
  if (const int cause = media::writeFully(STDOUT_FILENO, line.data(), line.size())) {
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
