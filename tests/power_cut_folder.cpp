#include "power_cut_folder.h"

#include <filesystem>

#include "build_settings.h"

PowerCutFolder::PowerCutFolder(long cut, const std::string& loss, unsigned seed, std::size_t lag,
                               const std::string& hold) {
  if (std::string(TABRISK_POWER_CUT_FS).empty()) {
    failure_ = "this build has no power_cut_fs: FUSE's library (Debian's libfuse-dev) was not found";
    return;
  }
  std::filesystem::create_directory(dir_.path("disk"));
  std::filesystem::create_directory(dir_.path("mounted"));
  std::vector<std::string> daemon{TABRISK_POWER_CUT_FS, dir_.path("disk"), dir_.path("mounted"), std::to_string(cut),
                                  loss, std::to_string(seed), std::to_string(lag), dir_.path("writes")};
  if (!hold.empty()) daemon.push_back(hold);
  mount_ = std::make_unique<FuseMount>(daemon, dir_.path("mounted"), dir_.path("power_cut_fs.log"));
  if (!mount_->failure().empty()) failure_ = "power_cut_fs did not mount its folder: " + mount_->failure();
}

std::string PowerCutFolder::path(const std::string& name) const {
  return dir_.path("mounted") + (name.empty() ? "" : "/" + name);
}

std::string PowerCutFolder::disk(const std::string& name) const {
  return dir_.path("disk") + (name.empty() ? "" : "/" + name);
}

long PowerCutFolder::unmount() {
  if (mount_) mount_->unmount();
  const std::string writes = readFile(dir_.path("writes"));
  return writes.empty() ? 0 : std::stol(writes);
}
