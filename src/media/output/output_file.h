#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "media/base/error.h"
#include "media/output/frame_checksums.h"
#include "media/output/kept_permissions.h"
#include "media/output/output_folder.h"

namespace media {

// The file a movie is written into: a new hidden file beside the path, made
// exclusively and without following links, that takes the path's name only
// once it is whole. At the path there is then the finished movie, or what
// stood there before, whatever ends the run; a link planted there is
// replaced, never followed. Beside it, until the movie is at its path, the
// checksum of every frame it holds (see frame_checksums.h). For as long as
// the run lives it holds a lock on both, taken on the checksums before the
// hidden file has a name, which the kernel drops however the process ends:
// a run's file that nobody holds, nor its checksums, is a dead run's.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // An unfinished file goes with its writer.
  ~OutputFile();

  // Refuses at once what would only fail at the end (see OutputFolder::open).
  // `rate`, the movie's frames a second where known (else 0), goes into the
  // hidden file's name (see runFileName), for a salvage to read.
  ErrorRef create(const std::filesystem::path& path, std::int32_t rate);
  int descriptor() const { return fd_; }
  // After the frame is in the file.
  ErrorRef recordFrame(const FrameRecord& record);
  // Flushes the file to disk, renames it over the path and flushes the
  // folder, provided the path still leads to the folder it was written in.
  // A failure leaves what stood at the path.
  ErrorRef commit();
  // After a commit: why the folder could not be flushed once the movie was
  // at its path, if it could not.
  const ErrorRef& unflushedFolder() const { return unflushedFolder_; }
  // Removes the unfinished file; another thread may still be writing to it.
  // What it could not remove (a folder made read-only) it names, for the
  // failure's reason; empty otherwise.
  std::string discard();

 private:
  ErrorRef createHidden(std::int32_t rate);
  int createExclusive(const std::string& name, mode_t mode) const;
  ErrorRef lockForTheRun(int fd) const;
  ErrorRef startChecksums(const std::optional<KeptPermissions>& kept);
  ErrorRef rename();
  ErrorRef closeFile();

  OutputFolder folder_;
  int fd_ = -1;
  int lock_ = -1;  // the same open file as fd_, which holds the run's lock until the end
  int checksums_ = -1;  // locked for the run as well
  std::string hidden_;  // the file's own name, in the same folder
  int slot_ = -1;       // its entry among the unfinished files
  std::atomic<bool> unfinished_{false};
  ErrorRef unflushedFolder_;
};

}  // namespace media
