#include "held_finish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

HeldFinish::HeldFinish() {
  if (systemCallsCanBeFiltered()) {
    flushes_.emplace(SYS_fsync, [this](pid_t caller, const std::uint64_t(&arguments)[6]) {
      return answer(caller, arguments);
    });
    return;
  }
  if (::geteuid() != 0) {
    unavailable_ = whySystemCallsCannotBeFiltered() + ", and a file system of the test's own needs root";
    return;
  }
  std::filesystem::create_directory(dir_.path("hold"));
  holding_ = std::make_unique<PowerCutFolder>(0, "forget", 0, 0, dir_.path("hold"));
  if (!holding_->failure().empty()) {
    unavailable_ = whySystemCallsCannotBeFiltered() + ", and " + holding_->failure();
  }
}

HeldFinish::~HeldFinish() {
  letGo();
  holding_.reset();  // unmounted while its folder stands
}

std::string HeldFinish::path(const std::string& name) const {
  return holding_ ? holding_->path(name) : dir_.path(name);
}

bool HeldFinish::holdInChild() { return !flushes_ || flushes_->superviseInChild(); }

bool HeldFinish::waitUntilHeld() {
  if (holding_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(dir_.path("hold/held"))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return held_; });
}

void HeldFinish::letGo() {
  if (holding_) {
    if (!std::filesystem::exists(dir_.path("hold/go"))) writeFile(dir_.path("hold/go"), "");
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
  changed_.wait(lock, [&] { return released_; });
  return 0;
}

const std::string& whyRunsCannotBeHeld() {
  static const std::string why = HeldFinish().unavailable();
  return why;
}
