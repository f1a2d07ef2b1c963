/*
 * Builds the media layer's immutable shared errors, with makeError fixing the text shape that
 * withNote later extends.
 */
#include "media/base/error.h"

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

ErrorRef withNote(const ErrorRef& error, const std::string& note) {
  if (!error || note.empty()) return error;
  std::string debug = error->debugDescription();
  // The note goes inside the closing parenthesis: "reason: full)" with note "kept" becomes
  // "reason: full; kept)".
  const bool closed = !debug.empty() && debug.back() == ')';
  if (closed) debug.pop_back();
  debug += "; " + note + (closed ? ")" : "");
  // A new object, as other holders may share the old one.
  return std::make_shared<const Error>(error->code(), error->description() + "; " + note, debug);
}

}  // namespace media
