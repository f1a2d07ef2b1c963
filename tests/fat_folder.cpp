#include "fat_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

bool isMountedOver(const std::string& folder) {
  struct stat inside {}, above {};
  return ::stat(folder.c_str(), &inside) == 0 && ::stat((folder + "/..").c_str(), &above) == 0 &&
         inside.st_dev != above.st_dev;
}

}  // namespace

FatFolder::FatFolder() {
  std::filesystem::create_directory(dir_.path("fat"));
  const Outcome made = runProgram({"/usr/bin/truncate", "-s", "64M", dir_.path("image")});
  const Outcome formatted = runProgram({"/usr/sbin/mkfs.vfat", dir_.path("image")});
  if (made.status != 0 || formatted.status != 0) {
    failure_ = "the FAT image could not be made: " + made.err + formatted.err;
    return;
  }
  const std::string log = dir_.path("fusefat.log"), image = dir_.path("image"), folder = dir_.path("fat");
  daemon_ = ::fork();
  if (daemon_ == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = ::open("/dev/null", O_RDONLY);
    if (out < 0 || none < 0 || ::dup2(none, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
    ::setpgid(0, 0);  // no signal meant for the tests reaches it
    ::execl("/usr/bin/fusefat", "fusefat", "-f", "-o", "rw+", image.c_str(), folder.c_str(), nullptr);
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!isMountedOver(folder)) {
    if (daemon_ < 0 || ::waitpid(daemon_, nullptr, WNOHANG) == daemon_ || std::chrono::steady_clock::now() > deadline) {
      daemon_ = -1;
      failure_ = "fusefat did not mount the image: " + readFile(log);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

FatFolder::~FatFolder() {
  if (daemon_ < 0) return;
  (void)runProgram({"/usr/bin/fusermount", "-u", dir_.path("fat")});
  ::kill(daemon_, SIGTERM);
  ::waitpid(daemon_, nullptr, 0);
}

std::string FatFolder::path(const std::string& name) const { return dir_.path("fat") + (name.empty() ? "" : "/" + name); }
