/*
 * Opens the folder of an output path once and keeps its descriptor, so that the checks, the
 * flushes and the caller's rename act on that same folder whatever happens to its path. open() has
 * to succeed first: it splits the path into parent_ and name_, and its refusals look the name up
 * through fd_. checkInPlace() later sets parent_, resolved afresh, against fd_.
 */
#include "media/output/output_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "media/output/output_path.h"

namespace media {

namespace {

// CAP_FOWNER lets its holder replace anyone's entry in a sticky folder.
bool mayOverrideOwners() {
  // Version 3 spreads the capabilities over 32-bit words: CAP_TO_INDEX picks the word, CAP_TO_MASK
  // the bit in it. Pid 0 asks about the caller; if the call fails, an effective uid of 0 decides
  // instead.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

OutputFolder::~OutputFolder() {
  if (fd_ >= 0) ::close(fd_);
}

ErrorRef OutputFolder::open(const std::filesystem::path& path) {
  if (path.empty()) return systemError(ENOENT, kOpeningTheOutput);
  name_ = path.filename().string();
  // "x/" and "." name folders.
  if (name_.empty() || name_ == "." || name_ == "..") return systemError(EISDIR, kOpeningTheOutput);
  // A bare "movie.mp4" has an empty parent, which ::open would refuse with ENOENT.
  parent_ = path.parent_path().empty() ? "." : path.parent_path();
  fd_ = ::open(parent_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return systemError(errno, kOpeningTheOutput);
  // Not positive where there is no fixed limit or no answer; NAME_MAX then serves. The length is
  // counted in bytes.
  const long longest = ::fpathconf(fd_, _PC_NAME_MAX);
  if (name_.size() > static_cast<std::size_t>(longest > 0 ? longest : NAME_MAX)) {
    return systemError(ENAMETOOLONG, kOpeningTheOutput);
  }
  if (auto e = refusalOfOutputPath(fd_, name_.c_str())) return e;
  if (auto e = refusalOfAttributes(fd_, name_.c_str())) return e;
  return checkReplaceable();
}

// What stands at the path, which stays until the movie is renamed over it,
// must be replaceable by that rename: in a sticky folder only its owner, the
// folder's owner or a holder of CAP_FOWNER may.
ErrorRef OutputFolder::checkReplaceable() const {
  struct stat entry {}, folder {};
  // The owner of a link counts, not its target's, as the rename replaces the link.
  if (::fstatat(fd_, name_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  if (::fstat(fd_, &folder) != 0) return systemError(errno, kOpeningTheOutput);
  const uid_t self = ::geteuid();
  if (!(folder.st_mode & S_ISVTX) || entry.st_uid == self || folder.st_uid == self || mayOverrideOwners()) {
    return nullptr;
  }
  return makeError(EPERM, kOpeningTheOutput,
                   std::string(std::strerror(EPERM)) +
                       " (what stands at the path belongs to another user, in a sticky folder)");
}

ErrorRef OutputFolder::flush() const {
  // EINVAL and ENOSYS mean that flushing is not supported here; others, such as EIO, are real
  // failures.
  if (::fsync(fd_) == 0 || errno == EINVAL || errno == ENOSYS) return nullptr;
  return systemError(errno, "flushing the output folder");
}

ErrorRef OutputFolder::checkInPlace(const char* what) const {
  struct stat atPath {}, held {};
  if (::stat(parent_.c_str(), &atPath) != 0) return systemError(errno, what);
  if (::fstat(fd_, &held) != 0) return systemError(errno, what);
  if (!sameFile(atPath, held)) {
    return makeError(ENOENT, what, "the output folder was moved or replaced while the movie was written");
  }
  return nullptr;
}

}  // namespace media
