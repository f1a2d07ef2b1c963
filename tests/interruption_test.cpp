// Signals sent by pid to a run whose producer never ends: the first ends the
// input and the movie is finished; a second ends the run at once and leaves
// nothing, unless the movie is being put at its path already; a signal after
// the end of the input changes nothing; every other deadly signal removes
// the unfinished file and ends the run by itself; a signal ignored at start
// stays ignored.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "binary_runs.h"
#include "movie_reader.h"
#include "test_frames.h"

namespace {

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
// point of its choosing, and two of one number that wait there are one.
// For the same reason a signal may wait longer than the half second of CPU
// that a run warned of its CPU limit has left, spent by every thread at once.
#if defined(__SANITIZE_THREAD__)
constexpr bool kSameSignalsMayMerge = true;
constexpr bool kSignalsMayWaitLong = true;
#else
constexpr bool kSameSignalsMayMerge = false;
constexpr bool kSignalsMayWaitLong = false;
#endif

// A signal from a process of its own, another sender than the test.
void killFromAnotherProcess(pid_t target, int signal) {
  const pid_t sender = ::fork();
  if (sender == 0) ::_exit(::kill(target, signal) == 0 ? 0 : 1);
  ::waitpid(sender, nullptr, 0);
}

// Noise in every byte: frames whose finish takes long, however fast the
// encoder, so that a second signal lands before the movie is put in place.
std::string noiseFrame(int width, int height) {
  std::string frame(static_cast<std::size_t>(width) * height * 4, '\0');
  std::minstd_rand noise(7);
  for (char& byte : frame) byte = static_cast<char>(noise() >> 8);
  return frame;
}

// Whether the child has ended and the harness, which looks every few
// milliseconds, has collected it.
bool hasEnded(pid_t child) { return ::kill(child, 0) != 0; }

// A second request sent again and again until the run ends, as an impatient
// user presses Ctrl-C: two that meet while the first still waits for the
// tool are one signal, so a single one a fixed pause later may be lost on a
// loaded machine, and a late one may find the movie finished.
void repeatUntilEnded(pid_t child, const std::function<void()>& send) {
  while (!hasEnded(child)) {
    send();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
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

// The second signal comes at once, while the 4K frames just appended are
// still being finished. Another number than the first, as two of one kind
// could merge into one; they may reach different threads, so either may be
// the second, whose number the status carries.
TEST(Interruption, ASecondSignalEndsTheRunAtOnceAndLeavesNothing) {
  const int width = 3840, height = 2160;
  TempDir dir;
  RunOptions options;
  options.drive = [&](pid_t child, int& fd) {
    writeFrames(fd, width, height, 0, 3);
    ::kill(child, SIGINT);
    ::kill(child, SIGTERM);
  };
  const Outcome o = encodeStream(dir.path("m.mov"), width, height, "", options);
  EXPECT_TRUE(o.status == 128 + SIGTERM || o.status == 128 + SIGINT) << o.status;
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(folderEntries(dir.path()).empty());
}

// Supervisors (timeout, service managers, schedulers, `kill 0` in a script)
// send their signal to the process and to its group, which holds it too: the
// copy is the same request, whenever it comes within a second. The same
// signal from another process is a second request.
TEST(Interruption, ACopyOfTheFirstSignalFromItsSenderIsNotASecondOne) {
  const std::string frame = noiseFrame(3840, 2160);
  struct Case {
    const char* label;
    int pauseMs;
    bool fromAnotherProcess;
  };
  const Case cases[] = {{"to the process and its group at once", 0, false},
                        {"the group's copy 20 ms later", 20, false},
                        {"the same signal from another process", 20, true}};
  for (const Case& c : cases) {
    if (c.fromAnotherProcess && kSameSignalsMayMerge) continue;
    TempDir dir;
    RunOptions options;
    options.inChild = [] { ::setpgid(0, 0); };
    options.drive = [&](pid_t child, int& fd) {
      std::thread producer = produceOnceReading(fd, frame);
      ::kill(child, SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
      if (c.fromAnotherProcess) {
        repeatUntilEnded(child, [&] { killFromAnotherProcess(child, SIGTERM); });
      } else {
        ::kill(-child, SIGTERM);
      }
      producer.join();
    };
    const Outcome o = encodeStream(dir.path("m.mov"), 3840, 2160, "", options);
    EXPECT_EQ(o.status, 128 + SIGTERM) << c.label;
    if (c.fromAnotherProcess) {
      EXPECT_EQ(o.out, "") << c.label;
      EXPECT_TRUE(folderEntries(dir.path()).empty()) << c.label;
    } else {
      expectWholeMovie(o, dir, c.label);
    }
  }
}

// How long timeout gives the tool. It starts in 0.1 s on an idle machine (a
// sanitizer's build in up to 0.7 s) and takes longer when ten start at once
// on a loaded one; a signal before its handlers are in place ends it as the
// system's default does, which is not what the test is about.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kTimeoutSeconds = "3";
#else
constexpr const char* kTimeoutSeconds = "2";
#endif

// GNU timeout as a pipeline uses it, without --foreground: it signals its
// child and then its own process group.
TEST(Interruption, TimeoutEndsTheInputAndLeavesAWholeMovieEveryTime) {
  const std::string frame = testFrame(320, 180, 0);
  constexpr int kRuns = 50, kAtOnce = 10;
  std::vector<std::thread> runners;
  for (int lane = 0; lane < kAtOnce; ++lane) {
    runners.emplace_back([&, lane] {
      for (int run = lane; run < kRuns; run += kAtOnce) {
        TempDir dir;
        RunOptions options;
        options.drive = [&](pid_t, int& fd) { writeForever(fd, frame, 2); };
        const Outcome o = runProgram(
            {"/usr/bin/timeout", kTimeoutSeconds, tabriskBinary(), dir.path("m.mov"), "320", "180", "24"}, options);
        EXPECT_EQ(o.status, 124) << run;  // timeout's own, for a command it ended
        expectWholeMovie(o, dir, "run " + std::to_string(run));
      }
    });
  }
  for (auto& runner : runners) runner.join();
}

// Ctrl-C twice at a terminal: the kernel sends each to the foreground group,
// from no process; the second ends the run as a second signal does.
TEST(Interruption, ASecondCtrlCAtTheTerminalEndsTheRun) {
  if (kSameSignalsMayMerge) GTEST_SKIP() << "ThreadSanitizer may make the two interrupts one";
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string side = ::ptsname(terminal);
  const std::string frame = noiseFrame(3840, 2160);
  TempDir dir;
  RunOptions options;
  // A session of its own whose controlling terminal is the pty, in its
  // foreground group as a shell's command is.
  options.inChild = [&] {
    ::setsid();
    const int tty = ::open(side.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
  };
  options.drive = [&](pid_t child, int& fd) {
    std::thread producer = produceOnceReading(fd, frame);
    const char interrupt = 0x03;
    repeatUntilEnded(child, [&] { EXPECT_EQ(::write(terminal, &interrupt, 1), 1); });
    producer.join();
  };
  const Outcome o = encodeStream(dir.path("m.mov"), 3840, 2160, "", options);
  ::close(terminal);
  EXPECT_EQ(o.status, 128 + SIGINT);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(Interruption, ASignalAfterTheEndOfTheInputChangesNothing) {
  const int width = 3840, height = 2160, frames = 12;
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
  EXPECT_EQ(o.out, "ok 12\n");
  EXPECT_EQ(readMovie(dir.path("m.mov"), false).packets.size(), 12u);
}

// INT, then TERM a moment later, around the end of a run: either the second
// signal ends the run with nothing at the path, or the movie is at its path
// and reported; never one without the other. The two may reach different
// threads, so either can be the first.
TEST(Interruption, AMovieAtItsPathIsAlwaysReportedWhateverSignalsFollow) {
  const int width = 320, height = 180, frames = 20;
  const std::string stream = testStream(width, height, frames);
  for (int round = 0; round < 30; ++round) {
    TempDir dir;
    RunOptions options;
    options.drive = [&](pid_t child, int& fd) {
      writeAll(fd, stream);
      ::close(std::exchange(fd, -1));
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 3));
      ::kill(child, SIGINT);
      std::this_thread::sleep_for(std::chrono::microseconds(round % 5 * 700));
      ::kill(child, SIGTERM);
    };
    const Outcome o = encodeStream(dir.path("m.mov"), width, height, "", options);
    const std::vector<std::string> left = folderEntries(dir.path());
    ASSERT_TRUE(o.status == 0 || o.status == 128 + SIGINT || o.status == 128 + SIGTERM)
        << round << ": " << o.status << " " << o.err;
    EXPECT_EQ(o.err, "") << round;
    if (o.out.empty()) {
      EXPECT_NE(o.status, 0) << round;
      EXPECT_TRUE(left.empty()) << round;
      continue;
    }
    ASSERT_EQ(left, std::vector<std::string>{"m.mov"}) << round;
    const std::size_t packets = readMovie(dir.path("m.mov"), false).packets.size();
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

}  // namespace
