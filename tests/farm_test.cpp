// The README's render-farm recipe on a real scheduler: a Slurm cluster of
// one node, started by the test, renders a shot in chunks and joins them; a
// chunk that comes out short fails its task, the join waits, and running that
// task again gives the whole shot.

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

constexpr int kWidth = 320, kHeight = 180, kFrames = 72;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;

class Farm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cluster = std::make_unique<OneNodeCluster>(); }
  static void TearDownTestSuite() { cluster.reset(); }
  void SetUp() override {
    if (!cluster->failure().empty()) GTEST_SKIP() << "Slurm cannot run here: " << cluster->failure();
  }

  Outcome submit(const std::string& recipe, const std::string& firstOnPath = "") {
    const auto recipes = readmeRecipes();
    EXPECT_TRUE(recipes.count(recipe)) << "no recipe " << recipe << " in the README";
    return runScript(recipes.at(recipe), dir.path(), {"SLURM_CONF=" + cluster->configuration()}, firstOnPath);
  }
  void settle() { ASSERT_TRUE(cluster->waitUntilSettled(120)) << cluster->ask({"squeue"}) << cluster->logs(); }
  // A job's state and reason, as squeue gives them while it is queued.
  std::string queued(const std::string& name) { return cluster->ask({"squeue", "-h", "--name=" + name, "-o", "%T %r"}); }

  // What every task's renderer draws, range after range: each task's script
  // run with a render-chunk that only runs the renderer.
  std::string whatTheRendererDrew() {
    fs::create_directory(dir.path("drawing"));
    writeFile(dir.path("drawing/render-chunk"), "#!/bin/sh\nshift 6\nexec \"$@\"\n");
    fs::permissions(dir.path("drawing/render-chunk"), fs::perms(0755));
    std::string frames;
    for (int task = 0; task * 24 < kFrames; ++task) {
      const Outcome o = runScript("bash render-task.sh", dir.path(), {"SLURM_ARRAY_TASK_ID=" + std::to_string(task)},
                                  dir.path("drawing"));
      EXPECT_EQ(o.status, 0) << o.err;
      frames += o.out;
    }
    return frames;
  }

  // Every frame once and in order, as the renderer drew it, at n / fps
  // across the joins, with the tags, the alpha and one sample description.
  void expectTheWholeShot() {
    const std::string drawn = whatTheRendererDrew();
    ASSERT_EQ(drawn.size(), kFrames * kFrameBytes);
    const ReadMovie shot = readMovie(dir.path("shot.mov"));
    ASSERT_EQ(shot.failure, "");
    ASSERT_EQ(shot.frames.size(), static_cast<std::size_t>(kFrames));
    for (std::size_t n = 0; n < shot.frames.size(); ++n) {
      EXPECT_EQ(exactSeconds(shot.pts[n], shot.timeBase), exactSeconds(static_cast<std::int64_t>(n), {1, 24})) << n;
      const Fidelity f = compare(shot.frames[n], drawn.substr(n * kFrameBytes, kFrameBytes));
      EXPECT_EQ(f.alphaMismatches, 0u) << n;
      EXPECT_LE(f.worstColour, 6) << n;
    }
    EXPECT_EQ(shot.primaries, AVCOL_PRI_BT709);
    EXPECT_EQ(shot.transfer, AVCOL_TRC_BT709);
    EXPECT_EQ(shot.matrix, AVCOL_SPC_BT709);
    EXPECT_EQ(shot.pixelFormat, AV_PIX_FMT_YUVA444P12LE);
    const SampleDescription description = readSampleDescription(dir.path("shot.mov"));
    EXPECT_EQ(description.entries, 1u);
    EXPECT_EQ(description.format, "ap4h");
    EXPECT_EQ(description.depth, 32);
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
  for (int task = 0; task < 3; ++task) EXPECT_TRUE(fs::exists(dir.path("chunk-" + std::to_string(task) + ".mov")));
  expectTheWholeShot();
}

// Task 1's renderer ends half-way through its range without an error, as a
// renderer that crashed inside a wrapper or was cut off does.
TEST_F(Farm, AShortChunkFailsItsTaskTheJoinWaitsAndARerunMakesTheShot) {
  fs::create_directory(dir.path("cut"));
  writeFile(dir.path("cut/ffmpeg"),
            "#!/bin/bash\n"
            "case \"$*\" in\n"
            "  *start_frame=24:*) /usr/bin/ffmpeg \"$@\" | head -c " + std::to_string(12 * kFrameBytes) + "; exit 0 ;;\n"
            "  *) exec /usr/bin/ffmpeg \"$@\" ;;\n"
            "esac\n");
  fs::permissions(dir.path("cut/ffmpeg"), fs::perms(0755));
  const Outcome submitted = submit("slurm", dir.path("cut"));
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  settle();
  EXPECT_EQ(queued("join-shot"), "PENDING DependencyNeverSatisfied\n");
  EXPECT_FALSE(fs::exists(dir.path("shot.mov")));
  EXPECT_FALSE(fs::exists(dir.path("chunk-1.mov")));
  EXPECT_TRUE(fs::exists(dir.path("chunk-0.mov")));
  EXPECT_TRUE(fs::exists(dir.path("chunk-2.mov")));
  std::string taskOutput;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().ends_with("_1.out")) taskOutput = readFile(entry.path());
  }
  EXPECT_NE(taskOutput.find("render-chunk: frames 24-47 of chunk-1.mov came out short (ok 12, status 0)"),
            std::string::npos)
      << taskOutput;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".rendering"), std::string::npos) << entry.path();
  }

  const Outcome rerun = submit("slurm-rerun");
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  settle();
  EXPECT_EQ(cluster->ask({"squeue", "-h"}), "");
  expectTheWholeShot();
}

}  // namespace
