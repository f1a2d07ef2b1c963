#pragma once

#include <filesystem>
#include <string>

#include "media/base/error.h"

namespace media {

// The folder a movie goes into, held open from the start, and the name the
// movie takes there: what a movie's own file, and a finished file placed at
// a path, are both checked against and flushed by.
class OutputFolder {
 public:
  OutputFolder() = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

  // Refuses at once what would only fail at the end: what the output path's
  // rule refuses, a name too long for the folder, a folder or an entry whose
  // attributes keep the rename and the removal from it, and an entry that
  // the final rename may not replace.
  ErrorRef open(const std::filesystem::path& path);
  int descriptor() const { return fd_; }
  // The path's last component.
  const std::string& name() const { return name_; }
  // As the path names it.
  const std::filesystem::path& parent() const { return parent_; }
  // So that a rename in it survives a power cut. Some file systems cannot
  // flush a folder; a movie is whole there as well.
  ErrorRef flush() const;
  // Whether the path still leads to this folder: one moved away meanwhile
  // would take the movie with it, and the path would stay empty.
  ErrorRef checkInPlace(const char* what) const;

 private:
  ErrorRef checkReplaceable() const;

  std::filesystem::path parent_;
  int fd_ = -1;
  std::string name_;
};

}  // namespace media
