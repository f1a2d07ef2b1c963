#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "child_process.h"
#include "fuse_mount.h"

// A folder on power_cut_fs (see power_cut_fs.cpp) for as long as the object
// lives, or until unmount(): a file system of the test's own through FUSE,
// over a folder that stands for its disk, which cuts the power at its
// `cut`-th write and loses what it had not flushed as `loss` says; or which
// holds calls as `held` says, each until the test lets it go, checks
// permissions as the kernel does, and lets other users in. Started as a
// child and stopped by its PID, whatever the outcome. Needs root (or a user
// FUSE lets mount), /dev/fuse and Debian's fuse; no system file is read or
// changed.
class PowerCutFolder {
 public:
  enum class Held { Nothing, TheCloseAfterTheFirstFlush, EveryChmod };

  PowerCutFolder(long cut, const std::string& loss, unsigned seed, std::size_t lag, Held held = Held::Nothing);
  PowerCutFolder(const PowerCutFolder&) = delete;
  PowerCutFolder& operator=(const PowerCutFolder&) = delete;

  // Empty once the folder is mounted; otherwise why it is not.
  const std::string& failure() const { return failure_; }
  // Through the file system.
  std::string path(const std::string& name = "") const;
  // What the disk holds: after unmount(), what a power cut left.
  std::string disk(const std::string& name = "") const;
  // Once the n-th held call (from 1) is held, the path it names (a chmod's,
  // within the file system), or nothing where `keepWaiting` says to stop
  // waiting first.
  std::optional<std::string> heldCall(int n, const std::function<bool()>& keepWaiting) const;
  void letGo(int n) const;
  // The writes it saw; returns once it has gone.
  long unmount();

 private:
  TempDir dir_;
  std::unique_ptr<FuseMount> mount_;  // unmounted before its folder goes
  std::string failure_;
};
