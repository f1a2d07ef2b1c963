#pragma once

#include <memory>
#include <string>

namespace media {

// An error of the media layer: a code (an errno or libav error value where
// there is one), a short description, and a debug description that names
// what failed and why, and the file it is about where there is one.
class Error {
 public:
  // Descriptions of any words, as a platform's own errors have.
  Error(int code, std::string description, std::string debugDescription)
      : code_(code), description_(std::move(description)), debugDescription_(std::move(debugDescription)) {}
  // What failed, why, and the path of the file it is about (may be empty):
  // "<what> <path>: <why>" and "MediaError(code: <code>, failed: <what>,
  // path: <path>, reason: <why>)".
  Error(int code, const std::string& what, const std::string& reason, const std::string& path);

  int code() const { return code_; }
  const std::string& description() const { return description_; }
  const std::string& debugDescription() const { return debugDescription_; }
  // Of an error made from its parts: those parts, else empty.
  const std::string& what() const { return what_; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }

 private:
  int code_;
  std::string description_;
  std::string debugDescription_;
  std::string what_;
  std::string reason_;
  std::string path_;
};

// Absent means no error.
using ErrorRef = std::shared_ptr<const Error>;

// `what` says what failed, `reason` why, in the words of the library or the
// system.
ErrorRef makeError(int code, const std::string& what, const std::string& reason);
// An error of a system call: errno and the system's text for it.
ErrorRef systemError(int errnum, const std::string& what);
// `error` with a note that follows its reason; `error` itself for no note.
ErrorRef withNote(const ErrorRef& error, const std::string& note);
// `error`, made from its parts and naming no file yet, about the file at
// `path`; any other `error` as it is.
ErrorRef aboutFile(const ErrorRef& error, const std::string& path);

}  // namespace media
