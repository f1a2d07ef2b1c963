// Signals sent by pid to a run whose producer never ends: the first ends the
// input and the movie is finished; a second ends the run at once and leaves
// nothing, unless the movie is being put at its path already; a signal after
// the end of the input changes nothing; every other deadly signal removes
// the unfinished file and ends the run by itself; a signal ignored at start
// stays ignored.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "binary_runs.h"
#include "movie_reader.h"
#include "test_frames.h"

namespace {

void writeAll(int fd, const std::string& bytes) { bytesFeeder(bytes)(fd); }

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
  const std::string stream = testStream(width, height, frames);
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
  TempDir dir;
  RunOptions options;
  options.drive = [&](pid_t child, int& fd) {
    // When this returns, all but what the pipe holds has been read.
    writeAll(fd, stream.substr(0, 10 * frameBytes));
    std::thread producer([&] { writeAll(fd, stream.substr(10 * frameBytes)); });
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
  EXPECT_EQ(compare(r.frames.back(), stream.substr((count - 1) * frameBytes, frameBytes)).alphaMismatches, 0u);
}

// The second signal comes at once, while the 4K frames just appended are
// still being finished. Another number than the first, as two of one kind
// could merge into one; they may reach different threads, so either may be
// the second, whose number the status carries.
TEST(Interruption, ASecondSignalEndsTheRunAtOnceAndLeavesNothing) {
  const int width = 3840, height = 2160;
  const std::string stream = testStream(width, height, 3);
  TempDir dir;
  RunOptions options;
  options.drive = [&](pid_t child, int& fd) {
    writeAll(fd, stream);
    ::kill(child, SIGINT);
    ::kill(child, SIGTERM);
  };
  const Outcome o = encodeStream(dir.path("m.mov"), width, height, "", options);
  EXPECT_TRUE(o.status == 128 + SIGTERM || o.status == 128 + SIGINT) << o.status;
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(Interruption, ASignalAfterTheEndOfTheInputChangesNothing) {
  const int width = 3840, height = 2160, frames = 12;
  const std::string stream = testStream(width, height, frames);
  TempDir dir;
  bool finishing = false;
  RunOptions options;
  options.drive = [&](pid_t child, int& fd) {
    writeAll(fd, stream);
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

// ulimit -t: the kernel's SIGXCPU once the encoders have used a second.
TEST(Interruption, ACpuTimeLimitLeavesNothingBehind) {
  const std::string frame = testFrame(1920, 1080, 0);
  TempDir dir;
  RunOptions options;
  options.inChild = [] {
    const rlimit none{0, 0}, second{1, 30};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_CPU, &second);
  };
  options.drive = [&](pid_t, int& fd) {
    while (::write(fd, frame.data(), frame.size()) > 0) {
    }
  };
  const Outcome o = encodeStream(dir.path("m.mov"), 1920, 1080, "", options);
  EXPECT_EQ(o.status, 128 + SIGXCPU);
  EXPECT_TRUE(folderEntries(dir.path()).empty());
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
