#include "media/output/output_path.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace media {

namespace {

// Nothing the system refused, so no code of the system's fits better than
// that of an argument the tool cannot take.
ErrorRef refusal(const char* what) {
  return makeError(EINVAL, kOpeningTheOutput, std::string("the output location is ") + what);
}

const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

ErrorRef refusalOf(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return systemError(EISDIR, kOpeningTheOutput);
  return refusal(kindOf(mode));
}

// /dev/stdout and its kind lead to whatever the descriptor is open on: a
// movie put there would replace the link, a system's own as well.
bool isStandardDescriptor(const struct stat& file) {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat open {};
    if (::fstat(fd, &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) return true;
  }
  return false;
}

bool leadsIntoProc(int folder, const char* name) {
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(folder, name, target, sizeof target);
  return length > 0 && std::string_view(target, static_cast<std::size_t>(length)).starts_with("/proc/");
}

}  // namespace

ErrorRef refusalOfOutputPath(int folder, const char* name) {
  struct stat entry {};
  if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  if (isStandardDescriptor(entry)) return refusal("the tool's own standard input, output or error");
  if (!S_ISLNK(entry.st_mode)) return refusalOf(entry.st_mode);
  struct stat target {};
  const bool leads = ::fstatat(folder, name, &target, 0) == 0;
  if (leads && isStandardDescriptor(target)) return refusal("the tool's own standard input, output or error");
  if (leadsIntoProc(folder, name)) return refusal("a link into /proc, to a process's descriptors");
  // A link that leads nowhere (or round in circles) can only be replaced.
  return leads ? refusalOf(target.st_mode) : nullptr;
}

namespace {

// chattr's flags, where the file system keeps them.
std::optional<int> attributesOf(int fd) {
  int flags = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
  return flags;
}

const char* lockedBy(int flags) {
  if (flags & FS_IMMUTABLE_FL) return "immutable";
  if (flags & FS_APPEND_FL) return "append-only";
  return nullptr;
}

ErrorRef locked(const char* what, const char* how) {
  return makeError(EPERM, kOpeningTheOutput,
                   std::string(std::strerror(EPERM)) + " (" + what + " is " + how +
                       ", so the movie could neither take its path nor be removed)");
}

}  // namespace

ErrorRef refusalOfAttributes(int folder, const char* name) {
  const std::optional<int> ofFolder = attributesOf(folder);
  if (const char* how = ofFolder ? lockedBy(*ofFolder) : nullptr) return locked("the output folder", how);
  // Only a regular file is opened to ask: no link is followed, no device
  // or pipe is touched. One that cannot be read cannot tell.
  const int entry = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (entry < 0) return nullptr;
  struct stat st {};
  const bool regular = ::fstat(entry, &st) == 0 && S_ISREG(st.st_mode);
  const std::optional<int> ofEntry = regular ? attributesOf(entry) : std::nullopt;
  ::close(entry);
  if (const char* how = ofEntry ? lockedBy(*ofEntry) : nullptr) return locked("what stands at the path", how);
  return nullptr;
}

}  // namespace media
