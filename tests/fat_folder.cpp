/*
 * The constructor builds an image, starts the daemon that mounts it and polls until the mount
 * shows; the destructor unmounts, then stops that daemon. A failed step leaves its reason in
 * failure_ and daemon_ at -1, which tells the destructor there is nothing to undo.
 */
#include "fat_folder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

bool isMountedOver(const std::string& folder) {
  // A mounted folder has another device number than its parent; before the mount both match. A
  // failed stat counts as not mounted.
  struct stat inside {}, above {};
  return ::stat(folder.c_str(), &inside) == 0 && ::stat((folder + "/..").c_str(), &above) == 0 &&
         inside.st_dev != above.st_dev;
}

}  // namespace

FatFolder::FatFolder() {
  std::filesystem::create_directory(dir_.path("fat"));
  const Outcome made = runProgram({"/usr/bin/truncate", "-s", "64M", dir_.path("image")});
  const Outcome formatted = runProgram({"/usr/sbin/mkfs.vfat", dir_.path("image")});
  if (made.status != 0 || formatted.status != 0) {
    failure_ = "the FAT image could not be made: " + made.err + formatted.err;
    return;
  }
  const std::string log = dir_.path("fusefat.log"), folder = dir_.path("fat");
  // -f keeps fusefat in the foreground, so daemon_ stays the PID of the process serving the mount.
  daemon_ = startInBackground({"/usr/bin/fusefat", "-f", "-o", "rw+", dir_.path("image"), folder}, log);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!isMountedOver(folder)) {
    if (daemon_ < 0 || ::waitpid(daemon_, nullptr, WNOHANG) == daemon_ || std::chrono::steady_clock::now() > deadline) {
      if (daemon_ > 0) stopInBackground(daemon_);
      daemon_ = -1;
      failure_ = "fusefat did not mount the image: " + readFile(log);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FatFolder::~FatFolder() {
  if (daemon_ < 0) return;
  (void)runProgram({"/usr/bin/fusermount", "-u", dir_.path("fat")});
  stopInBackground(daemon_);
}

std::string FatFolder::path(const std::string& name) const {
  // An empty name gives the mount point itself, without a trailing slash.
  return dir_.path("fat") + (name.empty() ? "" : "/" + name);
}
