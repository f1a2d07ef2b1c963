#include "media/output/output_path.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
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

std::optional<mode_t> permissionsToKeep(int folder, const char* name) {
  struct stat entry {};
  if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry.st_mode)) return std::nullopt;
  return entry.st_mode & 0777;
}

}  // namespace media
