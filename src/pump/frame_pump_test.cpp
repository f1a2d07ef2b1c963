/*
 * Drives runs against a scripted platform, with frame bytes fed as the input, and checks the
 * recorded platform calls together with the output and exit status. The scripts make the pool, the
 * readiness or the append misbehave at a chosen point.
 */
#include "pump/frame_pump.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "child_process.h"
#include "common/messages.h"
#include "pump/frame_stream.h"
#include "scripted_platform.h"

namespace {

// Searches from the first exact match of call onwards. If call was never made, the range is empty
// and the answer is false, so a false result alone does not prove that call happened.
bool madeAfter(const ScriptedRun& run, const std::string& call, const std::string& prefix) {
  auto at = std::find(run.calls.begin(), run.calls.end(), call);
  return std::any_of(at, run.calls.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

std::vector<std::string> appendedTimes(const ScriptedRun& run) {
  std::vector<std::string> times;
  for (const auto& c : run.calls) {
    // 18 is the length of "appendPixelBuffer " with its space, so the text up to the next space is
    // the time, such as 2/30.
    if (c.rfind("appendPixelBuffer ", 0) == 0) times.push_back(c.substr(18, c.find(' ', 18) - 18));
  }
  return times;
}

// The append count includes the refused one: a refusal at index 2 comes after frames 0 and 1,
// which makes 3.
struct FailureCase {
  const char* name;
  Script script;
  std::string err;
  std::size_t appends;
};

TEST(RunFramePump, EachFailureIsOneLineAndNothingIsFinishedAfterIt) {
  const auto error = std::make_shared<media::Error>(7, "short", "D");
  const std::string noBuffer(messages::kNoFrameBuffer);
  const FailureCase cases[] = {
      {"no pool", {.noPool = true}, noBuffer, 0},
      {"status", {.poolStatus = media::corevideo::kCVReturnAllocationFailed}, noBuffer, 0},
      {"empty slot", {.poolGivesNothing = true}, noBuffer, 0},
      {"short buffer", {.poolHeight = 1}, noBuffer, 0},
      {"refused", {.refuseAppendAt = 2, .appendError = error},
       messageLine(messages::kFrameNotWritten, "Optional(D)"), 3},
      {"refused, no error", {.refuseAppendAt = 0}, messageLine(messages::kFrameNotWritten, "nil"), 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // A 2 x 2 frame takes 16 bytes, so five frames are fed. No case gets past its third append, so
    // the runs end through the failure and not through the end of the input.
    const ScriptedRun run = runScripted(c.script, {"tabrisk", dir.path("o.mov"), "2", "2", "30"},
                                        bytesFeeder(std::string(16 * 5, 'a')));
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(appendedTimes(run).size(), c.appends) << c.name;
    EXPECT_FALSE(madeAfter(run, "startWriting", "markAsFinished")) << c.name;
    EXPECT_FALSE(madeAfter(run, "startWriting", "finishWriting")) << c.name;
  }
}

TEST(RunFramePump, WaitsForReadinessAndStampsFrameOverFps) {
  const Script slow{.notReadyBeforeEachFrame = 3};
  // The last rate is the largest that the 32-bit fps field holds.
  const std::string fps[] = {"1", "30", "2147483647"};
  for (const auto& rate : fps) {
    TempDir dir;
    // A 1 x 1 frame takes 4 bytes, so these 16 bytes make the four frames 0 to 3.
    const ScriptedRun run = runScripted(slow, {"tabrisk", dir.path("o.mov"), "1", "1", rate},
                                        bytesFeeder(std::string(4 * 4, 'z')));
    EXPECT_EQ(appendedTimes(run),
              (std::vector<std::string>{"0/" + rate, "1/" + rate, "2/" + rate, "3/" + rate}));
    // Three refusals before each of four frames make 12.
    EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), "isReadyForMoreMediaData no"), 12);
    EXPECT_EQ(run.out, "ok 4\n");
  }
}

// Two 4-byte frames are fed. The first is appended at INT64_MAX - 1 and raises the counter to
// INT64_MAX; the second is read, but the run ends before it is appended.
TEST(RunFramePump, StopsBeforeTheFrameCounterWouldWrap) {
  TempDir dir;
  const ScriptedRun run = runScripted(
      {}, {"tabrisk", dir.path("o.mov"), "1", "1", "30"}, bytesFeeder("abcdefgh"),
      [](RunState& state, ScriptedPlatform& platform) {
        state.width = state.height = 1;
        state.fps = 30;
        prepareToPump(state, platform);
        // Set after the preparation and just before the pump, because prepareFrameStream puts the
        // counter back to 0.
        state.frame = INT64_MAX - 1;
        runFramePump(state);
      });
  EXPECT_EQ(appendedTimes(run), (std::vector<std::string>{"9223372036854775806/30"}));
  EXPECT_EQ(run.err, std::string(messages::kFrameCounterFull));
  EXPECT_EQ(run.status, 1);
}

}  // namespace
