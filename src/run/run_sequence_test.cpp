/*
 * Runs all the stages against the scripted platform and compares its complete call record with the
 * expected list, so an extra, missing or reordered call fails the test. The expected settings and
 * tags are built from the same recipe that the movie uses.
 */
#include "run/run_sequence.h"

#include <gtest/gtest.h>

#include "child_process.h"
#include "media/movie_recipe.h"
#include "rejected_command_lines.h"
#include "scripted_platform.h"

namespace {

// The scripted platform's record of what the recipe asks for a 3 x 2 movie.
const std::string kOutputSettings = "createAssetWriterInput vide " + media::describe(media::recipe::outputSettings(3, 2));
const std::string kAttributes =
    "createPixelBufferAdaptor " + media::describe(media::recipe::sourcePixelBufferAttributes(3, 2));
// Each attachment becomes " key=value/mode", in the order of the table, which is also the order in
// which tagFrame sets them.
std::string recipeTags() {
  std::string tags;
  for (const auto& [key, value] : media::recipe::kFrameAttachments) {
    tags.append(" ").append(key).append("=").append(value).append("/");
    tags += std::to_string(media::recipe::kFrameAttachmentMode);
  }
  return tags;
}
const std::string kTags = recipeTags();

// The 3 x 2 size and the time scale of 30 are fixed in these calls, so a test that uses them has
// to pass "3", "2" and "30".
std::vector<std::string> setupCalls(const std::string& path) {
  return {"createAssetWriter " + path + " com.apple.quicktime-movie",
          kOutputSettings,
          "setExpectsMediaDataInRealTime false",
          "setMediaTimeScale 30",
          kAttributes,
          "addInput",
          "startWriting",
          "startSessionAtSourceTime 0/1"};
}

TEST(RunSequence, MakesEveryCallOfEveryStageInOrder) {
  TempDir dir;
  const std::string path = dir.path("out.mov");
  std::string frames;
  // Three frames of 3 * 2 * 4 = 24 bytes. The step of 5 repeats no value within these 72 bytes, so
  // the three pictures differ and a frame in the wrong place changes the hash.
  for (int i = 0; i < 3 * 24; ++i) frames += static_cast<char>(i * 5 + 1);
  // The four bytes of "tail" are less than a frame and must leave no trace in the calls.
  const ScriptedRun run = runScripted({}, {"tabrisk", path, "3", "2", "30"}, bytesFeeder(frames + "tail"));

  std::vector<std::string> expected = setupCalls(path);
  for (int n = 0; n < 3; ++n) {
    const std::string frame = frames.substr(static_cast<std::size_t>(n) * 24, 24);
    // Readiness is asked before a buffer is taken from the pool, and each frame takes a buffer of
    // its own.
    expected.insert(expected.end(),
                    {"isReadyForMoreMediaData yes", "pixelBufferPool", "createPixelBuffer empty",
                     "appendPixelBuffer " + std::to_string(n) + "/30" + kTags + " picture=" +
                         std::to_string(expectedPictureHash(frame, 3, 2))});
  }
  // The error is queried even though this run succeeds, so it belongs in the expected list.
  expected.insert(expected.end(), {"markAsFinished", "finishWritingWithCompletionHandler", "status", "error"});
  EXPECT_EQ(run.calls, expected);
  EXPECT_EQ(run.out, "ok 3\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// The pump reads a frame before it turns to the platform, so with no input there is no readiness
// or pool call. The movie is still finished, and the run counts as a success with 0 frames.
TEST(RunSequence, AnEmptyStreamAsksForNothingBeforeFinishing) {
  TempDir dir;
  const std::string path = dir.path("out.mov");
  const ScriptedRun run = runScripted({}, {"tabrisk", path, "3", "2", "30"}, bytesFeeder(""));
  std::vector<std::string> expected = setupCalls(path);
  expected.insert(expected.end(), {"markAsFinished", "finishWritingWithCompletionHandler", "status", "error"});
  EXPECT_EQ(run.calls, expected);
  EXPECT_EQ(run.out, "ok 0\n");
  EXPECT_EQ(run.status, 0);
}

// Parsing is the first stage and exits on a bad line, so the platform is not touched even though
// input is waiting.
TEST(RunSequence, ARejectedCommandLineCallsNothing) {
  for (const auto& line : kRejectedCommandLines) {
    const ScriptedRun run = runScripted({}, withPath(line, "x.mov", "tabrisk"), bytesFeeder("abcd"));
    EXPECT_TRUE(run.calls.empty());
    EXPECT_EQ(run.status, 2);
  }
}

}  // namespace
