/*
 * Parks a regular file's flush on a condition variable, while two flags under one mutex tell the
 * test it has arrived and the flush when to go on.
 */
#include "held_finish.h"

#include <sys/stat.h>

#include <chrono>

bool HeldFinish::waitUntilHeld() {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return held_; });
}

void HeldFinish::letGo() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

// The flush of a file waits; that of a folder goes on.
int HeldFinish::answer(pid_t caller, const std::uint64_t (&arguments)[6]) {
  if (!S_ISREG(modeOfDescriptor(caller, arguments[0]))) return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  held_ = true;
  changed_.notify_all();
  // Nothing resets released_, so a flush that comes after letGo passes without waiting.
  changed_.wait(lock, [&] { return released_; });
  return 0;
}
