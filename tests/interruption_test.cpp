// Signals sent by pid to a run whose producer never ends: the first ends the
// input and the movie is finished; a second ends the run at once and leaves
// nothing; a signal ignored at start stays ignored.

#include <signal.h>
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

TEST(Interruption, ASecondSignalEndsTheRunAtOnceAndLeavesNothing) {
  // 4K frames that were just appended keep finishing busy for a while.
  const int width = 3840, height = 2160;
  const std::string stream = testStream(width, height, 3);
  TempDir dir;
  RunOptions options;
  options.drive = [&](pid_t child, int& fd) {
    writeAll(fd, stream);
    ::kill(child, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(child, SIGTERM);  // another number: two of one kind could merge into one
  };
  const Outcome o = encodeStream(dir.path("m.mov"), width, height, "", options);
  EXPECT_EQ(o.status, 128 + SIGTERM);
  EXPECT_EQ(o.out, "");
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
