/*
 * Checks what finishMovie prints and the status the run ends with, for the ways a writer can
 * finish. finishAfter feeds a run a given number of frames, and its Script sets the writer's final
 * status and error. A success puts the count on standard output; a failure leaves that empty, puts
 * one message on standard error and gives status 1.
 */
#include "writer/finish.h"

#include <gtest/gtest.h>

#include "child_process.h"
#include "common/messages.h"
#include "scripted_platform.h"

namespace {

// A frame of 1 by 1 pixel is 4 bytes, so 42 frames are 168 bytes.
ScriptedRun finishAfter(int frames, Script script) {
  TempDir dir;
  return runScripted(script, {"tabrisk", dir.path("o.mov"), "1", "1", "30"},
                     bytesFeeder(std::string(static_cast<std::size_t>(frames) * 4, 'q')));
}

TEST(FinishMovie, PrintsTheCountWhenTheWriterCompletes) {
  // finishMovie makes its semaphore before the finish call, so a handler that runs before that
  // call returns finds it, and the acquire then passes at once. Both orders must print the same.
  for (const bool within : {false, true}) {
    const Script s{.handlerWithinFinish = within};
    EXPECT_EQ(finishAfter(0, s).out, "ok 0\n");
    EXPECT_EQ(finishAfter(1, s).out, "ok 1\n");
    const ScriptedRun many = finishAfter(42, s);
    EXPECT_EQ(many.out, "ok 42\n");
    EXPECT_EQ(many.err, "");
    EXPECT_EQ(many.status, 0);
  }
}

// A writer that completed with an error has its movie at the path, but could
// not flush the folder after putting it there: the line says so.
TEST(FinishMovie, SaysWhereTheMovieIsAtItsPathButItsFolderWasNotFlushed) {
  const ScriptedRun run =
      finishAfter(3, {.finishError = std::make_shared<media::Error>(5, "folder", "Input/output error")});
  EXPECT_EQ(run.err, messageLine(messages::kFolderNotFlushed, "Optional(Input/output error)"));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
}

TEST(FinishMovie, ReportsAnyOtherStatusWithTheWriterErrorText) {
  using media::AssetWriterStatus;
  // The cases without an error expect "nil" as the error's text.
  const std::pair<Script, std::string> cases[] = {
      {{.finishStatus = AssetWriterStatus::Failed,
        .finishError = std::make_shared<media::Error>(28, "disk", "No space left on device")},
       messageLine(messages::kNotFinished, "Optional(No space left on device)")},
      {{.finishStatus = AssetWriterStatus::Failed}, messageLine(messages::kNotFinished, "nil")},
      {{.finishStatus = AssetWriterStatus::Writing}, messageLine(messages::kNotFinished, "nil")},
  };
  for (const auto& [script, err] : cases) {
    const ScriptedRun run = finishAfter(2, script);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), "status"), 1);
  }
}

}  // namespace
