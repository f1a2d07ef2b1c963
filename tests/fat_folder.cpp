/*
 * Makes, formats and mounts the image in the constructor; a command or mount that fails leaves its
 * reason in failure_.
 */
#include "fat_folder.h"

#include <filesystem>

FatFolder::FatFolder() {
  std::filesystem::create_directory(dir_.path("fat"));
  const Outcome made = runProgram({"/usr/bin/truncate", "-s", "64M", dir_.path("image")});
  const Outcome formatted = runProgram({"/usr/sbin/mkfs.vfat", dir_.path("image")});
  if (made.status != 0 || formatted.status != 0) {
    failure_ = "the FAT image could not be made: " + made.err + formatted.err;
    return;
  }
  // With -f the daemon stays in the foreground, so the PID that FuseMount waits for is its own.
  mount_ = std::make_unique<FuseMount>(
      std::vector<std::string>{"/usr/bin/fusefat", "-f", "-o", "rw+", dir_.path("image"), dir_.path("fat")},
      dir_.path("fat"), dir_.path("fusefat.log"));
  if (!mount_->failure().empty()) failure_ = "fusefat did not mount the image: " + mount_->failure();
}

std::string FatFolder::path(const std::string& name) const {
  // No name gives the mounted folder itself.
  return dir_.path("fat") + (name.empty() ? "" : "/" + name);
}
