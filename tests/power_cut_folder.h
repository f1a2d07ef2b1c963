#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fuse_mount.h"
#include "system_call_filters.h"

// What a PowerCutFolder does beside keeping files: cut the power at its
// `cut`-th write (0: never), losing what it had not flushed as `loss` says
// (forget, zero, some, tail, see power_cut_fs.cpp); hold calls, each until
// the test lets it go; fail reads; answer folder flushes as told; refuse
// ACLs.
struct PowerCut {
  // An open is held whatever signal its caller handles meanwhile; the others
  // end with EINTR where the caller's signal interrupts them.
  enum class Held { Nothing, TheCloseAfterTheFirstFlush, EveryChmod, EveryExclusiveLock, EveryOpen };

  long cut = 0;
  std::string loss = "forget";
  unsigned seed = 0;
  std::size_t lag = 0;  // the bytes written that wait unflushed, at most
  Held held = Held::Nothing;
  long readsFailFrom = -1;  // from this offset of any file on, none where negative
  std::vector<int> folderFlushes{};  // errno values in turn, the last for the rest
  bool aclsReadOnly = false;  // as the disk holds them, and none can be set
};

// A folder on power_cut_fs for as long as the object lives, or until
// unmount(): a file system of the test's own through FUSE, over a folder
// that stands for its disk, which does what `does` says. It checks
// permissions as the kernel does from the modes alone, lets other users in,
// and makes a file or folder its caller's.
// Started as a child and stopped by its PID, whatever the outcome. Needs
// root (or a user FUSE lets mount), /dev/fuse and Debian's fuse; no system
// file is read or changed.
class PowerCutFolder {
 public:
  struct Seen {
    long writes = 0;
    long folderFlushes = 0;
  };

  explicit PowerCutFolder(const PowerCut& does);
  PowerCutFolder(const PowerCutFolder&) = delete;
  PowerCutFolder& operator=(const PowerCutFolder&) = delete;

  // Empty once the folder is mounted; otherwise why it is not.
  const std::string& failure() const { return failure_; }
  // Through the file system.
  std::string path(const std::string& name = "") const;
  // What the disk holds: after unmount(), what a power cut left.
  std::string disk(const std::string& name = "") const;
  // Once the n-th held call (from 1) is held, the path of the file it was
  // called for, or nothing where `keepWaiting` says to stop waiting first.
  std::optional<std::string> heldCall(int n, const std::function<bool()>& keepWaiting) const;
  void letGo(int n) const;
  // What it saw; returns once it has gone.
  Seen unmount();

 private:
  TempDir dir_;
  std::unique_ptr<FuseMount> mount_;  // unmounted before its folder goes
  std::string failure_;
};

// Answers each call a PowerCutFolder holds, in turn, on a thread of its own:
// `answer` is given the path of the file it was called for, and the call
// goes on once it returns. Until finish().
class HeldCallAnswers {
 public:
  HeldCallAnswers(const PowerCutFolder& folder, std::function<void(const std::string& path)> answer);
  ~HeldCallAnswers() { finish(); }
  HeldCallAnswers(const HeldCallAnswers&) = delete;
  HeldCallAnswers& operator=(const HeldCallAnswers&) = delete;

  // The calls answered; once no more can be, as what made them has ended.
  int finish();

 private:
  std::atomic<bool> running_{true};
  int answered_ = 0;
  std::thread answering_;
};

// Each call of one system call that a run makes, given to `answer` with the
// path of the file it is for before the call goes on: through a filter of
// `number` put in the run's child (`fileOf` finds the file in the call's
// arguments), or, where the test has a `holding` folder (no filter can be
// put), as that folder holds its calls. Made before the run, with its
// options.
class WatchedCalls {
 public:
  using FileOf = std::function<std::string(pid_t caller, const std::uint64_t (&arguments)[6])>;
  WatchedCalls(long number, FileOf fileOf, const PowerCutFolder* holding,
               std::function<void(const std::string& path)> answer, RunOptions* options);
  WatchedCalls(const WatchedCalls&) = delete;
  WatchedCalls& operator=(const WatchedCalls&) = delete;

  // The calls answered; once the run has ended.
  int finish();

 private:
  std::optional<SupervisedSystemCall> filtered_;
  std::optional<HeldCallAnswers> held_;
};

// A test makes the tool's calls fail or wait through a filter where the
// machine lets it put one, and otherwise (as under an emulator) through a
// PowerCutFolder, as root. Empty where one of the two can serve; otherwise
// why neither can.
std::string whyNoCallCanBeMadeToFailOrWait();
