/*
 * Checks how openWriterSession ends a run whose writer cannot be created or started, and that it
 * leaves an existing file alone. openSession runs it by itself on a scripted platform, and the
 * tests compare the messages, the status and the recorded calls.
 */
#include "writer/session.h"

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/messages.h"
#include "scripted_platform.h"

namespace {

ScriptedRun openSession(const Script& script, const std::string& path) {
  return runScripted(script, {"tabrisk", path, "4", "3", "25"}, bytesFeeder(""),
                     [](RunState& state, ScriptedPlatform& platform) {
                       // openWriterSession reads these three fields from the state, so they are
                       // set here to match the arguments.
                       state.width = 4;
                       state.height = 3;
                       state.fps = 25;
                       openWriterSession(state, platform);
                       // Reached when openWriterSession returns, so an empty standard output in
                       // the tests below shows that the failure ended the run inside it.
                       std::printf("open");
                     });
}

TEST(OpenWriterSession, ReportsAWriterThatCannotBeMadeByItsDescription) {
  // The two texts differ so that the test can tell which is reported: here the description, "no
  // such folder", and in the failed start below the last text, wrapped in "Optional(...)".
  const Script refuse{.refuseWriter = true,
                      .writerError = std::make_shared<media::Error>(2, "no such folder", "debug text")};
  TempDir dir;
  const ScriptedRun run = openSession(refuse, dir.path("o.mov"));
  EXPECT_EQ(run.err, messageLine(messages::kWriterNotCreated, "no such folder"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The one call is the attempt to create the writer; no input or adaptor may be asked for after
  // it.
  EXPECT_EQ(run.calls.size(), 1u);
}

TEST(OpenWriterSession, ReportsAStartThatFailsWithTheWriterErrorText) {
  const Script nil{.refuseStart = true};
  const Script optional{.refuseStart = true,
                        .startError = std::make_shared<media::Error>(28, "disk", "MediaError(no space)")};
  TempDir dir;
  const ScriptedRun a = openSession(nil, dir.path("o.mov"));
  EXPECT_EQ(a.err, messageLine(messages::kWritingNotStarted, "nil"));
  const ScriptedRun b = openSession(optional, dir.path("o.mov"));
  EXPECT_EQ(b.err, messageLine(messages::kWritingNotStarted, "Optional(MediaError(no space))"));
  for (const auto* run : {&a, &b}) {
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(run->out, "");
    // Reading the writer's error for the message is the last thing done to it, and a writer that
    // never started must not be finished.
    EXPECT_EQ(run->calls.back(), "error");
    EXPECT_EQ(std::count(run->calls.begin(), run->calls.end(), "finishWritingWithCompletionHandler"), 0);
  }
}

// The finished movie replaces it, and a run that fails leaves it as it was.
TEST(OpenWriterSession, LeavesWhatStandsAtThePath) {
  TempDir dir;
  const std::string path = dir.path("o.mov");
  writeFile(path, "old movie");
  const Script refuse{.refuseWriter = true, .writerError = std::make_shared<media::Error>(1, "x", "y")};
  openSession(refuse, path);
  EXPECT_EQ(readFile(path), "old movie");
}

}  // namespace
