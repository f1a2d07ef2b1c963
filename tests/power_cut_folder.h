#pragma once

#include <memory>
#include <string>

#include "child_process.h"
#include "fuse_mount.h"

// A folder on power_cut_fs (see power_cut_fs.cpp) for as long as the object
// lives, or until unmount(): a file system of the test's own through FUSE,
// over a folder that stands for its disk, which cuts the power at its
// `cut`-th write and loses what it had not flushed as `loss` says, or, given
// `hold`, holds the close that follows a file's first flush until `go` is
// made in that folder (see power_cut_fs.cpp). Started
// as a child and stopped by its PID, whatever the outcome. Needs root (or a
// user FUSE lets mount), /dev/fuse and Debian's fuse; no system file is
// read or changed.
class PowerCutFolder {
 public:
  PowerCutFolder(long cut, const std::string& loss, unsigned seed, std::size_t lag, const std::string& hold = "");
  PowerCutFolder(const PowerCutFolder&) = delete;
  PowerCutFolder& operator=(const PowerCutFolder&) = delete;

  // Empty once the folder is mounted; otherwise why it is not.
  const std::string& failure() const { return failure_; }
  // Through the file system.
  std::string path(const std::string& name = "") const;
  // What the disk holds: after unmount(), what a power cut left.
  std::string disk(const std::string& name = "") const;
  // The writes it saw; returns once it has gone.
  long unmount();

 private:
  TempDir dir_;
  std::unique_ptr<FuseMount> mount_;  // unmounted before its folder goes
  std::string failure_;
};
