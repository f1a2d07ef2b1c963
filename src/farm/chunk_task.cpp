#include "farm/chunk_task.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "common/messages.h"
#include "common/way_out.h"
#include "farm/programs.h"
#include "media/base/write_fully.h"
#include "media/output/output_folder.h"
#include "media/output/placed_file.h"
#include "salvage/run_file.h"
#include "salvage/salvage.h"

namespace farm {

namespace fs = std::filesystem;

namespace {

// The first of INT, TERM and HUP, and the renderer and tabrisk it stops:
// what a signal handler reads and writes.
std::atomic<int> stoppedBy{0};
std::atomic<pid_t> renderer{0};
std::atomic<pid_t> tool{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// A script's background commands ignore INT, and a scheduler sends its
// signal to every process of the task as well: each is given TERM, tabrisk
// finishes what it has, and the task keeps it once both have ended.
void stop(int signal) {
  int none = 0;
  (void)stoppedBy.compare_exchange_strong(none, signal);
  for (const pid_t pid : {renderer.load(), tool.load()}) {
    if (pid > 0) (void)::kill(pid, SIGTERM);
  }
}

void takeStopSignals() {
  struct sigaction action {};
  action.sa_handler = stop;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

void removeIfThere(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
}

std::string sizeAndRate(std::int64_t width, std::int64_t height, std::int32_t fps) {
  return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(fps) + " a second";
}

// "ok 12" of tabrisk's: the 12; -1 for anything else.
std::int64_t framesSaid(const std::string& said) {
  if (!said.starts_with("ok ") || said.size() == 3) return -1;
  std::int64_t frames = 0;
  for (const char c : said.substr(3)) {
    if (c < '0' || c > '9' || frames > INT64_MAX / 10) return -1;
    frames = frames * 10 + (c - '0');
  }
  return frames;
}

// "1 frame", "2 frames".
std::string framesText(std::int64_t frames) {
  return std::to_string(frames) + (frames == 1 ? " frame" : " frames");
}

// What the next run starts from.
std::string keptText(std::int64_t frames) {
  return ": no chunk is made, and the " + framesText(frames) + " so far " + (frames == 1 ? "is" : "are") +
         " kept for the next run";
}

std::string stoppedByName(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return std::string("SIG") + (name ? name : std::to_string(signal));
}

}  // namespace

ChunkTask::ChunkTask(fs::path chunk, ChunkSettings settings, std::int64_t first, std::int64_t count)
    : files_(std::move(chunk)), settings_(settings), first_(first), count_(count) {}

void ChunkTask::say(const std::string& what) const {
  const std::string line = messageLine("render-chunk: frames " + std::to_string(first_) + "-" +
                                           std::to_string(first_ + count_ - 1) + " of ",
                                       files_.chunk().string() + what);
  (void)media::writeFully(STDERR_FILENO, line.data(), line.size());
}

void ChunkTask::fail(const std::string& what) const {
  say(what);
  leave(1);
}

int ChunkTask::run(const std::vector<std::string>& rendering) {
  // What tabrisk would refuse, refused before anything is rendered.
  {
    media::OutputFolder folder;
    if (auto e = folder.open(files_.chunk())) fail(" cannot be made there: " + e->description());
  }
  takeStopSignals();
  takeWhatRunsLeft();
  if (kept_ == 1) say(": the first frame is kept from an earlier run");
  if (kept_ > 1) say(": the first " + std::to_string(kept_) + " frames are kept from an earlier run");
  Rendered rendered;
  if (kept_ < count_ && stoppedBy.load() == 0) rendered = render(rendering);
  const std::string said = rendered.said.empty() ? "no movie" : rendered.said;
  const std::string status = ", status " + std::to_string(rendered.status()) + ")";
  if (const int signal = stoppedBy.load()) {
    takeWhatRunsLeft();
    say(" was stopped by " + stoppedByName(signal) + " (" + said + status + keptText(kept_));
    return 128 + signal;
  }
  if (kept_ == count_) return place();
  const std::int64_t frames = framesSaid(rendered.said);
  if (rendered.toolStatus != 0 || frames < 0) {
    removeIfThere(files_.staged(first_ + kept_));
    fail(" came out short (" + said + status + ": no chunk is kept");
  }
  if (rendered.rendererStatus != 0 || frames != count_ - kept_) {
    takeWhatRunsLeft();
    if (rendered.rendererStatus != 0) {
      fail(": the renderer failed with status " + std::to_string(rendered.rendererStatus) + " after " +
           framesText(frames) + keptText(kept_));
    }
    fail(" came out short (" + said + status + keptText(kept_));
  }
  return place();
}

// The renderer's output piped into tabrisk, both started here; waited for
// however many signals interrupt the wait.
ChunkTask::Rendered ChunkTask::render(const std::vector<std::string>& rendering) {
  Rendered rendered;
  const std::int64_t from = first_ + kept_;
  int frames[2] = {-1, -1}, said[2] = {-1, -1};
  if (::pipe2(frames, O_CLOEXEC) != 0 || ::pipe2(said, O_CLOEXEC) != 0) {
    fail(": no pipe for the renderer: " + std::generic_category().message(errno));
  }
  renderer = start(rendering,
                   {"RENDER_FIRST=" + std::to_string(from), "RENDER_COUNT=" + std::to_string(count_ - kept_)}, -1,
                   frames[1]);
  tool = start({besideThisProgram("tabrisk"), files_.staged(from).string(), std::to_string(settings_.width),
                std::to_string(settings_.height), std::to_string(settings_.fps)},
               {}, frames[0], said[1]);
  ::close(frames[0]);
  ::close(frames[1]);
  ::close(said[1]);
  // A signal that came before they stood is theirs too.
  if (stoppedBy.load() != 0) stop(stoppedBy.load());
  char buffer[256];
  for (;;) {
    const ssize_t got = ::read(said[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    rendered.said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(said[0]);
  if (!rendered.said.empty() && rendered.said.back() == '\n') rendered.said.pop_back();
  rendered.toolStatus = tool.load() > 0 ? statusOf(tool.load()) : 127;
  rendered.rendererStatus = renderer.load() > 0 ? statusOf(renderer.load()) : 127;
  tool = 0;
  renderer = 0;
  return rendered;
}

// Takes into the kept frames what a run from the first frame not kept left,
// as long as runs left some, and drops what earlier runs left, which is in
// them already. Names carry the counts, so that a take cut short anywhere
// is taken again, never twice.
void ChunkTask::takeWhatRunsLeft() {
  dropUnfinishedJoins();
  findKept();
  for (bool taken = true; taken;) {
    taken = false;
    const fs::path staged = files_.staged(first_ + kept_);
    std::vector<fs::path> left = files_.runFilesOf(staged);
    if (fs::exists(staged)) left.insert(left.begin(), staged);
    for (const fs::path& file : left) {
      if (heldByALiveRun(file)) fail(" is being rendered by another run now: nothing is done");
      if ((taken = take(file))) break;
    }
    dropStagedBefore(first_ + kept_);
  }
}

// What a join or a take that was killed left: nothing that holds a frame
// not kept elsewhere.
void ChunkTask::dropUnfinishedJoins() const {
  removeIfThere(files_.joining());
  for (const fs::path& movie : {files_.joining(), files_.chunk()}) {
    for (const fs::path& file : files_.runFilesOf(movie)) {
      if (heldByALiveRun(file)) continue;
      removeIfThere(file);
      removeIfThere(file.string() + ".sums");
    }
  }
}

// The kept file of the most frames of the range's settings; one of fewer is
// in it already, one of other settings is set aside.
void ChunkTask::findKept() {
  kept_ = 0;
  fs::path best;
  for (const ChunkFiles::Kept& kept : files_.keptFiles()) {
    std::int64_t frames = 0;
    const std::string why = otherSettingsOf(kept.path, &frames);
    if (!why.empty() || frames != kept.frames) {
      setAside(kept.path, frames, why.empty() ? ", not the " + std::to_string(kept.frames) + " its name says" : why);
    } else if (kept.frames > kept_ && kept.frames <= count_) {
      kept_ = kept.frames;
      best = kept.path;
    }
  }
  for (const ChunkFiles::Kept& kept : files_.keptFiles()) {
    if (kept.path != best) removeIfThere(kept.path);
  }
}

// The kept frames and those of `file`, joined as one movie of tabrisk's,
// kept under the count of their frames: false where they are no more.
bool ChunkTask::take(const fs::path& file) {
  std::int64_t frames = 0;
  if (const std::string why = otherSettingsOf(file, &frames); !why.empty()) {
    setAside(file, frames, why);
    return false;
  }
  std::vector<std::string> inputs;
  if (kept_ > 0) inputs.push_back(files_.kept(kept_).string());
  inputs.push_back(file.string());
  std::int64_t joined = 0;
  const media::ErrorRef failure = salvage::salvageInto(files_.joining().string(), {settings_.fps, 1}, inputs, &joined);
  if (!failure && joined > kept_ && joined <= count_ &&
      ::rename(files_.joining().c_str(), files_.kept(joined).c_str()) == 0) {
    findKept();
    return true;
  }
  removeIfThere(files_.joining());
  return false;
}

// Movies and tabrisk's files of runs from before the first frame not kept:
// their frames are kept already.
void ChunkTask::dropStagedBefore(std::int64_t from) const {
  for (const ChunkFiles::Staged& staged : files_.stagedFiles()) {
    if (staged.from < from && !heldByALiveRun(staged.path)) removeIfThere(staged.path);
  }
}

std::string ChunkTask::otherSettingsOf(const fs::path& file, std::int64_t* frames) const {
  const salvage::RunFile read(file.string(), salvage::RunFile::Reading::Counting);
  *frames = static_cast<std::int64_t>(read.frames());
  if (!read.failure().empty()) return " that cannot be taken (" + read.failure() + ")";
  if (read.frames() == 0) return "";
  const bool sameSize = read.format().width == settings_.width && read.format().height == settings_.height;
  if (sameSize && (read.rate() == 0 || read.rate() == settings_.fps)) return "";
  return " of " + sizeAndRate(read.format().width, read.format().height, read.rate() ? read.rate() : settings_.fps) +
         ", not " + sizeAndRate(settings_.width, settings_.height, settings_.fps);
}

// Out of the way of every run, under a name of its own, with a line that
// says where.
void ChunkTask::setAside(const fs::path& file, std::int64_t frames, const std::string& why) {
  fs::path aside = files_.setAside(frames);
  for (int n = 2; fs::exists(fs::symlink_status(aside)); ++n) {
    aside = files_.setAside(frames).string() + "-" + std::to_string(n);
  }
  std::error_code error;
  fs::rename(file, aside, error);
  if (error) fail(": " + file.string() + " cannot be set aside: " + error.message());
  fs::rename(file.string() + ".sums", aside.string() + ".sums", error);
  say(": " + file.filename().string() + " holds " + framesText(frames) + why + ": set aside as " +
      aside.filename().string());
}

// The kept frames and the new ones, joined as one movie of tabrisk's; or
// the new ones alone, put at the chunk's path as tabrisk puts a movie.
int ChunkTask::place() {
  const fs::path staged = files_.staged(first_ + kept_);
  if (kept_ == 0) {
    if (auto e = media::placeFinishedFile(staged, files_.chunk())) {
      removeIfThere(staged);
      fail(" could not be put at its path: " + e->description() + ": no chunk is kept");
    }
    return 0;
  }
  std::vector<std::string> inputs{files_.kept(kept_).string()};
  if (kept_ < count_) inputs.push_back(staged.string());
  std::int64_t joined = 0;
  if (auto e = salvage::salvageInto(files_.chunk().string(), {settings_.fps, 1}, inputs, &joined)) {
    fail(" could not join its kept frames and the new ones: " + e->description() + ": no chunk is kept");
  }
  if (joined != count_) {
    fail(" came out short when joined (ok " + std::to_string(joined) + "): no chunk is kept");
  }
  removeIfThere(files_.kept(kept_));
  removeIfThere(staged);
  return 0;
}

}  // namespace farm
