/*
 * Holds a run at its flush of a regular file until the test lets it go: through a supervised
 * fsync, or, where calls cannot be filtered, through a PowerCutFolder that holds a close instead.
 * The child calls holdInChild, while the test calls waitUntilHeld and then letGo; held_ and
 * released_, both under mutex_, carry the news between the test and answer.
 */
#include "held_finish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

HeldFinish::HeldFinish() {
  if (systemCallsCanBeFiltered()) {
    flushes_.emplace(SYS_fsync, [this](pid_t caller, const std::uint64_t(&arguments)[6]) {
      return answer(caller, arguments);
    });
    return;
  }
  unavailable_ = whyNoCallCanBeMadeToFailOrWait();
  if (!unavailable_.empty()) return;
  holding_ = std::make_unique<PowerCutFolder>(PowerCut{.held = PowerCut::Held::TheCloseAfterTheFirstFlush});
  if (!holding_->failure().empty()) {
    unavailable_ = whySystemCallsCannotBeFiltered() + ", and " + holding_->failure();
  }
}

HeldFinish::~HeldFinish() {
  // A run still held is freed first, or its fsync would wait on.
  letGo();
  holding_.reset();  // unmounted while its folder stands
}

std::string HeldFinish::path(const std::string& name) const {
  return holding_ ? holding_->path(name) : dir_.path(name);
}

// Without a filter the child has nothing to set up.
bool HeldFinish::holdInChild() { return !flushes_ || flushes_->superviseInChild(); }

bool HeldFinish::waitUntilHeld() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  if (holding_) return holding_->heldCall(1, [&] { return std::chrono::steady_clock::now() < deadline; }).has_value();
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return held_; });
}

void HeldFinish::letGo() {
  if (holding_) {
    holding_->letGo(1);
    return;
  }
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
  // released_ stays true, so later flushes pass without waiting.
  changed_.wait(lock, [&] { return released_; });
  return 0;
}

const std::string& whyRunsCannotBeHeld() {
  static const std::string why = HeldFinish().unavailable();
  return why;
}
