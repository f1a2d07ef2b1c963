#pragma once

#include <memory>
#include <string>

namespace media {

// An error of the media layer: a code (an errno or libav error value where
// there is one), a short description, and a debug description that names
// what failed and why.
class Error {
 public:
  Error(int code, std::string description, std::string debugDescription)
      : code_(code),
        description_(std::move(description)),
        debugDescription_(std::move(debugDescription)) {}

  int code() const { return code_; }
  const std::string& description() const { return description_; }
  const std::string& debugDescription() const { return debugDescription_; }

 private:
  int code_;
  std::string description_;
  std::string debugDescription_;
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

}  // namespace media
