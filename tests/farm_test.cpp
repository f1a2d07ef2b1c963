// The README's render-farm recipes on a real scheduler: a Slurm cluster of
// one node, started by the test, renders shots in chunks and joins them; a
// chunk that comes out short fails its task, the join waits, and the re-run
// of every failed range gives the whole shot. The join alone, without the
// scheduler, makes a shot only of every frame of every range.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "binary_runs.h"
#include "movie_atoms.h"
#include "movie_reader.h"
#include "readme_recipes.h"
#include "slurm_cluster.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 180;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;

// A shot as its file describes it; the recipe's own is "shot", of 72 frames.
struct Shot {
  std::string name;
  int frames;
};
const Shot kRecipesShot{"shot", 72};
const Shot kOtherShot{"other", 48};

// The recipe's lines that write the shot's file and the two scripts, and
// those that submit a shot, from `conf=` on.
std::string recipeUpTo(const std::string& marker, bool before) {
  const auto recipes = readmeRecipes();
  EXPECT_TRUE(recipes.count("slurm")) << "no recipe slurm in the README";
  const std::string& all = recipes.at("slurm");
  const std::size_t at = all.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  return before ? all.substr(0, at) : all.substr(at);
}

class Farm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster = std::make_unique<OneNodeCluster>(); }
  static void TearDownTestSuite() { cluster.reset(); }
  void SetUp() override {
    if (!cluster->failure().empty()) GTEST_SKIP() << "Slurm cannot run here: " << cluster->failure();
  }

  Outcome run(const std::string& script, const std::string& firstOnPath = "") {
    return runScript(script, dir.path(), {"SLURM_CONF=" + cluster->configuration()}, firstOnPath);
  }
  Outcome submit(const std::string& recipe, const std::string& firstOnPath = "") {
    const auto recipes = readmeRecipes();
    EXPECT_TRUE(recipes.count(recipe)) << "no recipe " << recipe << " in the README";
    return run(recipes.at(recipe), firstOnPath);
  }
  // The other shot, in the same folder, as the README says: a file of its
  // own and the recipe's last lines with it.
  Outcome submitTheOtherShot(const std::string& firstOnPath = "") {
    writeFile(dir.path("other.conf"), "shot=other frames=48 chunk=24 width=320 height=180 fps=24\n");
    std::string lines = recipeUpTo("conf=shot.conf", false);
    lines.replace(0, std::string("conf=shot.conf").size(), "conf=other.conf");
    return run(lines, firstOnPath);
  }
  void settle() { ASSERT_TRUE(cluster->waitUntilSettled(180)) << cluster->ask({"squeue"}) << cluster->logs(); }
  // A job's state and reason, as squeue gives them while it is queued.
  std::string queued(const std::string& name) { return cluster->ask({"squeue", "-h", "--name=" + name, "-o", "%T %r"}); }
  // What the tasks wrote on standard error, in their output files.
  std::string tasksOutput() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("slurm-")) all += readFile(entry.path());
    }
    return all;
  }

  // What every task's renderer draws, range after range: each task's script
  // run with a render-chunk that only runs the renderer.
  std::string whatTheRendererDrew(const Shot& shot) {
    fs::create_directories(dir.path("drawing"));
    writeFile(dir.path("drawing/render-chunk"), "#!/bin/sh\nshift 6\nexec \"$@\"\n");
    fs::permissions(dir.path("drawing/render-chunk"), fs::perms(0755));
    std::string frames;
    for (int task = 0; task * 24 < shot.frames; ++task) {
      const Outcome o = runScript("bash render-task.sh " + shot.name + ".conf", dir.path(),
                                  {"SLURM_ARRAY_TASK_ID=" + std::to_string(task)}, dir.path("drawing"));
      EXPECT_EQ(o.status, 0) << o.err;
      frames += o.out;
    }
    return frames;
  }

  // Every frame once and in order, as the renderer drew it, at n / fps
  // across the joins, with the tags, the alpha and one sample description;
  // nothing of the join left beside it.
  void expectTheWholeShot(const Shot& shot) {
    const std::string drawn = whatTheRendererDrew(shot);
    ASSERT_EQ(drawn.size(), shot.frames * kFrameBytes);
    const std::string path = dir.path(shot.name + ".mov");
    const ReadMovie r = readMovie(path);
    ASSERT_EQ(r.failure, "");
    ASSERT_EQ(r.frames.size(), static_cast<std::size_t>(shot.frames));
    for (std::size_t n = 0; n < r.frames.size(); ++n) {
      EXPECT_EQ(exactSeconds(r.pts[n], r.timeBase), exactSeconds(static_cast<std::int64_t>(n), {1, 24})) << n;
      const Fidelity f = compare(r.frames[n], drawn.substr(n * kFrameBytes, kFrameBytes));
      EXPECT_EQ(f.alphaMismatches, 0u) << n;
      EXPECT_LE(f.worstColour, 6) << n;
    }
    EXPECT_EQ(r.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(r.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(r.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(r.pixelFormat, AV_PIX_FMT_YUVA444P12LE);
    const SampleDescription description = readSampleDescription(path);
    EXPECT_EQ(description.entries, 1u);
    EXPECT_EQ(description.format, "ap4h");
    EXPECT_EQ(description.depth, 32);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename();
      EXPECT_FALSE(name.ends_with(".joining") || name.ends_with(".rendering")) << name;
    }
  }

  static std::unique_ptr<OneNodeCluster> cluster;
  TempDir dir;
};

std::unique_ptr<OneNodeCluster> Farm::cluster;

// The task without a scheduler: every way a range can come out short.
TEST(RenderChunk, KeepsTheChunkOnlyWhenItHoldsEveryFrameOfItsRange) {
  struct Case {
    const char* label;
    const char* renderer;
    const char* chunk;
    const char* line;  // the last on standard error; none when kept
  };
  const std::string five = "head -c " + std::to_string(5 * kFrameBytes) + " /dev/urandom";
  const std::string three = "head -c " + std::to_string(3 * kFrameBytes) + " /dev/urandom";
  const std::string failing = three + "; exit 3";
  const Case cases[] = {
      {"whole", five.c_str(), "c.mov", nullptr},
      {"short", three.c_str(), "c.mov", "render-chunk: frames 10-14 of c.mov came out short (ok 3, status 0): no chunk is kept\n"},
      {"a failing renderer", failing.c_str(), "c.mov",
       "render-chunk: frames 10-14 of c.mov came out short (ok 3, status 3): no chunk is kept\n"},
      {"a failing tabrisk", five.c_str(), "missing/c.mov",
       "render-chunk: frames 10-14 of missing/c.mov came out short (no movie, status 1): no chunk is kept\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Outcome o = runScript(std::string("render-chunk ") + c.chunk + " 320 180 24 10 5 sh -c '" + c.renderer + "'",
                                dir.path());
    EXPECT_EQ(o.status, c.line ? 1 : 0) << c.label << ": " << o.err;
    if (c.line) {
      EXPECT_TRUE(o.err.ends_with(c.line)) << c.label << ": " << o.err;
      EXPECT_TRUE(folderEntries(dir.path()).empty()) << c.label;
    } else {
      EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"c.mov"});
      EXPECT_EQ(readMovie(dir.path("c.mov"), false).packets.size(), 5u);
    }
  }
}

TEST_F(Farm, AShotRenderedInChunksIsJoinedWhole) {
  const Outcome submitted = submit("slurm");
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  settle();
  for (int task = 0; task < 3; ++task) EXPECT_TRUE(fs::exists(dir.path("shot-" + std::to_string(task) + ".mov")));
  expectTheWholeShot(kRecipesShot);
}

// Two shots on the cluster at once, in one folder. Two tasks of the first
// end half-way through their ranges without an error, as a renderer that
// crashed inside a wrapper or was cut off does: the other shot is made, the
// first one's join waits, and one re-run of both ranges makes it whole.
TEST_F(Farm, TwoFailedTasksOfOneShotAreRunAgainAtOnceAndBothShotsComeOutWhole) {
  fs::create_directory(dir.path("cut"));
  writeFile(dir.path("cut/ffmpeg"),
            "#!/bin/bash\n"
            "if [ \"${SLURM_JOB_NAME:-}\" = render-shot ]; then\n"
            "  case \"$*\" in\n"
            "    *start_frame=24:* | *start_frame=48:*)\n"
            "      /usr/bin/ffmpeg \"$@\" | head -c " + std::to_string(12 * kFrameBytes) + "; exit 0 ;;\n"
            "  esac\n"
            "fi\n"
            "exec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(dir.path("cut/ffmpeg"), fs::perms(0755));
  const Outcome first = submit("slurm", dir.path("cut"));
  ASSERT_EQ(first.status, 0) << first.err;
  const Outcome other = submitTheOtherShot(dir.path("cut"));
  ASSERT_EQ(other.status, 0) << other.err;
  settle();
  EXPECT_EQ(queued("join-shot"), "PENDING DependencyNeverSatisfied\n");
  EXPECT_FALSE(fs::exists(dir.path("shot.mov")));
  EXPECT_TRUE(fs::exists(dir.path("shot-0.mov")));
  EXPECT_FALSE(fs::exists(dir.path("shot-1.mov")));
  EXPECT_FALSE(fs::exists(dir.path("shot-2.mov")));
  const std::string output = tasksOutput();
  for (const char* line : {"render-chunk: frames 24-47 of shot-1.mov came out short (ok 12, status 0)",
                           "render-chunk: frames 48-71 of shot-2.mov came out short (ok 12, status 0)"}) {
    EXPECT_NE(output.find(line), std::string::npos) << output;
  }
  expectTheWholeShot(kOtherShot);

  const Outcome rerun = submit("slurm-rerun");
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  settle();
  EXPECT_EQ(cluster->ask({"squeue", "-h"}), "");
  expectTheWholeShot(kRecipesShot);
  const Outcome nothingLeft = submit("slurm-rerun");
  EXPECT_EQ(nothingLeft.status, 1);
  EXPECT_NE(nothingLeft.err.find("no re-run of shot: missing chunks ''"), std::string::npos) << nothingLeft.err;
}

// The join without the scheduler, on chunks that tabrisk made directly: a
// missing and a short chunk fail it with one line naming both ranges, and
// the movie that stood at the shot's path stays; whole chunks make the shot.
TEST(Join, MakesTheShotOnlyOfEveryFrameOfEveryRange) {
  TempDir dir;
  ASSERT_EQ(runScript(recipeUpTo("conf=shot.conf", true), dir.path()).status, 0);
  const auto chunk = [&](int n, int frames) {
    std::string stream;
    for (int i = 0; i < frames; ++i) stream += testFrame(kWidth, kHeight, n * 24 + i);
    RunOptions options;
    options.feed = bytesFeeder(stream);
    const Outcome o = runTabrisk({dir.path("shot-" + std::to_string(n) + ".mov"), "320", "180", "24"}, options);
    ASSERT_EQ(o.out, "ok " + std::to_string(frames) + "\n") << o.err;
  };
  chunk(0, 24);
  chunk(2, 12);
  writeFile(dir.path("shot.mov"), "the shot as it was");
  const Outcome refused = runScript("bash join-task.sh shot.conf", dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "join: frames 24-47, 48-71 of shot.mov are missing or short: no shot is made\n");
  EXPECT_EQ(readFile(dir.path("shot.mov")), "the shot as it was");
  chunk(1, 24);
  chunk(2, 24);
  const Outcome joined = runScript("bash join-task.sh shot.conf", dir.path());
  ASSERT_EQ(joined.status, 0) << joined.err;
  const ReadMovie r = readMovie(dir.path("shot.mov"));
  ASSERT_EQ(r.frames.size(), 72u);
  for (std::size_t n = 0; n < r.frames.size(); ++n) {
    EXPECT_EQ(compare(r.frames[n], testFrame(kWidth, kHeight, static_cast<int>(n))).alphaMismatches, 0u) << n;
  }
  for (const std::string& name : folderEntries(dir.path())) EXPECT_FALSE(name.ends_with(".joining")) << name;
}

}  // namespace
