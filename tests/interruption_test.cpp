// Signals sent by pid to a run whose producer never ends: the first ends the
// input and the movie is finished; a second ends the run at once and leaves
// nothing, unless the movie is being put at its path already; a signal after
// the end of the input changes nothing; every other deadly signal removes
// the unfinished file and ends the run by itself; a signal ignored at start
// stays ignored.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "binary_runs.h"
#include "emulation.h"
#include "movie_reader.h"
#include "held_finish.h"
#include "power_cut_folder.h"
#include "system_call_filters.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

void writeAll(int fd, const std::string& bytes) { bytesFeeder(bytes)(fd); }

// Frames `first` to `first + count - 1` of the test stream, each made as it
// is written, so that no stream of large frames is held at once.
void writeFrames(int fd, int width, int height, int first, int count) {
  for (int n = first; n < first + count; ++n) writeAll(fd, testFrame(width, height, n));
}

// A producer that never ends: the same frame until the pipe breaks, as fast
// as it goes or with a pause after each.
void writeForever(int fd, const std::string& frame, int pauseMs = 0) {
  while (::write(fd, frame.data(), frame.size()) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

// Such a producer, started once the tool has read a first frame (and so has
// its handlers in place, however loaded the machine).
std::thread produceOnceReading(int fd, const std::string& frame) {
  writeAll(fd, frame);
  waitUntilRead(fd);
  return std::thread([fd, &frame] { writeForever(fd, frame); });
}

// ThreadSanitizer holds a signal back until the thread it reached is at a
// point of its choosing, so a signal may wait longer than the half second of
// CPU that a run warned of its CPU limit has left, spent by every thread at
// once.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSignalsMayWaitLong = true;
#else
constexpr bool kSignalsMayWaitLong = false;
#endif

// A sanitizer's build runs its every instruction several times slower, and
// an emulator slower still: there, fewer and smaller runs show the same.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
bool slowRuns() { return kSanitized || !emulator().empty(); }

using Clock = std::chrono::steady_clock;

// Another sender than the test: a process of its own, forked before it is
// needed so that no fork (slow for a sanitizer's large process) lies
// between two signals, which sends when told and says when it did.
class AnotherProcess {
 public:
  AnotherProcess() {
    if (::pipe2(orders_, O_CLOEXEC) != 0 || ::pipe2(sent_, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) serve();
  }
  ~AnotherProcess() {
    for (const int fd : {orders_[0], orders_[1], sent_[0], sent_[1]}) ::close(fd);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  AnotherProcess(const AnotherProcess&) = delete;
  AnotherProcess& operator=(const AnotherProcess&) = delete;

  // Sends `signal` to `target`; when it was sent.
  Clock::time_point kill(pid_t target, int signal) const {
    const int order[2] = {target, signal};
    Clock::rep at = 0;
    EXPECT_EQ(::write(orders_[1], order, sizeof order), static_cast<ssize_t>(sizeof order));
    EXPECT_EQ(::read(sent_[0], &at, sizeof at), static_cast<ssize_t>(sizeof at));
    return Clock::time_point(Clock::duration(at));
  }

 private:
  [[noreturn]] void serve() {
    ::close(orders_[1]);  // so that the test's closing it is the end
    ::close(sent_[0]);
    int order[2];
    while (::read(orders_[0], order, sizeof order) == static_cast<ssize_t>(sizeof order)) {
      (void)::kill(order[0], order[1]);
      const Clock::rep at = Clock::now().time_since_epoch().count();
      if (::write(sent_[1], &at, sizeof at) != static_cast<ssize_t>(sizeof at)) break;
    }
    ::_exit(0);
  }

  int orders_[2] = {-1, -1};
  int sent_[2] = {-1, -1};
  pid_t pid_ = -1;
};

// Two signals meant to be one request are sent at most this far apart, or
// the try does not count: a loaded machine can hold the sender back. The
// rest of the tenth of a second is the tool's margin for taking them.
constexpr auto kSentWithin = std::chrono::milliseconds(70);
constexpr int kTries = 5;

// Whether the child has ended and the harness, which looks every few
// milliseconds, has collected it.
bool hasEnded(pid_t child) { return ::kill(child, 0) != 0; }

void waitUntilEnded(pid_t child) {
  while (!hasEnded(child)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A person's second Ctrl-C comes this long after the first, well beyond the
// tenth of a second within which what arrives belongs to the first.
constexpr auto kPersonsInterval = std::chrono::milliseconds(250);

// A run whose producer never ends, given the first signal, held in its
// finish, then given a second a person's interval after it was seen held,
// and so after the first signal was taken, however slow the machine; the
// test lets the finish go on once the run has ended. The movie is made in
// the finish's folder.
Outcome secondRequestLater(HeldFinish& finish, int width, int height, const std::string& frame,
                           const std::function<void(pid_t)>& first, const std::function<void(pid_t)>& second,
                           RunOptions options = {}) {
  const std::function<void()> before = options.inChild;
  options.inChild = [&] {
    if (before) before();
    if (!finish.holdInChild()) ::_exit(125);
  };
  options.drive = [&](pid_t child, int& fd) {
    std::thread producer = produceOnceReading(fd, frame);
    first(child);
    EXPECT_TRUE(finish.waitUntilHeld()) << "the run never came to flush its movie";
    std::this_thread::sleep_for(kPersonsInterval);
    second(child);
    waitUntilEnded(child);
    finish.letGo();
    producer.join();
  };
  return encodeStream(finish.path("m.mov"), width, height, "", options);
}

// `ok N` and a movie of exactly N frames, one at each step of the clock,
// nothing else in the folder.
void expectWholeMovie(const Outcome& o, const TempDir& dir, const std::string& label) {
  ASSERT_EQ(o.out.rfind("ok ", 0), 0u) << label << ": " << o.status << " " << o.err;
  EXPECT_EQ(o.err, "") << label;
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"m.mov"}) << label;
  const ReadMovie r = readMovie(dir.path("m.mov"), false);
  ASSERT_EQ(r.failure, "") << label;
  EXPECT_EQ(o.out, "ok " + std::to_string(r.packets.size()) + "\n") << label;
  for (std::size_t n = 0; n < r.pts.size(); ++n) ASSERT_EQ(r.pts[n], static_cast<std::int64_t>(n)) << label;
}

TEST(Interruption, TheFirstSignalFinishesTheMovieWithEveryWholeFrameRead) {
  const int width = 40, height = 24, whole = 7;
  const std::string stream = testStream(width, height, whole + 1);
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    RunOptions options;
    // Seven whole frames and half of the eighth, then the producer waits.
    options.drive = [&](pid_t child, int& fd) {
      writeAll(fd, stream.substr(0, whole * frameBytes + frameBytes / 2));
      waitUntilRead(fd);
      ::kill(child, signal);
    };
    const Outcome o = encodeStream(dir.path("m.mov"), width, height, "", options);
    EXPECT_EQ(o.status, 128 + signal) << signal;
    EXPECT_EQ(o.out, "ok 7\n") << signal;
    EXPECT_EQ(o.err, "") << signal;
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"m.mov"});
    const ReadMovie r = readMovie(dir.path("m.mov"));
    ASSERT_EQ(r.failure, "") << signal;
    ASSERT_EQ(r.frames.size(), 7u) << signal;
    for (std::size_t n = 0; n < r.frames.size(); ++n) {
      EXPECT_EQ(exactSeconds(r.pts[n], r.timeBase), exactSeconds(static_cast<std::int64_t>(n), {1, 30}));
      EXPECT_EQ(compare(r.frames[n], stream.substr(n * frameBytes, frameBytes)).alphaMismatches, 0u);
    }
  }
}

// The producer outruns the encoders, so the signal finds the tool waiting for
// readiness with frames queued and in flight: all of them reach the movie.
TEST(Interruption, FramesInFlightReachTheMovie) {
  const int width = 1280, height = 720, frames = 40;
  TempDir dir;
  RunOptions options;
  options.drive = [&](pid_t child, int& fd) {
    // When this returns, all but what the pipe holds has been read.
    writeFrames(fd, width, height, 0, 10);
    std::thread producer([&] { writeFrames(fd, width, height, 10, frames - 10); });
    ::kill(child, SIGTERM);
    producer.join();  // its writes fail once the tool has gone
  };
  const Outcome o = encodeStream(dir.path("m.mov"), width, height, "", options);
  EXPECT_EQ(o.status, 128 + SIGTERM);
  ASSERT_EQ(o.out.rfind("ok ", 0), 0u) << o.out << o.err;
  const std::size_t count = std::stoul(o.out.substr(3));
  ASSERT_GE(count, 9u);
  EXPECT_LT(count, static_cast<std::size_t>(frames));
  const ReadMovie r = readMovie(dir.path("m.mov"));
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(r.frames.size(), count);
  EXPECT_EQ(compare(r.frames.back(), testFrame(width, height, static_cast<int>(count) - 1)).alphaMismatches, 0u);
}

// A second signal a person's interval after the first, while the movie is
// being finished, ends the run at once and leaves nothing, whoever sends it
// and whichever of the three it is.
TEST(Interruption, ASecondSignalLaterEndsTheRunAtOnceAndLeavesNothing) {
  if (!kHeldRunsTakeSignals) GTEST_SKIP() << "ThreadSanitizer holds back a signal to a thread held in a call";
  if (!whyRunsCannotBeHeld().empty()) GTEST_SKIP() << whyRunsCannotBeHeld();
  const std::string frame = noiseFrame(640, 360);
  struct Case {
    const char* label;
    int first, second;
    bool fromAnotherProcess;
  };
  const Case cases[] = {{"INT, then TERM", SIGINT, SIGTERM, false},
                        {"TERM, then TERM from another process", SIGTERM, SIGTERM, true},
                        {"HUP, then INT", SIGHUP, SIGINT, false}};
  for (const Case& c : cases) {
    HeldFinish finish;
    const AnotherProcess another;
    const Outcome o = secondRequestLater(
        finish, 640, 360, frame, [&](pid_t child) { ::kill(child, c.first); },
        [&](pid_t child) {
          if (c.fromAnotherProcess) {
            another.kill(child, c.second);
          } else {
            ::kill(child, c.second);
          }
        });
    EXPECT_EQ(o.status, 128 + c.second) << c.label;
    EXPECT_EQ(o.out, "") << c.label;
    EXPECT_TRUE(folderEntries(finish.path()).empty()) << c.label;
  }
}

// Whatever of INT, TERM and HUP arrives within a tenth of a second of the
// first belongs to it, whoever sends it and whichever it is: supervisors
// (timeout, schedulers, `kill 0` in a script) signal the process and then
// its group, which holds it too; a service manager sends HUP right after
// its TERM (systemd's SendSIGHUP=yes).
TEST(Interruption, WhatArrivesWithinATenthOfASecondOfTheFirstSignalBelongsToIt) {
  // Frames whose finish outlasts the later signal.
  const int width = slowRuns() ? 1920 : 3840, height = slowRuns() ? 1080 : 2160;
  const std::string frame = noiseFrame(width, height);
  struct Case {
    const char* label;
    int then;
    int pauseMs;
    bool fromAnotherProcess;
  };
  const Case cases[] = {{"the same to the process and its group at once", SIGTERM, 0, false},
                        {"the group's copy 20 ms later", SIGTERM, 20, false},
                        {"HUP right after TERM", SIGHUP, 0, false},
                        {"the same from another process 20 ms later", SIGTERM, 20, true},
                        {"INT from another process 50 ms later", SIGINT, 50, true}};
  std::string untried;
  for (const Case& c : cases) {
    bool tried = false;
    for (int attempt = 0; attempt < kTries && !tried; ++attempt) {
      TempDir dir;
      const AnotherProcess another;
      Clock::duration apart{};
      RunOptions options;
      options.inChild = [] { ::setpgid(0, 0); };
      options.drive = [&](pid_t child, int& fd) {
        std::thread producer = produceOnceReading(fd, frame);
        const Clock::time_point first = Clock::now();
        ::kill(child, SIGTERM);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
        Clock::time_point then;
        if (c.fromAnotherProcess) {
          then = another.kill(child, c.then);
        } else {
          ::kill(-child, c.then);
          then = Clock::now();
        }
        apart = then - first;
        producer.join();
      };
      const Outcome o = encodeStream(dir.path("m.mov"), width, height, "", options);
      if (apart > kSentWithin) continue;
      tried = true;
      // Two signals of other numbers pending at once reach the tool in the
      // order of their numbers: either may be the first. ThreadSanitizer
      // holds a signal back on a thread that computes until it calls the
      // system, so the later one may come first there.
      const bool eitherFirst = c.pauseMs == 0 || kSignalsMayWaitLong;
      EXPECT_TRUE(o.status == 128 + SIGTERM || (eitherFirst && o.status == 128 + c.then))
          << c.label << ": " << o.status << ", sent " << std::chrono::duration<double, std::milli>(apart).count()
          << " ms apart";
      expectWholeMovie(o, dir, c.label);
    }
    if (!tried) untried += std::string(" ") + c.label + ";";
  }
  if (!untried.empty()) {
    GTEST_SKIP() << "the machine never let the test send the two signals within " << kSentWithin.count()
                 << " ms of each other in " << kTries << " tries:" << untried;
  }
}

// How the timeout test runs here. How long timeout gives the tool: its
// handlers stand within milliseconds of its start (a sanitizer's runtime
// takes longer to start, and an emulator longer still), and ten starting at
// once on a loaded machine take longer still; a signal before them ends it
// as the system's default does, which is not what the test is about. A
// frame every 20 ms, or 100 under an emulator, where each costs many times
// more: the movie's length does not matter.
struct TimeoutRuns {
  const char* seconds;
  int runs, atOnce, msBetweenFrames;
};
TimeoutRuns timeoutRunsHere() {
  if (!emulator().empty()) return {"8", 10, 5, 100};
  if (kSanitized) return {"3", 20, 5, 20};
  return {"2", 50, 10, 20};
}

// GNU timeout as a pipeline uses it, without --foreground: it signals its
// child and then its own process group.
TEST(Interruption, TimeoutEndsTheInputAndLeavesAWholeMovieEveryTime) {
  const std::string frame = testFrame(320, 180, 0);
  const TimeoutRuns here = timeoutRunsHere();
  std::vector<std::thread> runners;
  for (int lane = 0; lane < here.atOnce; ++lane) {
    runners.emplace_back([&, lane] {
      for (int run = lane; run < here.runs; run += here.atOnce) {
        TempDir dir;
        RunOptions options;
        options.drive = [&](pid_t, int& fd) { writeForever(fd, frame, here.msBetweenFrames); };
        const Outcome o = runProgram(
            {"/usr/bin/timeout", here.seconds, tabriskBinary(), dir.path("m.mov"), "320", "180", "24"}, options);
        EXPECT_EQ(o.status, 124) << run;  // timeout's own, for a command it ended
        expectWholeMovie(o, dir, "run " + std::to_string(run));
      }
    });
  }
  for (auto& runner : runners) runner.join();
}

// On leaving, every process still in the session is ended: those a shell
// left behind.
class EndOfSession {
 public:
  explicit EndOfSession(pid_t session) : session_(session) {}
  ~EndOfSession() {
    if (session_ <= 0) return;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      if (::getsid(pid) == session_) ::kill(pid, SIGKILL);
    }
  }

 private:
  pid_t session_;
};

// A terminal of the test's own: a session whose controlling terminal is the
// pty, in its foreground group as a shell's command is. Only the test holds
// its other side, so that closing it hangs the terminal up.
class Terminal {
 public:
  Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) side_ = ::ptsname(master_);
  }
  ~Terminal() { close(); }
  bool opened() const { return !side_.empty(); }
  // In the child: the pty as its controlling terminal and standard streams
  // too where asked.
  void takeInChild(bool asStandardStreams) const {
    ::setsid();
    const int tty = ::open(side_.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
    if (asStandardStreams && (::dup2(tty, 0) < 0 || ::dup2(tty, 1) < 0 || ::dup2(tty, 2) < 0)) ::_exit(126);
  }
  void type(char key) const { EXPECT_EQ(::write(master_, &key, 1), 1); }
  // As a terminal window closes, or tmux kills its session.
  void close() {
    if (master_ >= 0) ::close(std::exchange(master_, -1));
  }

  // Whether closing a terminal's other side hangs it up here, as Linux does:
  // a sandbox's emulated ptys may not.
  static bool hangsUpWhenClosed() {
    Terminal terminal;
    int ready[2];
    if (!terminal.opened() || ::pipe2(ready, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
      sigset_t hangup;
      sigemptyset(&hangup);
      sigaddset(&hangup, SIGHUP);
      ::sigprocmask(SIG_BLOCK, &hangup, nullptr);
      terminal.takeInChild(false);
      terminal.close();  // the test's side alone holds it open
      ::close(ready[1]);
      const timespec patience{5, 0};
      ::_exit(::sigtimedwait(&hangup, nullptr, &patience) == SIGHUP ? 0 : 1);
    }
    ::close(ready[1]);
    char none = 0;
    (void)!::read(ready[0], &none, 1);  // the end of file: the terminal is the child's
    ::close(ready[0]);
    terminal.close();
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int master_;
  std::string side_;
};

// Ctrl-C twice at a terminal, a person's interval apart: the kernel sends
// each to the foreground group, from no process; the second ends the run as
// a second signal does.
TEST(Interruption, ASecondCtrlCAtTheTerminalEndsTheRun) {
  if (!kHeldRunsTakeSignals) GTEST_SKIP() << "ThreadSanitizer holds back a signal to a thread held in a call";
  HeldFinish finish;
  if (!finish.unavailable().empty()) GTEST_SKIP() << finish.unavailable();
  Terminal terminal;
  ASSERT_TRUE(terminal.opened());
  RunOptions options;
  options.inChild = [&] { terminal.takeInChild(false); };
  const char interrupt = 0x03;
  const Outcome o = secondRequestLater(
      finish, 640, 360, noiseFrame(640, 360), [&](pid_t) { terminal.type(interrupt); },
      [&](pid_t) { terminal.type(interrupt); }, options);
  EXPECT_EQ(o.status, 128 + SIGINT);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(folderEntries(finish.path()).empty());
}

// A terminal closed under an interactive shell that runs the pipeline, as a
// window is closed, an ssh session drops or tmux kills its session: the shell
// sends its jobs the hangup and the kernel sends the foreground group its
// own as the shell exits, a fraction of a millisecond apart. One request: the
// movie is finished with every whole frame read.
TEST(Interruption, ClosingTheTerminalFinishesTheMovie) {
  if (!Terminal::hangsUpWhenClosed()) GTEST_SKIP() << "this machine does not hang a terminal up when it is closed";
  Terminal terminal;
  ASSERT_TRUE(terminal.opened());
  TempDir dir;
  const std::string command = "/bin/cat /dev/zero | " + tabriskBinary() + " " + dir.path("m.mov") + " 64 64 30 >" +
                              dir.path("out") + " 2>" + dir.path("err");
  RunOptions options;
  options.inChild = [&] { terminal.takeInChild(true); };
  pid_t shell = 0;
  options.drive = [&](pid_t child, int&) {
    shell = child;
    // Once the tool has made its file, it has its handlers in place; the
    // shell makes the other two before the tool starts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (folderEntries(dir.path()).size() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    terminal.close();
    waitUntilEnded(child);
  };
  (void)runProgram({"/bin/bash", "--norc", "--noprofile", "-i", "-c", command}, options);
  // Whatever the outcome, nothing of the pipeline outlives the test.
  const EndOfSession end(shell);
  // The shell has gone with its terminal; the tool finishes on its own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (readFile(dir.path("out")).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string out = readFile(dir.path("out"));
  std::string entries;
  for (const std::string& entry : folderEntries(dir.path())) entries += " " + entry;
  ASSERT_EQ(out.rfind("ok ", 0), 0u) << out << readFile(dir.path("err")) << "in the folder:" << entries;
  EXPECT_EQ(readFile(dir.path("err")), "");
  EXPECT_EQ(entries, " err m.mov out");
  EXPECT_EQ(out, "ok " + std::to_string(readMovie(dir.path("m.mov"), false).packets.size()) + "\n");
}

// A supervisor outside the tool's PID namespace (a container's host) sends
// its signal to the process and then to its group: to the tool both come
// from no process it can see. One request.
TEST(Interruption, ASupervisorOutsideThePidNamespaceSendsOneRequest) {
  if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace needs root";
  RunOptions options;
  // The test's child makes the namespace and waits in it for the tool, its
  // only child, whose status it passes on; it takes no signal itself.
  options.inChild = [] {
    ::setpgid(0, 0);
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(125);
    const pid_t tool = ::fork();
    if (tool == 0) return;  // on to the tool, PID 1 of its namespace
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_IGN);
    int status = 0;
    ::waitpid(tool, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  };
  const std::string frame = noiseFrame(1280, 720);
  for (int attempt = 0; attempt < kTries; ++attempt) {
    TempDir dir;
    Clock::duration apart{};
    options.drive = [&](pid_t child, int& fd) {
      std::thread producer = produceOnceReading(fd, frame);
      // Apart, so that the second is not merged into the first while pending.
      const Clock::time_point first = Clock::now();
      ::kill(-child, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::kill(-child, SIGTERM);
      apart = Clock::now() - first;
      producer.join();
    };
    const Outcome o = encodeStream(dir.path("m.mov"), 1280, 720, "", options);
    if (o.status == 125) GTEST_SKIP() << "this machine does not let the test make a PID namespace";
    if (apart > kSentWithin) continue;
    EXPECT_EQ(o.status, 128 + SIGTERM);
    expectWholeMovie(o, dir, "outside the namespace");
    return;
  }
  GTEST_SKIP() << "the machine never let the test send the two signals within " << kSentWithin.count()
               << " ms of each other in " << kTries << " tries";
}

// FFmpeg's libraries, over a hundred with theirs, come in a module that the
// tool loads once its handlers are in place: a signal while it loads, held
// there, ends the input rather than the process.
TEST(Interruption, ASignalWhileTheMediaLibrariesLoadEndsTheInput) {
  // A filter holds the module's opening; where none can be put (as under an
  // emulator), a file system of the test's own that the tool runs from, as
  // root.
  if (const std::string why = whyNoCallCanBeMadeToFailOrWait(); !why.empty()) GTEST_SKIP() << why;
  const bool filtered = systemCallsCanBeFiltered();
  TempDir dir;
  std::unique_ptr<PowerCutFolder> holding;
  std::string tool = tabriskBinary();
  if (!filtered) {
    holding = std::make_unique<PowerCutFolder>(PowerCut{.held = PowerCut::Held::EveryOpen});
    if (!holding->failure().empty()) GTEST_SKIP() << holding->failure();
    tool = reachableCopyOfTabrisk(holding->path());
  }
  std::atomic<pid_t> child{0};
  bool signalled = false;
  const auto anOpen = [&](const std::string& file) {
    if (signalled || !file.ends_with("/tabrisk-muxer.so")) return;
    while (child == 0) std::this_thread::yield();
    ::kill(child, SIGTERM);
    signalled = true;
  };
  RunOptions options;
  WatchedCalls opens(
      SYS_openat, [](pid_t caller, const std::uint64_t(&arguments)[6]) { return textAt(caller, arguments[1]); },
      holding.get(), anOpen, &options);
  options.drive = [&](pid_t started, int&) { child = started; };  // the input stays open, empty
  const Outcome o = runProgram({tool, dir.path("m.mov"), "16", "8", "30"}, options);
  opens.finish();
  ASSERT_TRUE(signalled) << "the tool never loaded its muxer's module: " << o.status << " " << o.err;
  EXPECT_EQ(o.status, 128 + SIGTERM) << o.err;
  EXPECT_EQ(o.out, "ok 0\n");
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(Interruption, ASignalAfterTheEndOfTheInputChangesNothing) {
  if (!emulator().empty()) {
    GTEST_SKIP() << "the finish is seen in the system call the tool waits in, and under " << emulator()
                 << " /proc shows the emulator's own";
  }
  const int width = 3840, height = 2160, frames = slowRuns() ? 4 : 12;
  TempDir dir;
  bool finishing = false;
  RunOptions options;
  options.drive = [&](pid_t child, int& fd) {
    writeFrames(fd, width, height, 0, frames);
    waitUntilRead(fd);
    ::close(std::exchange(fd, -1));
    finishing = waitUntilFinishing(child);
    ::kill(child, SIGTERM);
  };
  const Outcome o = encodeStream(dir.path("m.mov"), width, height, "", options);
  ASSERT_TRUE(finishing);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "ok " + std::to_string(frames) + "\n");
  EXPECT_EQ(readMovie(dir.path("m.mov"), false).packets.size(), static_cast<std::size_t>(frames));
}

// A second request around the moment the movie is put at its path: the run
// is held in its movie's flush, let go, and given the second signal a
// moment before or after. Either the signal ends the run with nothing at the
// path, or the movie is at its path and reported; never one without the
// other.
TEST(Interruption, AMovieAtItsPathIsAlwaysReportedWhateverSignalsFollow) {
  if (!whyRunsCannotBeHeld().empty()) GTEST_SKIP() << whyRunsCannotBeHeld();
  const int width = 320, height = 180, frames = 20;
  const std::string stream = testStream(width, height, frames);
  for (int round = 0; round < 30; ++round) {
    HeldFinish finish;
    RunOptions options;
    options.inChild = [&] {
      if (!finish.holdInChild()) ::_exit(125);
    };
    options.drive = [&](pid_t child, int& fd) {
      writeAll(fd, stream);
      ::close(std::exchange(fd, -1));
      ::kill(child, SIGINT);
      EXPECT_TRUE(finish.waitUntilHeld()) << round;
      std::this_thread::sleep_for(kPersonsInterval);
      if (round % 2) finish.letGo();
      std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 150));
      ::kill(child, SIGTERM);
      finish.letGo();
    };
    const Outcome o = encodeStream(finish.path("m.mov"), width, height, "", options);
    const std::vector<std::string> left = folderEntries(finish.path());
    ASSERT_TRUE(o.status == 0 || o.status == 128 + SIGINT || o.status == 128 + SIGTERM)
        << round << ": " << o.status << " " << o.err;
    EXPECT_EQ(o.err, "") << round;
    if (o.out.empty()) {
      EXPECT_NE(o.status, 0) << round;
      EXPECT_TRUE(left.empty()) << round;
      continue;
    }
    ASSERT_EQ(left, std::vector<std::string>{"m.mov"}) << round;
    const std::size_t packets = readMovie(finish.path("m.mov"), false).packets.size();
    EXPECT_EQ(o.out, "ok " + std::to_string(packets) + "\n") << round;
    if (o.status == 0) {
      EXPECT_EQ(packets, static_cast<std::size_t>(frames)) << round;
    }
  }
}

TEST(Interruption, EveryOtherDeadlySignalRemovesTheUnfinishedFileAndEndsTheRunByItself) {
  std::vector<int> signals = {SIGQUIT, SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGALRM, SIGSTKFLT,
                              SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSYS, SIGRTMIN, SIGRTMAX};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGILL, SIGFPE});  // the sanitizer's own otherwise
#endif
  const std::string stream = testStream(16, 8, 3);
  RunOptions options;
  options.inChild = [] {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  };
  for (const int signal : signals) {
    if (signal == SIGRTMAX && !emulator().empty()) continue;
    TempDir dir;
    options.drive = [&](pid_t child, int& fd) {
      writeAll(fd, stream);
      waitUntilRead(fd);
      ::kill(child, signal);
    };
    const Outcome o = encodeStream(dir.path("m.mov"), 16, 8, "", options);
    EXPECT_EQ(o.status, 128 + signal) << signal;
    EXPECT_EQ(o.out, "") << signal;
    EXPECT_TRUE(folderEntries(dir.path()).empty()) << signal;
  }
  if (!emulator().empty()) GTEST_SKIP() << "every signal but SIGRTMAX held: " << emulator() << " keeps it for itself";
}

// A CPU-time limit: the kernel's SIGXCPU at the soft limit, as setrlimit
// gives it; and `ulimit -t` as bash and dash set it, hard and soft alike,
// where the kernel's signal would be SIGKILL.
TEST(Interruption, ACpuTimeLimitLeavesNothingBehind) {
  const std::string frame = testFrame(1920, 1080, 0);
  const std::vector<std::vector<std::string>> limited = {
      {},
      {"/bin/bash", "-c", "ulimit -c 0; ulimit -t 1; exec \"$0\" \"$@\""},
      {"/bin/sh", "-c", "ulimit -c 0; ulimit -t 2; exec \"$0\" \"$@\""},
  };
  for (const auto& shell : limited) {
    if (kSignalsMayWaitLong && !shell.empty()) {
      std::cout << "skipped under ThreadSanitizer, which may hold the warning past the limit: " << shell[2] << "\n";
      continue;
    }
    TempDir dir;
    RunOptions options;
    if (shell.empty()) {
      options.inChild = [] {
        const rlimit none{0, 0}, second{1, 30};
        ::setrlimit(RLIMIT_CORE, &none);
        ::setrlimit(RLIMIT_CPU, &second);
      };
    }
    options.drive = [&](pid_t, int& fd) { writeForever(fd, frame); };
    std::vector<std::string> argv = shell;
    argv.insert(argv.end(), {tabriskBinary(), dir.path("m.mov"), "1920", "1080", "24"});
    const Outcome o = runProgram(argv, options);
    EXPECT_EQ(o.status, 128 + SIGXCPU) << (shell.empty() ? "setrlimit" : shell[0]);
    EXPECT_TRUE(folderEntries(dir.path()).empty());
  }
}

TEST(Interruption, ASignalIgnoredAtStartStaysIgnored) {
  const std::string stream = testStream(16, 8, 3);
  TempDir dir;
  RunOptions options;
  options.inChild = [] {
    ::signal(SIGINT, SIG_IGN);  // as for a background job of a script
    ::signal(SIGHUP, SIG_IGN);  // as nohup does
  };
  options.drive = [&](pid_t child, int& fd) {
    writeAll(fd, stream);
    waitUntilRead(fd);
    ::kill(child, SIGINT);
    ::kill(child, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writeAll(fd, stream);
    ::close(std::exchange(fd, -1));
  };
  const Outcome o = encodeStream(dir.path("m.mov"), 16, 8, "", options);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "ok 6\n");
}

// A parent that blocks signals (around its own fork, or for a thread that
// waits for them) hands its mask to the tool: the signals the tool handles
// still reach it, the first ending the input, a deadly one the run.
TEST(Interruption, ASignalBlockedAtStartIsStillHeard) {
  const std::string frame = testFrame(320, 180, 0);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
    TempDir dir;
    RunOptions options;
    options.inChild = [] {
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      sigset_t blocked;
      sigfillset(&blocked);
      ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    };
    options.drive = [&](pid_t child, int& fd) {
      std::thread producer = produceOnceReading(fd, frame);
      ::kill(child, signal);
      producer.join();
    };
    const Outcome o = encodeStream(dir.path("m.mov"), 320, 180, "", options);
    EXPECT_EQ(o.status, 128 + signal) << signal;
    if (signal == SIGUSR1) {
      EXPECT_EQ(o.out, "");
      EXPECT_TRUE(folderEntries(dir.path()).empty());
    } else {
      expectWholeMovie(o, dir, strsignal(signal));
    }
  }
}

}  // namespace
