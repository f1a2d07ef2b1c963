/*
 * Checks how standard input is cut into whole frames and which frame sizes are refused. Each case
 * runs in a child process, because a failure exits, and the child's output, error text and status
 * are what the tests compare.
 */
#include "pump/frame_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/messages.h"

namespace {

// Reads frames of width × height and prints the first byte of each.
Outcome readFrames(std::int64_t width, std::int64_t height, const Feeder& feed) {
  return runInChild(
      [&] {
        RunState state;
        state.width = width;
        state.height = height;
        prepareFrameStream(state);
        while (readSourceFrame(state)) {
          std::printf("%d,", state.buf[0]);
          ++state.frame;
        }
        // Reached only if no failure ended the child, so a missing "=" tells an error from an
        // empty stream.
        std::printf("=%lld", static_cast<long long>(state.frame));
      },
      feed);
}

// Frame n is filled with the byte n + 1, so a skipped or repeated frame shows up in the printed
// list.
std::string frames(int count, std::size_t frameBytes) {
  std::string bytes;
  for (int n = 0; n < count; ++n) bytes += std::string(frameBytes, static_cast<char>(n + 1));
  return bytes;
}

TEST(ReadSourceFrame, TakesWholeFramesAndDropsAPartialLastOne) {
  EXPECT_EQ(readFrames(3, 2, bytesFeeder("")).out, "=0");
  EXPECT_EQ(readFrames(3, 2, bytesFeeder(frames(3, 24))).out, "1,2,3,=3");
  // A 3 x 2 frame takes 24 bytes, so 23 is the longest tail that must still be dropped.
  EXPECT_EQ(readFrames(3, 2, bytesFeeder(frames(3, 24) + std::string(23, 'x'))).out, "1,2,3,=3");
  EXPECT_EQ(readFrames(1, 1, bytesFeeder(frames(5, 4) + "ab")).out, "1,2,3,4,5,=5");
  // Zero bytes are pixels like any others: 32 of them are two 2 x 2 frames.
  const Outcome zeros = readFrames(2, 2, bytesFeeder(std::string(32, '\0')));
  EXPECT_EQ(zeros.out, "0,0,=2");
  EXPECT_EQ(zeros.err, "");
  EXPECT_EQ(zeros.status, 0);
}

TEST(ReadSourceFrame, WaitsForFramesThatArriveInPiecesWithPauses) {
  // Each frame takes 5 * 3 * 4 = 60 bytes. A short read has to go on where the last one stopped,
  // and the three bytes of "xyz" never fill a frame.
  const Outcome o = readFrames(5, 3, trickleFeeder(frames(4, 60) + "xyz", 7, 3));
  EXPECT_EQ(o.out, "1,2,3,4,=4");
  EXPECT_EQ(o.status, 0);
}

TEST(ReadSourceFrame, ReportsAnInputThatCannotBeRead) {
  TempDir dir;
  const Outcome o = runInChild([&] {
    // A directory can be opened for reading, but read then fails with EISDIR, which is not among
    // the errors that readSourceFrame retries.
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ::dup2(fd, 0);
    RunState state;
    state.width = 2;
    state.height = 2;
    prepareFrameStream(state);
    readSourceFrame(state);
    std::printf("ok");
  });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, messageLine(messages::kInputUnreadable, "Is a directory"));
  EXPECT_EQ(o.out, "");
}

TEST(PrepareFrameStream, RefusesSizesThatDoNotFitOrCannotBeAllocated) {
  // Each size meets a different limit. 2305843009213693952 is 2^61, whose row of 2^63 bytes is one
  // too many for int64; one pixel less fits as a row, but not twice. The last size passes the
  // overflow checks at 2^62 bytes and is left to the memory check.
  const std::pair<std::int64_t, std::int64_t> sizes[] = {
      {INT64_MAX, 1}, {2305843009213693952, 1}, {2305843009213693951, 2},
      {3037000500, 3037000500}, {1, INT64_MAX}, {1LL << 40, 1LL << 20},
  };
  for (const auto& [w, h] : sizes) {
    const Outcome o = readFrames(w, h, bytesFeeder(""));
    EXPECT_EQ(o.status, 1) << w << "x" << h;
    EXPECT_EQ(o.err, messages::kNoFrameBuffer) << w << "x" << h;
  }
}

}  // namespace
