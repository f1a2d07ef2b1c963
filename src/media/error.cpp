#include "media/error.h"

namespace media {

ErrorRef makeError(int code, const std::string& what, const std::string& reason) {
  return std::make_shared<const Error>(
      code, what + ": " + reason,
      "MediaError(code: " + std::to_string(code) + ", failed: " + what +
          ", reason: " + reason + ")");
}

}  // namespace media
