/*
 * Runs a FUSE daemon that shows one folder, "disk", through another, "mounted", and lets a test
 * step in while a call on those files is under way. The daemon and the test talk through files
 * beside the two folders: a numbered held file announces a waiting call, a go file of the same
 * number releases it, and the daemon's counts are read after unmounting. WatchedCalls answers
 * calls either through that exchange, on a thread, or through a system call filter installed in
 * the child. Either way, finish() gives the number of calls only once the answering is over.
 */
#include "power_cut_folder.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "build_settings.h"

PowerCutFolder::PowerCutFolder(const PowerCut& does) {
  if (std::string(TABRISK_POWER_CUT_FS).empty()) {
    failure_ = "this build has no power_cut_fs: FUSE's library (Debian's libfuse-dev) was not found";
    return;
  }
  std::filesystem::create_directory(dir_.path("disk"));
  std::filesystem::create_directory(dir_.path("mounted"));
  std::vector<std::string> daemon{TABRISK_POWER_CUT_FS,      dir_.path("disk"),        dir_.path("mounted"),
                                  std::to_string(does.cut),  does.loss,                std::to_string(does.seed),
                                  std::to_string(does.lag),  dir_.path("writes")};
  if (does.held != PowerCut::Held::Nothing) {
    std::filesystem::create_directory(dir_.path("hold"));
    const std::map<PowerCut::Held, std::string> options{{PowerCut::Held::TheCloseAfterTheFirstFlush, "hold-close="},
                                                        {PowerCut::Held::EveryChmod, "hold-chmods="},
                                                        {PowerCut::Held::EveryExclusiveLock, "hold-exclusive-locks="},
                                                        {PowerCut::Held::EveryOpen, "hold-opens="}};
    // at() throws for a kind of hold that the map lacks, so a new one needs its entry here.
    daemon.push_back(options.at(does.held) + dir_.path("hold"));
  }
  // Others reach its files as they would any other folder's.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(dir_.path("disk"), std::filesystem::perms(0755));
  if (does.aclsReadOnly) daemon.push_back("acls=read-only");
  if (does.readsFailFrom >= 0) daemon.push_back("reads-fail-from=" + std::to_string(does.readsFailFrom));
  if (!does.folderFlushes.empty()) {
    std::string option = "folder-flushes=";
    for (const int answer : does.folderFlushes) option += std::to_string(answer) + ",";
    // Drops the comma after the last answer: 0 and 5 become "folder-flushes=0,5".
    option.pop_back();
    daemon.push_back(option);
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

// Looks for the file before asking keepWaiting, so a call already held is returned even when
// waiting is over.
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

PowerCutFolder::Seen PowerCutFolder::unmount() {
  if (mount_) mount_->unmount();
  std::istringstream counts(readFile(dir_.path("writes")));
  Seen seen;
  counts >> seen.writes >> seen.folderFlushes;
  return seen;
}

// The thread uses the folder by reference, so the folder must outlive it.
HeldCallAnswers::HeldCallAnswers(const PowerCutFolder& folder, std::function<void(const std::string& path)> answer)
    : answering_([this, &folder, answer = std::move(answer)] {
        for (int n = 1;; ++n) {
          const std::optional<std::string> file = folder.heldCall(n, [this] { return running_.load(); });
          if (!file) return;
          // The held file's text is appended without a separator, so it has to start with a slash.
          answer(folder.path() + *file);
          folder.letGo(n);
          answered_ = n;
        }
      }) {}

int HeldCallAnswers::finish() {
  // Must come before the join, or the thread would go on polling for a next call and never end.
  running_ = false;
  if (answering_.joinable()) answering_.join();
  return answered_;
}

WatchedCalls::WatchedCalls(long number, FileOf fileOf, const PowerCutFolder* holding,
                           std::function<void(const std::string& path)> answer, RunOptions* options) {
  if (holding) {
    held_.emplace(*holding, std::move(answer));
    return;
  }
  filtered_.emplace(number, [fileOf = std::move(fileOf), answer = std::move(answer)](
                                pid_t caller, const std::uint64_t(&arguments)[6]) {
    answer(fileOf(caller, arguments));
    return 0;
  });
  // Keeps the caller's own hook and runs it first. The hook holds this object's address, so the
  // object must stay in place until the child has started. Without the filter the child exits with
  // 125 rather than run unwatched.
  options->inChild = [this, before = std::move(options->inChild)] {
    if (before) before();
    if (!filtered_->superviseInChild()) ::_exit(125);
  };
}

int WatchedCalls::finish() {
  if (held_) return held_->finish();
  filtered_->waitUntilTheChildHasEnded();
  return filtered_->calls();
}

std::string whyNoCallCanBeMadeToFailOrWait() {
  // An empty answer means that at least one of the two ways is open.
  if (systemCallsCanBeFiltered() || ::geteuid() == 0) return "";
  return whySystemCallsCannotBeFiltered() + ", and a file system of the test's own needs root";
}
