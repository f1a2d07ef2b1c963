/*
 * Builds shared, immutable errors that join what failed with why; systemError looks the reason up
 * from the code, which must therefore be an errno value.
 */
#include "media/error.h"

#include <system_error>

namespace media {

ErrorRef makeError(int code, const std::string& what, const std::string& reason) {
  return std::make_shared<const Error>(
      code, what + ": " + reason,
      "MediaError(code: " + std::to_string(code) + ", failed: " + what +
          ", reason: " + reason + ")");
}

ErrorRef systemError(int errnum, const std::string& what) {
  return makeError(errnum, what, std::generic_category().message(errnum));
}

}  // namespace media
