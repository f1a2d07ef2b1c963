#include "media/output/output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace media {

namespace {

constexpr const char* kOpening = "opening the output file";

const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

ErrorRef refusalOf(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return systemError(EISDIR, kOpening);
  return makeError(EEXIST, kOpening, std::string("the output location is ") + kindOf(mode));
}

// The file removeOldOutput took away, so that its successor keeps its bits.
struct Removed {
  dev_t device = 0;
  ino_t folder = 0;
  std::string name;
  mode_t permissions = 0;
};
std::mutex removedMutex;
std::optional<Removed> removed;

void remember(const std::filesystem::path& path, mode_t mode) {
  const std::filesystem::path parent = path.parent_path();
  struct stat folder {};
  if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return;
  std::lock_guard lock(removedMutex);
  removed = Removed{folder.st_dev, folder.st_ino, path.filename().string(), mode & 0777};
}

}  // namespace

ErrorRef refusalOfOutputPath(int folder, const char* name) {
  struct stat entry {};
  if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;
  if (!S_ISLNK(entry.st_mode)) return refusalOf(entry.st_mode);
  // A link that leads nowhere (or round in circles) can only be replaced.
  struct stat target {};
  if (::fstatat(folder, name, &target, 0) != 0) return nullptr;
  return refusalOf(target.st_mode);
}

void removeOldOutput(const std::filesystem::path& path) {
  if (path.empty() || refusalOfOutputPath(AT_FDCWD, path.c_str())) return;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return;
  // unlink never removes a directory, whatever stands there by now.
  if (::unlink(path.c_str()) == 0 && S_ISREG(entry.st_mode)) remember(path, entry.st_mode);
}

std::optional<mode_t> permissionsOfRemoved(int folder, const std::string& name) {
  struct stat held {};
  if (::fstat(folder, &held) != 0) return std::nullopt;
  std::lock_guard lock(removedMutex);
  if (!removed || removed->device != held.st_dev || removed->folder != held.st_ino ||
      removed->name != name) {
    return std::nullopt;
  }
  return removed->permissions;
}

}  // namespace media
