#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "child_process.h"
#include "power_cut_folder.h"
#include "system_call_filters.h"

// ThreadSanitizer keeps a signal that reached a thread held in a system call
// until the call returns, by when the movie is on its way to its path: a
// held run cannot be given a second request there.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kHeldRunsTakeSignals = false;
#else
inline constexpr bool kHeldRunsTakeSignals = true;
#endif

// Holds a run in its movie's flush to disk, the first step of putting the
// movie at its path, until the test lets it go on: a run that is finishing
// stays unfinished for as long as the test needs, and a signal reaches it
// there. The movie is made in its folder. Where the machine lets the test
// filter system calls, the child's flushes of files wait for the test's
// answer; elsewhere (under an emulator, which takes no filter) the folder
// is a file system of the test's own (power_cut_fs, as root), which holds
// the close that follows the movie's flush. Made before the fork.
class HeldFinish {
 public:
  HeldFinish();
  ~HeldFinish();
  HeldFinish(const HeldFinish&) = delete;
  HeldFinish& operator=(const HeldFinish&) = delete;

  // Empty where a run can be held; otherwise why it cannot.
  const std::string& unavailable() const { return unavailable_; }
  // In the folder where the movie is made.
  std::string path(const std::string& name = "") const;
  // In the child.
  bool holdInChild();
  // False when the run is not held there within a minute.
  bool waitUntilHeld();
  void letGo();

 private:
  int answer(pid_t caller, const std::uint64_t (&arguments)[6]);

  TempDir dir_;  // the movie's folder, where no file system of the test's own holds it
  std::unique_ptr<PowerCutFolder> holding_;
  std::string unavailable_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  // Last, as its thread uses the others.
  std::optional<SupervisedSystemCall> flushes_;
};

// Why no run can be held here, or empty; found out once.
const std::string& whyRunsCannotBeHeld();
