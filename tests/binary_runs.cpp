/*
 * Starts the built binaries for the tests and watches a run from outside. The launchers hand an
 * argument list to runProgram, which returns once the program has ended. The probes look at a
 * run's checksums file, its entry in /proc and the bytes unread in its pipe, so that a test can
 * act at a chosen moment.
 */
#include "binary_runs.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "build_settings.h"
#include "media/output/frame_checksums.h"
#include "media/output/run_file_name.h"

std::string tabriskBinary() { return TABRISK_BINARY; }
std::string salvageBinary() { return TABRISK_SALVAGE; }

std::string reachableCopyOfTabrisk(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path copy = fs::path(folder) / "tabrisk";
  fs::copy_file(tabriskBinary(), copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms(0755));
  // Its muxer's module, which it finds beside it.
  const fs::path module = fs::path(folder) / fs::path(TABRISK_MUXER_MODULE).filename();
  fs::copy_file(TABRISK_MUXER_MODULE, module, fs::copy_options::overwrite_existing);
  fs::permissions(module, fs::perms(0644));
  // A folder made by mkdtemp is open to its owner alone; other users must pass through it to reach
  // the copy.
  fs::permissions(folder, fs::perms(0755));
  return copy;
}

Outcome runTabrisk(const std::vector<std::string>& args, RunOptions options) {
  std::vector<std::string> argv{tabriskBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, options);
}

Outcome encodeStream(const std::string& path, int width, int height, const std::string& stream,
                     RunOptions options) {
  // With a drive, `stream` goes unused: runForked calls the drive in place of the feed.
  if (!options.drive) options.feed = bytesFeeder(stream);
  return runTabrisk({path, std::to_string(width), std::to_string(height), "30"}, options);
}

bool holdsAWholeFrame(const std::string& path) {
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(media::checksumsNameOf(path), error);
  // On an error the size is the largest its type holds, so the error must be asked too. Record 1
  // is the second: a file that reaches its start has the first in full.
  return !error && bytes >= media::checksumRecordAt(1);
}

bool isOneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool waitUntilFinishing(pid_t pid) {
  constexpr int kInARow = 5;
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  int seen = 0;
  for (int tries = 0; tries < 5000 && seen < kInARow; ++tries) {
    const std::string now = readFile(path);
    // The text begins with the number of the call the thread is blocked in; the space keeps 202
    // from matching 2020. Any other look sets the count back to 0, so a brief wait on a lock is
    // not taken for the finish.
    seen = now.rfind(std::to_string(SYS_futex) + " ", 0) == 0 ? seen + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return seen == kInARow;
}

void waitUntilRead(int fd) {
  int unread = 1;
  while (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) {
    // A pipe's writing end reports an error once no reader is left: a child
    // killed at its deadline never takes the rest, and the test must end.
    pollfd writing{fd, 0, 0};
    if (::poll(&writing, 1, 0) > 0 && (writing.revents & POLLERR) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
