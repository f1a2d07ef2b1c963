// The README's recipes, taken from the page and run as they stand with the
// producers that the setup script installs. Each movie must hold every frame
// the producer made, at n / fps, with the producer's alpha exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "binary_runs.h"
#include "common/messages.h"
#include "movie_atoms.h"
#include "movie_reader.h"
#include "readme_recipes.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

// The recipe's pipe into tabrisk, and the same producer writing to a file.
struct Pipe {
  std::string producer;
  std::string movie;
  int width = 0, height = 0, fps = 0;
};

// The pipe is a '|', then blanks or line breaks, then "tabrisk <movie> <width> <height> <fps>".
// The producer runs in a group whose output is the file, so that its own
// redirections (3>&1) lead there too.
Pipe splitAtTabrisk(const std::string& script) {
  for (std::size_t at = script.find("tabrisk "); at != std::string::npos; at = script.find("tabrisk ", at + 1)) {
    const std::size_t bar = script.find_last_not_of(" \t\n", at - 1);
    if (bar == std::string::npos || script[bar] != '|') continue;
    const std::size_t lineEnd = std::min(script.find('\n', at), script.size());
    std::istringstream words(script.substr(at + 8, lineEnd - at - 8));
    Pipe pipe;
    if (!(words >> pipe.movie >> pipe.width >> pipe.height >> pipe.fps)) return {};
    pipe.producer = "{ " + script.substr(0, bar) + script.substr(lineEnd) + "\n} >producer.rgba";
    return pipe;
  }
  return {};
}

void expectExactly(const std::string& moviePath, const std::string& frames, int width, int height,
                   int fps) {
  const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 4;
  const ReadMovie r = readMovie(moviePath);
  ASSERT_EQ(r.failure, "") << moviePath;
  ASSERT_GT(frames.size(), 0u);
  ASSERT_EQ(r.frames.size() * frameBytes, frames.size()) << moviePath;
  EXPECT_EQ(r.codecTag, MKTAG('a', 'p', '4', 'h'));
  for (std::size_t n = 0; n < r.frames.size(); ++n) {
    ASSERT_EQ(exactSeconds(r.pts[n], r.timeBase), exactSeconds(static_cast<std::int64_t>(n), {1, fps}));
    ASSERT_EQ(compare(r.frames[n], frames.substr(n * frameBytes, frameBytes)).alphaMismatches, 0u)
        << moviePath << " frame " << n;
  }
}

// The recipes that pipe a producer into tabrisk; each makes its own input.
const char* const kProducers[] = {"ffmpeg", "imagemagick", "gstreamer", "python",
                                  "cairo",  "blender",     "chromium",  "pv"};

// The recipe with one word of it replaced.
std::string replaced(std::string script, const std::string& word, const std::string& by) {
  const std::size_t at = script.find(word);
  EXPECT_NE(at, std::string::npos) << word;
  if (at != std::string::npos) script.replace(at, word.size(), by);
  return script;
}

TEST(Recipes, EachProducerFeedsTabriskAndItsAlphaArrivesExactly) {
  const auto recipes = readmeRecipes();
  for (const std::string name : kProducers) {
    ASSERT_TRUE(recipes.count(name)) << "no recipe " << name << " in the README";
    if (name == "chromium" && runScript("npm ping --silent", TempDir().path()).status != 0) {
      std::cout << "skipped the chromium recipe: npm's registry cannot be reached from here\n";
      continue;
    }
    const std::string& script = recipes.at(name);
    const Pipe pipe = splitAtTabrisk(script);
    ASSERT_FALSE(pipe.producer.empty()) << name;
    TempDir dir;
    ASSERT_EQ(runScript(pipe.producer, dir.path()).status, 0) << name;
    const Outcome o = runScript(script, dir.path());
    ASSERT_EQ(o.status, 0) << name << ": " << o.err;
    const std::string frames = readFile(dir.path("producer.rgba"));
    EXPECT_EQ(o.out, "ok " + std::to_string(frames.size() / (static_cast<std::size_t>(pipe.width) * pipe.height * 4)) + "\n")
        << name;
    expectExactly(dir.path(pipe.movie), frames, pipe.width, pipe.height, pipe.fps);
  }
}

// The check passes on the frames it expected, and fails with one line on a
// count it did not, or on bytes that a banner on standard output left over.
TEST(Recipes, TheCheckOfThePipelineCatchesAShortMovieAndAShiftedStream) {
  const auto recipes = readmeRecipes();
  ASSERT_TRUE(recipes.count("check"));
  TempDir dir;
  const Outcome whole = runScript(recipes.at("check"), dir.path());
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(readMovie(dir.path("out.mov"), false).packets.size(), 48u);
  const Outcome shorter = runScript(replaced(recipes.at("check"), "check 48 ", "check 49 "), dir.path());
  EXPECT_EQ(shorter.status, 1);
  EXPECT_EQ(shorter.err, "tabrisk said 'ok 48', not ok 49\n");
  // A producer that greets on standard output first, as pygame does.
  const std::string greeting = "ffmpeg() { printf '%112s\\n' 'Hello from the pygame community.'; command ffmpeg \"$@\"; }\n";
  const Outcome banner = runScript(greeting + recipes.at("check"), dir.path());
  EXPECT_EQ(banner.status, 1);
  EXPECT_EQ(banner.err, "the producer wrote 11059313 bytes, not 48 frames of 230400\n");
}

// Straight after the quick start, from the tree: the tool is in build/ and
// nowhere on the path. The scratch folder's lines put it there and move to a
// folder of its own, where the recipes find it and leave what they make; the
// tree keeps nothing of theirs.
TEST(Recipes, TheyRunInAScratchFolderStraightAfterTheQuickStart) {
  const auto recipes = readmeRecipes();
  ASSERT_TRUE(recipes.count("scratch"));
  TempDir tree;
  fs::create_directory(tree.path("build"));
  fs::create_symlink(tabriskBinary(), tree.path("build/tabrisk"));
  const std::vector<std::string> plain = {"PATH=/usr/bin:/bin", "HOME=" + tree.path("home"), "LC_ALL=C.UTF-8"};
  for (const char* name : {"check", "cairo", "imagemagick"}) {
    ASSERT_TRUE(recipes.count(name)) << name;
    const Outcome o = runScriptIn(recipes.at("scratch") + recipes.at(name), tree.path(), plain);
    EXPECT_EQ(o.status, 0) << name << ": " << o.err;
    EXPECT_FALSE(readMovie(tree.path("home/tabrisk-try/out.mov"), false).packets.empty()) << name;
    EXPECT_EQ(folderEntries(tree.path()), (std::vector<std::string>{"build", "home"})) << name;
  }
}

// Each program writes its frames and reports tabrisk's "ok N"; when tabrisk
// fails at the start it reports tabrisk's line and fails, without hanging.
TEST(Recipes, ProgramsThatDriveTabriskReportItsLineAndStatus) {
  const auto recipes = readmeRecipes();
  for (const char* name : {"python-driver", "node-driver"}) {
    ASSERT_TRUE(recipes.count(name)) << name;
    TempDir dir;
    const Outcome o = runScript(recipes.at(name), dir.path());
    EXPECT_EQ(o.status, 0) << name << ": " << o.err;
    EXPECT_EQ(o.out, "ok 60\n") << name;
    const ReadMovie r = readMovie(dir.path("out.mov"));
    ASSERT_EQ(r.frames.size(), 60u) << name;
    EXPECT_EQ(exactSeconds(r.pts[59], r.timeBase), "59/30") << name;
    for (const ReadFrame& frame : r.frames) {
      ASSERT_EQ(frame.alpha, std::vector<std::uint8_t>(frame.alpha.size(), 200)) << name;
    }
    const Outcome refused = runScript(replaced(recipes.at(name), " out.mov ", " missing/out.mov "), dir.path());
    EXPECT_EQ(refused.status, 1) << name;
    EXPECT_EQ(refused.out, "") << name;
    EXPECT_EQ(refused.err.rfind("tabrisk failed with status 1: " + std::string(messages::kWritingNotStarted), 0), 0u)
        << name << ": " << refused.err;
    EXPECT_TRUE(isOneLine(refused.err)) << name;
  }
}

// A movie made at 30 becomes one at 30000/1001: every frame, the same
// pictures and alpha, 1001 units of 1/30000 apart, the sample description and
// the tags as they were.
TEST(Recipes, AMovieAt30IsRetimedTo2997WithoutReencoding) {
  const auto recipes = readmeRecipes();
  ASSERT_TRUE(recipes.count("ntsc"));
  const std::string& recipe = recipes.at("ntsc");
  // As it stands, making its own movie at 30 first.
  TempDir whole;
  const Outcome asItStands = runScript(recipe, whole.path());
  ASSERT_EQ(asItStands.status, 0) << asItStands.err;
  EXPECT_EQ(asItStands.out, "ok 30\nok 30\n");
  EXPECT_EQ(readMovie(whole.path("at2997.mov"), false).pts.size(), 30u);
  // Again, with its movies there: replaced, asking nothing.
  const Outcome again = runScript(recipe, whole.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "ok 30\nok 30\n");
  // Its retiming alone, on a movie of frames whose alpha the test knows.
  TempDir dir;
  const std::string stream = testStream(320, 180, 30);
  RunOptions options;
  options.feed = bytesFeeder(stream);
  ASSERT_EQ(runTabrisk({dir.path("at30.mov"), "320", "180", "30"}, options).out, "ok 30\n");
  const Outcome o = runScript(recipe.substr(recipe.find('\n') + 1), dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  const ReadMovie r = readMovie(dir.path("at2997.mov"));
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(r.frames.size(), 30u);
  EXPECT_EQ(r.timeBase.num, 1);
  EXPECT_EQ(r.timeBase.den, 30000);
  const ReadMovie original = readMovie(dir.path("at30.mov"));
  for (std::size_t n = 0; n < r.frames.size(); ++n) {
    EXPECT_EQ(r.pts[n], static_cast<std::int64_t>(1001 * n));
    EXPECT_EQ(r.packets[n], original.packets[n]) << n;
    EXPECT_EQ(compare(r.frames[n], stream.substr(n * 320 * 180 * 4, 320 * 180 * 4)).alphaMismatches, 0u) << n;
  }
  EXPECT_EQ(r.primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(r.transfer, AVCOL_TRC_BT709);
  EXPECT_EQ(r.matrix, AVCOL_SPC_BT709);
  const SampleDescription retimed = readSampleDescription(dir.path("at2997.mov"));
  const SampleDescription made = readSampleDescription(dir.path("at30.mov"));
  EXPECT_EQ(retimed.format, "ap4h");
  EXPECT_EQ(retimed.depth, made.depth);
  EXPECT_EQ(retimed.compressorName, made.compressorName);
  EXPECT_EQ(retimed.fiel, made.fiel);
}

}  // namespace
