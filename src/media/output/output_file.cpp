#include "media/output/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "media/base/write_fully.h"
#include "media/output/kept_permissions.h"
#include "media/output/output_path.h"
#include "media/output/run_file_name.h"
#include "media/output/unfinished_files.h"

namespace media {

namespace {

constexpr const char* kPutting = "putting the movie at its path";
constexpr int kNameAttempts = 64;

}  // namespace

OutputFile::~OutputFile() {
  (void)discard();
  if (fd_ >= 0) ::close(fd_);
  if (checksums_ >= 0) ::close(checksums_);
  if (lock_ >= 0) ::close(lock_);
}

ErrorRef OutputFile::create(const std::filesystem::path& path, std::int32_t rate) {
  if (auto e = folder_.open(path)) return e;
  return createHidden(rate);
}

// The permissions are those of a plain create under the caller's umask, or
// those of the file this movie replaces. These are made from the owner's
// bits alone and only then given the rest, so that a private movie is never
// readable by others, not even in the moment after it is made. The
// checksums come first, locked before the run's file has a name: whoever
// opens a run's file by its name finds it, or its checksums, locked by a
// live run, or a dead run's.
ErrorRef OutputFile::createHidden(std::int32_t rate) {
  const std::optional<KeptPermissions> kept =
      permissionsToKeep(folder_.descriptor(), folder_.name().c_str(), (folder_.parent() / folder_.name()).c_str());
  const mode_t first = kept ? kept->mode & S_IRWXU : 0666;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    hidden_ = runFileName(folder_.name(), rate);
    // The checksums' name holds the letters: no run's file has them yet.
    checksums_ = createExclusive(checksumsNameOf(hidden_), first);
    if (checksums_ < 0 && errno == EEXIST) continue;
    if (checksums_ < 0) return systemError(errno, kOpeningTheOutput);
    slot_ = UnfinishedFiles::add(folder_.descriptor(), {hidden_.c_str(), checksumsNameOf(hidden_).c_str()});
    unfinished_ = true;
    if (auto e = startChecksums(kept)) return e;
    fd_ = createExclusive(hidden_, first);
    if (fd_ < 0) return systemError(errno, kOpeningTheOutput);
    lock_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (lock_ < 0) return systemError(errno, kOpeningTheOutput);
    if (auto e = lockForTheRun(lock_)) return e;
    return kept ? givePermissions(fd_, *kept) : nullptr;
  }
  return systemError(EEXIST, kOpeningTheOutput);
}

int OutputFile::createExclusive(const std::string& name, mode_t mode) const {
  return ::openat(folder_.descriptor(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

// A lister holds a file's shared lock for a moment, to see whether a run
// holds it: the run asks again meanwhile. Another's lock held longer is a
// hostile one, and ends the run at its start. A file system without locks
// costs the run nothing: its listers cannot tell a live run there either.
ErrorRef OutputFile::lockForTheRun(int fd) const {
  constexpr auto kPatience = std::chrono::seconds(2);
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return nullptr;
    if (std::chrono::steady_clock::now() > until) {
      return makeError(EWOULDBLOCK, kOpeningTheOutput,
                       std::string(std::strerror(EWOULDBLOCK)) + " (another process holds a lock on the movie's new file)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

// Locked for the run's whole life, with the permissions of the movie's file:
// who may read one may read the other. Only its header for now; a record
// follows each frame.
ErrorRef OutputFile::startChecksums(const std::optional<KeptPermissions>& kept) {
  if (auto e = lockForTheRun(checksums_)) return e;
  if (auto e = kept ? givePermissions(checksums_, *kept) : nullptr) return e;
  if (const int cause = writeFully(checksums_, kChecksumsHeader.data(), kChecksumsHeader.size())) {
    return systemError(cause, kOpeningTheOutput);
  }
  return nullptr;
}

ErrorRef OutputFile::recordFrame(const FrameRecord& record) {
  const auto bytes = encodeRecord(record);
  if (const int cause = writeFully(checksums_, bytes.data(), bytes.size())) {
    return systemError(cause, "recording a frame's checksum");
  }
  return nullptr;
}

ErrorRef OutputFile::commit() {
  if (::fsync(fd_) != 0) return systemError(errno, "flushing the movie to disk");
  if (auto e = closeFile()) return e;
  if (auto e = folder_.checkInPlace(kPutting)) return e;
  // A folder that cannot be flushed fails the run while the older movie is
  // still at the path; after the rename it can only be said.
  if (auto e = folder_.flush()) return e;
  if (auto e = rename()) return e;
  unflushedFolder_ = folder_.flush();
  return nullptr;
}

// The checksums go first: a movie at its path is no run's file any more, and
// a file that a power cut leaves between is whole and flushed.
ErrorRef OutputFile::rename() {
  if (!UnfinishedFiles::beginCommit(slot_)) return makeError(EINTR, kPutting, "the run was interrupted");
  if (::unlinkat(folder_.descriptor(), checksumsNameOf(hidden_).c_str(), 0) != 0 && errno != ENOENT) {
    const int cause = errno;
    UnfinishedFiles::abortCommit(slot_);
    return systemError(cause, kPutting);
  }
  if (::renameat(folder_.descriptor(), hidden_.c_str(), folder_.descriptor(), folder_.name().c_str()) != 0) {
    const int cause = errno;
    UnfinishedFiles::abortCommit(slot_);
    return systemError(cause, kPutting);
  }
  unfinished_ = false;
  UnfinishedFiles::endCommit(slot_);
  ::close(std::exchange(lock_, -1));  // the movie, no longer a run's file
  return nullptr;
}

// What a failed close of the checksums could say, that a record did not
// reach the disk, no longer matters: the movie itself is flushed and whole.
ErrorRef OutputFile::closeFile() {
  (void)::close(std::exchange(checksums_, -1));
  if (::close(std::exchange(fd_, -1)) != 0) return systemError(errno, "closing the output file");
  return nullptr;
}

// With its checksums; what stays is named, for the user to remove.
std::string OutputFile::discard() {
  if (!unfinished_.exchange(false)) return {};
  UnfinishedFiles::forget(slot_);
  const auto remove = [&](const std::string& name) {
    return ::unlinkat(folder_.descriptor(), name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
  };
  const std::string file = (folder_.parent() / hidden_).string(), checksums = checksumsNameOf(file);
  const int ofFile = remove(hidden_), ofChecksums = remove(checksumsNameOf(hidden_));
  if (ofFile && ofChecksums) {
    return "the unfinished file " + file + " and its checksums " + checksums +
           " are left, as they could not be removed: " + std::generic_category().message(ofFile);
  }
  if (ofFile || ofChecksums) {
    return "the unfinished file " + (ofFile ? file : checksums) + " is left, as it could not be removed: " +
           std::generic_category().message(ofFile ? ofFile : ofChecksums);
  }
  return {};
}

}  // namespace media
