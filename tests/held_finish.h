#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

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
// stays unfinished for as long as the test needs. Made before the fork.
class HeldFinish {
 public:
  HeldFinish() = default;
  ~HeldFinish() { letGo(); }
  HeldFinish(const HeldFinish&) = delete;
  HeldFinish& operator=(const HeldFinish&) = delete;

  // In the child.
  bool holdInChild() { return flushes_.superviseInChild(); }
  // False when the run is not held there within a minute.
  bool waitUntilHeld();
  void letGo();

 private:
  int answer(pid_t caller, const std::uint64_t (&arguments)[6]);

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
  // Last, as its thread uses the others.
  SupervisedSystemCall flushes_{SYS_fsync, [this](pid_t caller, const std::uint64_t(&arguments)[6]) {
                                  return answer(caller, arguments);
                                }};
};
