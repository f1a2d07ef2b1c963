#include "power_cut_folder.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "build_settings.h"

PowerCutFolder::PowerCutFolder(long cut, const std::string& loss, unsigned seed, std::size_t lag, Held held) {
  if (std::string(TABRISK_POWER_CUT_FS).empty()) {
    failure_ = "this build has no power_cut_fs: FUSE's library (Debian's libfuse-dev) was not found";
    return;
  }
  std::filesystem::create_directory(dir_.path("disk"));
  std::filesystem::create_directory(dir_.path("mounted"));
  std::vector<std::string> daemon{TABRISK_POWER_CUT_FS, dir_.path("disk"), dir_.path("mounted"), std::to_string(cut),
                                  loss, std::to_string(seed), std::to_string(lag), dir_.path("writes")};
  if (held != Held::Nothing) {
    std::filesystem::create_directory(dir_.path("hold"));
    daemon.push_back(dir_.path("hold"));
    daemon.push_back(held == Held::EveryChmod ? "chmod" : "close");
    // Others reach its files as they would any other folder's.
    const auto open = std::filesystem::perms(0755);
    std::filesystem::permissions(dir_.path(), open);
    std::filesystem::permissions(dir_.path("disk"), open);
  }
  mount_ = std::make_unique<FuseMount>(daemon, dir_.path("mounted"), dir_.path("power_cut_fs.log"));
  if (!mount_->failure().empty()) failure_ = "power_cut_fs did not mount its folder: " + mount_->failure();
}

std::string PowerCutFolder::path(const std::string& name) const {
  return dir_.path("mounted") + (name.empty() ? "" : "/" + name);
}

std::string PowerCutFolder::disk(const std::string& name) const {
  return dir_.path("disk") + (name.empty() ? "" : "/" + name);
}

std::optional<std::string> PowerCutFolder::heldCall(int n, const std::function<bool()>& keepWaiting) const {
  const std::string held = dir_.path("hold/held-" + std::to_string(n));
  while (!std::filesystem::exists(held)) {
    if (!keepWaiting()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return readFile(held);
}

void PowerCutFolder::letGo(int n) const {
  const std::string go = dir_.path("hold/go-" + std::to_string(n));
  if (!std::filesystem::exists(go)) writeFile(go, "");
}

long PowerCutFolder::unmount() {
  if (mount_) mount_->unmount();
  const std::string writes = readFile(dir_.path("writes"));
  return writes.empty() ? 0 : std::stol(writes);
}
