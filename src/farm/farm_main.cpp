// tabrisk-farm: a shot rendered on a render farm (Slurm), in ranges of
// frames, a task each, and joined into one movie, from the shot's file (see
// farm/shot.h).
//
//   tabrisk-farm submit <shot>    its every range, and its join once all end well
//   tabrisk-farm status <shot>    each range's state, and what to do next
//   tabrisk-farm missing <shot>   the ranges to render again, a line each
//   tabrisk-farm rerun <shot>     those ranges again, and the join after them
//   tabrisk-farm join <shot>      the chunks, checked, made the shot's movie
//   tabrisk-farm clean <shot>     what cut-short runs kept of whole ranges
//   tabrisk-farm task <shot> [n]  range n (SLURM_ARRAY_TASK_ID) through render-chunk

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "common/decimal.h"
#include "common/messages.h"
#include "common/standard_descriptors.h"
#include "common/way_out.h"
#include "farm/chunk_files.h"
#include "farm/listing.h"
#include "farm/programs.h"
#include "farm/range_state.h"
#include "farm/shot.h"
#include "farm/slurm.h"
#include "media/base/write_fully.h"
#include "media/output/unfinished_files.h"
#include "salvage/salvage.h"

namespace {

namespace fs = std::filesystem;
using farm::Range;
using farm::RangeState;
using farm::Shot;

constexpr std::string_view kUsage =
    "usage: tabrisk-farm submit|status|missing|rerun|join|clean|task <shot file> [task]\n";

void writeOut(const std::string& text) {
  if (const int cause = media::writeFully(STDOUT_FILENO, text.data(), text.size())) {
    reportFailure(messageLine("tabrisk-farm: ", std::string("its output cannot be written: ") +
                                                    std::generic_category().message(cause)));
  }
}

// One line of the verb's, escaped so that it stays one line of UTF-8.
void say(const std::string& verb, const std::string& what) { writeOut(messageLine("tabrisk-farm: " + verb + ": ", what)); }

[[noreturn]] void fail(const std::string& verb, const std::string& why) {
  reportFailure(messageLine("tabrisk-farm: " + verb + ": ", why));
}

std::vector<RangeState> statesOf(const Shot& shot) {
  std::vector<RangeState> states;
  for (const Range& range : farm::rangesOf(shot)) states.push_back(farm::stateOf(shot, range));
  return states;
}

std::vector<int> tasksNotWhole(const std::vector<RangeState>& states) {
  std::vector<int> tasks;
  for (const RangeState& state : states) {
    if (!state.notWhole.empty()) tasks.push_back(state.range.task);
  }
  return tasks;
}

std::string rangesText(const Shot& shot, const std::vector<int>& tasks) {
  std::string text;
  const std::vector<Range> ranges = farm::rangesOf(shot);
  for (const int task : tasks) {
    farm::appendTo(text, ", ", std::to_string(task) + " (" + farm::framesOf(ranges[task]) + ")");
  }
  return text;
}

std::string idsOf(const std::vector<farm::QueuedJob>& jobs) {
  std::string ids;
  for (const farm::QueuedJob& job : jobs) farm::appendTo(ids, ", ", job.id);
  return ids;
}

farm::Queue queueOf(const Shot& shot, const std::string& verb) {
  farm::Queue queue;
  if (const std::string why = farm::readQueue(shot, &queue); !why.empty()) fail(verb, why);
  return queue;
}

// One submit or re-run of a shot at a time: the second says one is under
// way. A lock on the shot's file, which the kernel drops however it ends.
void holdTheShot(const Shot& shot, const std::string& verb) {
  const int fd = ::open(shot.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(verb, shot.file.string() + ": " + std::generic_category().message(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) fail(verb, "another submit or re-run of " + shot.name + " is under way: nothing is submitted");
  }
}

// Tasks of the shot still queued or running: nothing more is submitted.
void refuseWhileTasksAreQueued(const Shot& shot, const farm::Queue& queue, const std::string& verb) {
  if (!queue.tasks.empty()) {
    fail(verb, shot.name + " has tasks queued or running (" + idsOf(queue.tasks) + "): nothing is submitted");
  }
}

int submit(const Shot& shot) {
  holdTheShot(shot, "submit");
  refuseWhileTasksAreQueued(shot, queueOf(shot, "submit"), "submit");
  std::vector<int> tasks;
  for (const Range& range : farm::rangesOf(shot)) tasks.push_back(range.task);
  std::string array, join;
  if (const std::string why = farm::submitTasks(shot, tasks, &array); !why.empty()) fail("submit", why);
  if (const std::string why = farm::submitJoin(shot, array, &join); !why.empty()) fail("submit", why);
  say("submit", shot.name + ": ranges 0-" + std::to_string(tasks.back()) + " as job " + array + ", its join as job " +
                    join);
  return 0;
}

// The ranges to render again, one a line: the task, its frames, and why.
int missing(const Shot& shot) {
  for (const RangeState& state : statesOf(shot)) {
    if (state.notWhole.empty()) continue;
    writeOut(std::to_string(state.range.task) + " " + farm::framesOf(state.range) + " " +
             escapedForLine(state.notWhole) + "\n");
  }
  return 0;
}

// Once every task of the shot has ended: every range whose chunk is not
// whole, again, as one array, and the join after it; the waiting join waits
// for it, or one is submitted. Says what it submitted.
int rerun(const Shot& shot) {
  holdTheShot(shot, "rerun");
  const farm::Queue queue = queueOf(shot, "rerun");
  refuseWhileTasksAreQueued(shot, queue, "rerun");
  if (queue.joins.size() > 1) {
    fail("rerun", shot.name + " has more than one join waiting (" + idsOf(queue.joins) + "): nothing is submitted");
  }
  const std::vector<int> tasks = tasksNotWhole(statesOf(shot));
  std::string array, join = queue.joins.empty() ? "" : queue.joins[0].id;
  if (!tasks.empty()) {
    if (const std::string why = farm::submitTasks(shot, tasks, &array); !why.empty()) fail("rerun", why);
  }
  std::string joined;
  if (!join.empty()) {
    if (const std::string why = farm::makeWaitFor(join, array); !why.empty()) fail("rerun", why);
    joined = array.empty() ? "its waiting join, job " + join + ", runs now" : "its waiting join, job " + join + ", now waits for it";
  } else if (!tasks.empty() || !fs::exists(farm::movieOf(shot))) {
    if (const std::string why = farm::submitJoin(shot, array, &join); !why.empty()) fail("rerun", why);
    joined = "its join as job " + join;
  }
  if (tasks.empty()) {
    std::string said = shot.name + ": every chunk is whole: nothing to render again";
    if (!joined.empty()) farm::appendTo(said, "; ", joined);
    say("rerun", said);
  } else {
    say("rerun", shot.name + ": ranges " + rangesText(shot, tasks) + " as job " + array + "; " + joined);
  }
  return 0;
}

// Of whole ranges, what runs cut short kept, which their chunks hold now;
// what a live run holds stays.
std::vector<fs::path> removeLeftovers(const Shot& shot, const std::vector<RangeState>& states) {
  std::vector<fs::path> removed;
  for (const RangeState& state : states) {
    if (!state.notWhole.empty()) continue;
    for (const fs::path& file : farm::ChunkFiles(farm::chunkOf(shot, state.range.task)).all()) {
      std::error_code error;
      if (!farm::heldByALiveRun(file) && fs::remove(file, error)) removed.push_back(file);
    }
  }
  return removed;
}

int clean(const Shot& shot) {
  const std::vector<fs::path> removed = removeLeftovers(shot, statesOf(shot));
  say("clean", shot.name + ": " + std::to_string(removed.size()) + " files of whole ranges removed");
  return 0;
}

// The chunks, each whole and of the shot's settings, into the shot's movie
// as one run of all its frames would have made it: nothing of a chunk
// missing, short or of other settings is joined.
int join(const Shot& shot) {
  const std::vector<RangeState> states = statesOf(shot);
  std::string notWhole;
  for (const RangeState& state : states) {
    if (state.notWhole.empty()) continue;
    farm::appendTo(notWhole, "; ", "frames " + farm::framesOf(state.range) + ": " + state.notWhole);
  }
  const fs::path movie = farm::movieOf(shot);
  const std::string outcome = fs::exists(fs::symlink_status(movie))
                                  ? "the " + movie.filename().string() + " that stood there stays as it was"
                                  : "no shot is made";
  if (!notWhole.empty()) fail("join", movie.filename().string() + " is not made (" + notWhole + "): " + outcome);
  std::vector<std::string> chunks;
  for (const RangeState& state : states) chunks.push_back(farm::chunkOf(shot, state.range.task).string());
  std::int64_t frames = 0;
  if (auto e = salvage::salvageInto(movie.string(), {static_cast<std::int32_t>(shot.fps), 1}, chunks, &frames)) {
    fail("join", movie.filename().string() + " is not made: " + e->description() + ": " + outcome);
  }
  if (frames != shot.frames) {
    fail("join", movie.filename().string() + " came out short (" + std::to_string(frames) + " of " +
                     std::to_string(shot.frames) + " frames)");
  }
  removeLeftovers(shot, states);
  say("join", movie.filename().string() + " holds the shot's " + std::to_string(frames) + " frames");
  return 0;
}

// The end of a log, no more of it than a few lines take.
std::string tailOf(const fs::path& path) {
  constexpr off_t kTail = 64 << 10;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return "";
  const off_t end = ::lseek(fd, 0, SEEK_END);
  std::string tail(static_cast<std::size_t>(std::max<off_t>(0, std::min(end, kTail))), '\0');
  const ssize_t got = end < 0 ? -1 : ::pread(fd, tail.data(), tail.size(), end - static_cast<off_t>(tail.size()));
  ::close(fd);
  tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return tail;
}

// The last line render-chunk wrote in the task's log.
std::string lastLineOf(const Shot& shot, int task) {
  const std::string log = tailOf(farm::logOf(shot, task));
  std::string last;
  for (std::size_t at = 0; at < log.size();) {
    const std::size_t end = std::min(log.find('\n', at), log.size());
    if (log.compare(at, 13, "render-chunk:") == 0) last = log.substr(at, end - at);
    at = end + 1;
  }
  return last;
}

const farm::QueuedJob* jobOf(const farm::Queue& queue, int task) {
  for (const farm::QueuedJob& job : queue.tasks) {
    if (job.task == task) return &job;
  }
  return nullptr;
}

// What a range is: whole, queued or running, or to render again and why.
std::string rangeText(const Shot& shot, const RangeState& state, const farm::QueuedJob* job, bool* stuck) {
  std::string text = "range " + std::to_string(state.range.task) + ", frames " + farm::framesOf(state.range) + ": ";
  if (job && job->state == "RUNNING") {
    // Slurm keeps a task whose slurmstepd was killed RUNNING, its processes
    // ended: nothing holds its files, or its chunk is whole already.
    if (!state.notWhole.empty() && state.live) return text + "running as job " + job->id;
    *stuck = true;
    return text + (state.notWhole.empty() ? "whole, " : "") + "running as job " + job->id +
           " in Slurm, though no tabrisk holds its files: if it stays so, its processes ended (its step was "
           "killed): scancel " + job->id;
  }
  if (job) return text + "queued as job " + job->id + " (" + job->reason + ")";
  if (state.notWhole.empty()) return text + "whole";
  text += "to render again: " + state.notWhole;
  if (state.kept > 0) text += "; " + std::to_string(state.kept) + " frames kept for its next run";
  if (const std::string last = lastLineOf(shot, state.range.task); !last.empty()) text += "; its last run said: " + last;
  return text;
}

// Each range's state, the join's and the movie's, and what to do next.
int status(const Shot& shot) {
  const std::vector<RangeState> states = statesOf(shot);
  const farm::Queue queue = queueOf(shot, "status");
  const std::vector<Range> ranges = farm::rangesOf(shot);
  std::string view = escapedForLine(shot.name + ": " + std::to_string(shot.frames) + " frames in " +
                                    std::to_string(ranges.size()) + " ranges of " + std::to_string(shot.chunk) +
                                    ", " + farm::settingsText(shot.width, shot.height, shot.fps)) + "\n";
  bool stuck = false;
  for (const RangeState& state : states) {
    view += escapedForLine(rangeText(shot, state, jobOf(queue, state.range.task), &stuck)) + "\n";
  }
  for (const farm::QueuedJob& join : queue.joins) {
    view += escapedForLine("join: job " + join.id + ", " + join.state + " (" + join.reason + ")") + "\n";
  }
  const fs::path movie = farm::movieOf(shot);
  const bool made = fs::exists(fs::symlink_status(movie));
  view += escapedForLine("movie: " + movie.filename().string() + (made ? " is there" : " is not made")) + "\n";
  const std::string file = shot.file.string();
  const std::vector<int> again = tasksNotWhole(states);
  std::string next;
  if (stuck) {
    next = "scancel the task Slurm keeps running whose processes ended, then tabrisk-farm rerun " + file;
  } else if (!queue.tasks.empty()) {
    next = "wait for the tasks queued or running (" + idsOf(queue.tasks) + ")";
  } else if (!again.empty()) {
    next = "tabrisk-farm rerun " + file + " (renders ranges " + rangesText(shot, again) + " again)";
  } else if (!queue.joins.empty() && queue.joins[0].reason != "DependencyNeverSatisfied") {
    next = "wait for the join, job " + queue.joins[0].id;
  } else if (!queue.joins.empty() || !made) {
    next = "tabrisk-farm rerun " + file + " (every chunk is whole: it lets the join run)";
  } else {
    next = "nothing: every chunk is whole and the movie is made (tabrisk-farm clean " + file +
           " removes what cut-short runs kept)";
  }
  view += escapedForLine("next: " + next) + "\n";
  writeOut(view);
  return 0;
}

// Range `n` through render-chunk, in the shot's folder, its renderer the
// shot's command for sh, which finds the shot's size and rate in
// RENDER_WIDTH, RENDER_HEIGHT and RENDER_FPS.
int task(const Shot& shot, const std::string& given) {
  const char* fromSlurm = std::getenv("SLURM_ARRAY_TASK_ID");
  const auto n = parseSignedDecimal(given.empty() && fromSlurm ? fromSlurm : given, 32);
  const std::vector<Range> ranges = farm::rangesOf(shot);
  if (!n || *n < 0 || *n >= static_cast<std::int64_t>(ranges.size())) {
    fail("task", shot.name + " has no range " + (given.empty() && fromSlurm ? fromSlurm : given) + " (it has 0 to " +
                     std::to_string(ranges.size() - 1) + "; SLURM_ARRAY_TASK_ID gives it in a job)");
  }
  const Range& range = ranges[static_cast<std::size_t>(*n)];
  if (::chdir(shot.folder.c_str()) != 0) fail("task", shot.folder.string() + ": " + std::generic_category().message(errno));
  // Beside RENDER_FIRST and RENDER_COUNT, which render-chunk gives it.
  for (const auto& [name, value] : {std::pair{"RENDER_WIDTH", shot.width}, std::pair{"RENDER_HEIGHT", shot.height},
                                    std::pair{"RENDER_FPS", shot.fps}}) {
    if (::setenv(name, std::to_string(value).c_str(), 1) != 0) fail("task", std::generic_category().message(errno));
  }
  const std::vector<std::string> argv{farm::besideThisProgram("render-chunk"), farm::chunkOf(shot, range.task).string(),
                                      std::to_string(shot.width), std::to_string(shot.height),
                                      std::to_string(shot.fps), std::to_string(range.first),
                                      std::to_string(range.count), "/bin/sh", "-c", shot.render};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  fail("task", argv[0] + ": " + std::generic_category().message(errno));
}

// A signal that ends a verb leaves no movie of it half made.
void endOnSignals() {
  struct sigaction action {};
  action.sa_handler = [](int signal) {
    (void)discardUnfinished();
    ::_exit(128 + signal);
  };
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  setWayOut(media::discardUnfinishedMovies);
  occupyClosedStandardDescriptors();
  endOnSignals();
  runAndLeave([&] {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 3 || args.size() > 4 || (args.size() == 4 && args[1] != "task")) refuseCommandLine(kUsage);
    const std::map<std::string, std::function<int(const Shot&)>> verbs{
        {"submit", submit}, {"status", status}, {"missing", missing}, {"rerun", rerun},
        {"join", join},     {"clean", clean},   {"task", [&](const Shot& shot) { return task(shot, args.size() == 4 ? args[3] : ""); }}};
    const auto verb = verbs.find(args[1]);
    if (verb == verbs.end()) refuseCommandLine(kUsage);
    Shot shot;
    if (const std::string why = farm::readShot(args[2], &shot); !why.empty()) fail(args[1], why);
    return verb->second(shot);
  });
}
