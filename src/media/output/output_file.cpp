#include "media/output/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "media/output/kept_permissions.h"
#include "media/output/output_path.h"
#include "media/output/run_file_name.h"
#include "media/output/unfinished_files.h"

namespace media {

namespace {

constexpr const char* kPutting = "putting the movie at its path";
constexpr int kNameAttempts = 64;

// CAP_FOWNER lets its holder replace anyone's entry in a sticky folder.
bool mayOverrideOwners() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

OutputFile::~OutputFile() {
  (void)discard();
  if (fd_ >= 0) ::close(fd_);
  if (lock_ >= 0) ::close(lock_);
  if (folder_ >= 0) ::close(folder_);
}

ErrorRef OutputFile::create(const std::filesystem::path& path, std::int32_t rate) {
  if (auto e = openFolder(path)) return e;
  if (auto e = refusalOfOutputPath(folder_, name_.c_str())) return e;
  if (auto e = refusalOfAttributes(folder_, name_.c_str())) return e;
  if (auto e = checkReplaceable()) return e;
  return createHidden(rate);
}

ErrorRef OutputFile::openFolder(const std::filesystem::path& path) {
  if (path.empty()) return systemError(ENOENT, kOpeningTheOutput);
  name_ = path.filename().string();
  // "x/" and "." name folders.
  if (name_.empty() || name_ == "." || name_ == "..") return systemError(EISDIR, kOpeningTheOutput);
  parent_ = path.parent_path().empty() ? "." : path.parent_path();
  folder_ = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return systemError(errno, kOpeningTheOutput);
  const long longest = ::fpathconf(folder_, _PC_NAME_MAX);
  if (name_.size() > static_cast<std::size_t>(longest > 0 ? longest : NAME_MAX)) {
    return systemError(ENAMETOOLONG, kOpeningTheOutput);
  }
  return nullptr;
}

// What stands at the path, which stays until the movie is renamed over it,
// must be replaceable by that rename: in a sticky folder only its owner, the
// folder's owner or a holder of CAP_FOWNER may.
ErrorRef OutputFile::checkReplaceable() const {
  struct stat entry {}, folder {};
  if (::fstatat(folder_, name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  if (::fstat(folder_, &folder) != 0) return systemError(errno, kOpeningTheOutput);
  const uid_t self = ::geteuid();
  if (!(folder.st_mode & S_ISVTX) || entry.st_uid == self || folder.st_uid == self ||
      mayOverrideOwners()) {
    return nullptr;
  }
  return makeError(EPERM, kOpeningTheOutput,
                   std::string(std::strerror(EPERM)) +
                       " (what stands at the path belongs to another user, in a sticky folder)");
}

// The permissions are those of a plain create under the caller's umask, or
// those of the file this movie replaces. These are made from the owner's
// bits alone and only then given the rest, so that a private movie is never
// readable by others, not even in the moment after it is made.
ErrorRef OutputFile::createHidden(std::int32_t rate) {
  const std::optional<KeptPermissions> kept = permissionsToKeep(folder_, name_.c_str(), (parent_ / name_).c_str());
  const mode_t first = kept ? kept->mode & S_IRWXU : 0666;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    hidden_ = runFileName(name_, rate);
    fd_ = ::openat(folder_, hidden_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, first);
    if (fd_ >= 0) {
      slot_ = UnfinishedFiles::add(folder_, hidden_.c_str());
      unfinished_ = true;
      lockForTheRun();
      return kept ? givePermissions(fd_, *kept) : nullptr;
    }
    if (errno != EEXIST) return systemError(errno, kOpeningTheOutput);
  }
  return systemError(EEXIST, kOpeningTheOutput);
}

// On a second descriptor of the same open file, so that the lock outlives
// the writing descriptor's close before the rename. The lock is only a sign
// for whoever looks: a file system without locks, or another process that
// took the lock first (it can read the file), costs the run nothing.
void OutputFile::lockForTheRun() {
  lock_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (lock_ >= 0) (void)::flock(lock_, LOCK_EX | LOCK_NB);
}

ErrorRef OutputFile::commit() {
  if (::fsync(fd_) != 0) return systemError(errno, "flushing the movie to disk");
  if (auto e = closeFile()) return e;
  if (auto e = checkFolderInPlace()) return e;
  // A folder that cannot be flushed fails the run while the older movie is
  // still at the path; after the rename it can only be said.
  if (auto e = flushFolder()) return e;
  if (auto e = rename()) return e;
  unflushedFolder_ = flushFolder();
  return nullptr;
}

// Without this the rename itself may not survive a power cut. Some file
// systems cannot flush a folder; the movie is whole there as well.
ErrorRef OutputFile::flushFolder() const {
  if (::fsync(folder_) == 0 || errno == EINVAL || errno == ENOSYS) return nullptr;
  return systemError(errno, "flushing the output folder");
}

// A folder moved away during the run would take the movie with it, and the
// path would stay empty.
ErrorRef OutputFile::checkFolderInPlace() const {
  struct stat atPath {}, held {};
  if (::stat(parent_.c_str(), &atPath) != 0) return systemError(errno, kPutting);
  if (::fstat(folder_, &held) != 0) return systemError(errno, kPutting);
  if (!sameFile(atPath, held)) {
    return makeError(ENOENT, kPutting,
                     "the output folder was moved or replaced while the movie was written");
  }
  return nullptr;
}

ErrorRef OutputFile::rename() {
  if (!UnfinishedFiles::beginCommit(slot_)) return makeError(EINTR, kPutting, "the run was interrupted");
  if (::renameat(folder_, hidden_.c_str(), folder_, name_.c_str()) != 0) {
    const int cause = errno;
    UnfinishedFiles::abortCommit(slot_);
    return systemError(cause, kPutting);
  }
  unfinished_ = false;
  UnfinishedFiles::endCommit(slot_);
  ::close(std::exchange(lock_, -1));  // the movie, no longer a run's file
  return nullptr;
}

ErrorRef OutputFile::closeFile() {
  if (::close(std::exchange(fd_, -1)) != 0) return systemError(errno, "closing the output file");
  return nullptr;
}

std::string OutputFile::discard() {
  if (!unfinished_.exchange(false)) return {};
  UnfinishedFiles::forget(slot_);
  if (::unlinkat(folder_, hidden_.c_str(), 0) == 0 || errno == ENOENT) return {};
  const int cause = errno;
  return "the unfinished file " + (parent_ / hidden_).string() + " is left, as it could not be removed: " +
         std::generic_category().message(cause);
}

}  // namespace media
