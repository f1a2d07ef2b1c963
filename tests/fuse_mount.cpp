#include "fuse_mount.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "child_process.h"

namespace {

bool isMountedOver(const std::string& folder) {
  struct stat inside {}, above {};
  return ::stat(folder.c_str(), &inside) == 0 && ::stat((folder + "/..").c_str(), &above) == 0 &&
         inside.st_dev != above.st_dev;
}

}  // namespace

FuseMount::FuseMount(const std::vector<std::string>& daemon, const std::string& folder, const std::string& log)
    : folder_(folder) {
  daemon_ = startInBackground(daemon, log);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!isMountedOver(folder)) {
    if (daemon_ < 0 || ::waitpid(daemon_, nullptr, WNOHANG) == daemon_ || std::chrono::steady_clock::now() > deadline) {
      if (daemon_ > 0) stopInBackground(daemon_);
      daemon_ = -1;
      failure_ = readFile(log);
      if (failure_.empty()) failure_ = "it said nothing";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void FuseMount::unmount() {
  if (daemon_ < 0) return;
  // Unmounted, the daemon finishes on its own (a slow one, an emulated
  // one, too); it is stopped only where it does not.
  if (runProgram({"/usr/bin/fusermount", "-u", folder_}).status == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
        daemon_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  stopInBackground(daemon_);
  daemon_ = -1;
  // Where the folder was busy and its daemon has gone, it is let go once it
  // is closed, rather than left mounted and unreachable.
  if (isMountedOver(folder_) || ::access(folder_.c_str(), F_OK) != 0) {
    (void)runProgram({"/usr/bin/fusermount", "-u", "-z", folder_});
  }
}
