/*
 * Puts a finished file at its path by a rename within one folder, giving it first the permissions
 * of the file it replaces, if there is one. Contents and folder are flushed before the rename, so
 * that a failure up to then leaves the path as it was.
 */
#include "media/output/placed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "media/output/kept_permissions.h"
#include "media/output/output_folder.h"

namespace media {

namespace {

constexpr const char* kPlacing = "putting the file at its path";

}  // namespace

ErrorRef placeFinishedFile(const std::filesystem::path& file, const std::filesystem::path& path) {
  OutputFolder folder;
  if (auto e = folder.open(path)) return e;
  const std::string name = file.filename().string();
  // Only the last component is looked up, in the path's folder: for "a/x" and "b/y" this opens
  // "b/x", which the comparison below tells apart from "a/x".
  const int fd = ::openat(folder.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return systemError(errno, kPlacing);
  struct stat opened {}, named {};
  const bool same = ::fstat(fd, &opened) == 0 && ::stat(file.c_str(), &named) == 0 &&
                    opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  // Holds the first failure while the later steps are skipped, so that fd is closed on each way
  // out.
  ErrorRef failure;
  if (!same || !S_ISREG(opened.st_mode)) {
    failure = makeError(EINVAL, kPlacing, file.string() + " is no file of the path's folder");
  }
  const std::optional<KeptPermissions> kept =
      permissionsToKeep(folder.descriptor(), folder.name().c_str(), path.c_str());
  if (!failure && kept) failure = givePermissions(fd, *kept);
  // Comes after the permissions, so that the flush covers them too.
  if (!failure && ::fsync(fd) != 0) failure = systemError(errno, "flushing the file to disk");
  if (::close(fd) != 0 && !failure) failure = systemError(errno, kPlacing);
  if (failure) return failure;
  if (auto e = folder.checkInPlace(kPlacing)) return e;
  if (auto e = folder.flush()) return e;
  if (::renameat(folder.descriptor(), name.c_str(), folder.descriptor(), folder.name().c_str()) != 0) {
    return systemError(errno, kPlacing);
  }
  if (auto e = folder.flush()) return withNote(e, "the file is at its path, its folder not flushed");
  return nullptr;
}

}  // namespace media
