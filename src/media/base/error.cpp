/*
 * Makes the media layer's errors and derives new ones from them: an error is shared and const, so
 * a note or a path goes into a fresh object built from the old one's parts, or from its texts
 * where it has no parts.
 */
#include "media/base/error.h"

#include <system_error>

namespace media {

Error::Error(int code, const std::string& what, const std::string& reason, const std::string& path)
    : code_(code),
      description_(what + (path.empty() ? "" : " " + path) + ": " + reason),
      debugDescription_("MediaError(code: " + std::to_string(code) + ", failed: " + what +
                        (path.empty() ? "" : ", path: " + path) + ", reason: " + reason + ")"),
      what_(what),
      reason_(reason),
      path_(path) {}

ErrorRef makeError(int code, const std::string& what, const std::string& reason) {
  return std::make_shared<const Error>(code, what, reason, std::string());
}

ErrorRef systemError(int errnum, const std::string& what) {
  return makeError(errnum, what, std::generic_category().message(errnum));
}

ErrorRef withNote(const ErrorRef& error, const std::string& note) {
  if (!error || note.empty()) return error;
  if (!error->what().empty()) {
    return std::make_shared<const Error>(error->code(), error->what(), error->reason() + "; " + note, error->path());
  }
  // An error without parts gets the note spliced into its finished text, inside a closing
  // parenthesis if it ends in one: "E(code: 5)" with the note "n" becomes "E(code: 5; n)".
  std::string debug = error->debugDescription();
  const bool closed = !debug.empty() && debug.back() == ')';
  if (closed) debug.pop_back();
  debug += "; " + note + (closed ? ")" : "");
  return std::make_shared<const Error>(error->code(), error->description() + "; " + note, debug);
}

ErrorRef aboutFile(const ErrorRef& error, const std::string& path) {
  // A path already named stays, so callers further out can apply this again without harm.
  if (!error || error->what().empty() || !error->path().empty()) return error;
  return std::make_shared<const Error>(error->code(), error->what(), error->reason(), path);
}

}  // namespace media
