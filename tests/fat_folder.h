#pragma once

#include <memory>
#include <string>

#include "child_process.h"
#include "fuse_mount.h"

// A folder on a FAT file system of its own, for as long as the object
// lives: an image made by mkfs.vfat in a temporary folder, mounted read-write
// through FUSE by fusefat, started as a child and stopped by its PID at the
// end, whatever the outcome. FAT keeps no modes: setting one fails there.
// Needs root (or a user FUSE lets mount), /dev/fuse, and Debian's fusefat
// and dosfstools; no system file is read or changed.
class FatFolder {
 public:
  FatFolder();
  FatFolder(const FatFolder&) = delete;
  FatFolder& operator=(const FatFolder&) = delete;

  // Empty once the folder is mounted; otherwise why it is not.
  const std::string& failure() const { return failure_; }
  std::string path(const std::string& name = "") const;

 private:
  TempDir dir_;
  std::unique_ptr<FuseMount> mount_;  // unmounted before its folder goes
  std::string failure_;
};
