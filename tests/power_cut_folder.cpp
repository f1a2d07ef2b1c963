#include "power_cut_folder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "build_settings.h"

namespace {

bool isMountedOver(const std::string& folder) {
  struct stat inside {}, above {};
  return ::stat(folder.c_str(), &inside) == 0 && ::stat((folder + "/..").c_str(), &above) == 0 &&
         inside.st_dev != above.st_dev;
}

}  // namespace

PowerCutFolder::PowerCutFolder(long cut, const std::string& loss, unsigned seed, std::size_t lag) {
  if (std::string(TABRISK_POWER_CUT_FS).empty()) {
    failure_ = "this build has no power_cut_fs: FUSE's library (Debian's libfuse-dev) was not found";
    return;
  }
  std::filesystem::create_directory(dir_.path("disk"));
  std::filesystem::create_directory(dir_.path("mounted"));
  const std::string log = dir_.path("power_cut_fs.log"), folder = dir_.path("mounted");
  daemon_ = startInBackground({TABRISK_POWER_CUT_FS, dir_.path("disk"), folder, std::to_string(cut), loss,
                               std::to_string(seed), std::to_string(lag), dir_.path("writes")},
                              log);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!isMountedOver(folder)) {
    if (daemon_ < 0 || ::waitpid(daemon_, nullptr, WNOHANG) == daemon_ || std::chrono::steady_clock::now() > deadline) {
      if (daemon_ > 0) stopInBackground(daemon_);
      daemon_ = -1;
      failure_ = "power_cut_fs did not mount its folder: " + readFile(log);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

PowerCutFolder::~PowerCutFolder() { (void)unmount(); }

std::string PowerCutFolder::path(const std::string& name) const {
  return dir_.path("mounted") + (name.empty() ? "" : "/" + name);
}

std::string PowerCutFolder::disk(const std::string& name) const {
  return dir_.path("disk") + (name.empty() ? "" : "/" + name);
}

long PowerCutFolder::unmount() {
  if (daemon_ < 0) return 0;
  (void)runProgram({"/usr/bin/fusermount", "-u", dir_.path("mounted")});
  stopInBackground(daemon_);
  daemon_ = -1;
  const std::string writes = readFile(dir_.path("writes"));
  return writes.empty() ? 0 : std::stol(writes);
}
