// The README's render-farm recipes on a real scheduler: a Slurm cluster of
// one node, started by the test, renders shots in chunks and joins them; a
// chunk that comes out short fails its task, the join waits, and the re-run
// of every failed range gives the whole shot. The join alone, without the
// scheduler, makes a shot only of every frame of every range.

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "binary_runs.h"
#include "movie_atoms.h"
#include "movie_reader.h"
#include "readme_recipes.h"
#include "slurm_cluster.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

// Whether a run of tabrisk whose file in `folder` begins with `prefix`, and
// is none of `before`, holds a whole frame in it.
bool aRunHoldsAWholeFrame(const std::string& folder, const std::string& prefix,
                          const std::vector<std::string>& before = {}) {
  for (const std::string& name : folderEntries(folder)) {
    if (name.rfind(prefix, 0) == 0 && name.find(".tabrisk-") != std::string::npos &&
        std::find(before.begin(), before.end(), name) == before.end() && holdsAWholeFrame(folder + "/" + name)) {
      return true;
    }
  }
  return false;
}

constexpr int kWidth = 320, kHeight = 180;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;

// A shot as its file describes it; the recipe's own is "shot", of 72 frames.
struct Shot {
  std::string name;
  int frames;
};
const Shot kRecipesShot{"shot", 72};
const Shot kOtherShot{"other", 48};

// The recipe's lines that write the shot's file and the scripts, without
// the one that submits the shot.
std::string recipesScripts() {
  const auto recipes = readmeRecipes();
  EXPECT_TRUE(recipes.count("slurm")) << "no recipe slurm in the README";
  const std::string& all = recipes.at("slurm");
  const std::size_t at = all.find("bash submit.sh shot.conf");
  EXPECT_NE(at, std::string::npos) << "the recipe submits no shot";
  return all.substr(0, at);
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
  // Another shot, in the same folder, as the README says: a file of its
  // own, submitted with it.
  Outcome submitAnotherShot(const Shot& shot, const std::string& firstOnPath = "") {
    writeFile(dir.path(shot.name + ".conf"), "shot=" + shot.name + " frames=" + std::to_string(shot.frames) +
                                                 " chunk=24 width=320 height=180 fps=24\n");
    return run("bash submit.sh " + shot.name + ".conf", firstOnPath);
  }
  // A folder whose ffmpeg runs `before` first, the real one otherwise: a
  // renderer that fails or is slow in the tasks it chooses.
  std::string ffmpegThat(const std::string& folder, const std::string& before) {
    fs::create_directory(dir.path(folder));
    writeFile(dir.path(folder + "/ffmpeg"), "#!/bin/bash\n" + before + "exec /usr/bin/ffmpeg \"$@\"\n");
    fs::permissions(dir.path(folder + "/ffmpeg"), fs::perms(0755));
    return dir.path(folder);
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
    writeFile(dir.path("drawing/render-chunk"),
              "#!/bin/sh\nexport RENDER_FIRST=$5 RENDER_COUNT=$6\nshift 6\nexec \"$@\"\n");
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
      EXPECT_FALSE(name.ends_with(".joining") || name.find(".rendering") != std::string::npos) << name;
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

// A task stopped without a scheduler: Ctrl-C's INT or a hangup to its whole
// group, a TERM to render-chunk alone. Either way it stops its renderer and
// tabrisk, says so with the range, keeps the frames tabrisk had, hidden and
// named for their count, and ends with 128 + n.
TEST(RenderChunk, AStoppedTaskSaysSoAndKeepsItsFramesHidden) {
  const std::string tools = fs::path(tabriskBinary()).parent_path();
  const std::vector<std::string> environment = {"PATH=" + tools + ":/usr/bin:/bin"};
  struct Case {
    int signal;
    bool toTheGroup;
  };
  for (const Case c : {Case{SIGINT, true}, Case{SIGHUP, true}, Case{SIGTERM, false}}) {
    TempDir dir;
    RunOptions options;
    options.environment = &environment;
    options.inChild = [] { ::setpgid(0, 0); };
    // Once tabrisk has a whole frame in its file.
    options.drive = [&](pid_t child, int&) {
      for (int tries = 0; tries < 600 && !aRunHoldsAWholeFrame(dir.path(), "..c.mov.from-"); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::kill(c.toTheGroup ? -child : child, c.signal);
    };
    const Outcome o = runProgram({"/bin/bash", tools + "/render-chunk", dir.path("c.mov"), "320", "180", "24", "0",
                                  "100", "/bin/sh", "-c", "while :; do cat /dev/urandom; done"},
                                 options);
    const std::string name = strsignal(c.signal);
    EXPECT_EQ(o.status, 128 + c.signal) << name << ": " << o.err;
    const std::string line = "render-chunk: frames 0-99 of " + dir.path("c.mov") + " was stopped by SIG" +
                             sigabbrev_np(c.signal) + " (ok ";
    EXPECT_EQ(o.err.rfind(line, 0), 0u) << name << ": " << o.err;
    EXPECT_TRUE(isOneLine(o.err)) << name << ": " << o.err;
    const std::vector<std::string> left = folderEntries(dir.path());
    const std::string kept = o.err.substr(o.err.rfind("and the ") + 8);
    const std::string frames = kept.substr(0, kept.find(' '));
    EXPECT_EQ(kept, frames + " frames so far are kept for the next run\n") << name;
    ASSERT_NE(frames, "0") << name;
    EXPECT_EQ(left, std::vector<std::string>{".c.mov.kept-" + frames}) << name;
    EXPECT_EQ(readMovie(dir.path(".c.mov.kept-" + frames), false).packets.size(), std::stoul(frames)) << name;
  }
}

// Waits until no process of group `group` is alive (a zombie has closed its
// files, its locks with them), as a scheduler waits for a killed task's
// processes to end before it starts the task again: a KILL sent to the
// group reaches each process at once, and the shell the test waits for may
// end before tabrisk has.
void awaitTheEndOfGroup(pid_t group) {
  for (bool alive = true; alive;) {
    alive = false;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string text = readFile("/proc/" + pid + "/stat");
      const std::size_t end = text.rfind(')');
      if (end == std::string::npos) continue;  // ended while read
      std::istringstream fields(text.substr(end + 1));
      char state = 0;
      pid_t parent = 0, itsGroup = 0;
      fields >> state >> parent >> itsGroup;
      alive |= itsGroup == group && state != 'Z';
    }
    if (alive) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A range cut short again and again, by TERM and by KILL, then run to its
// end: each run takes what the last one left and renders only the frames
// after, and the chunk is byte for byte an uninterrupted task's.
TEST(RenderChunk, ARunTakesWhatRunsCutShortLeftAndMakesTheSameChunk) {
  TempDir dir;
  ASSERT_EQ(runScript(recipesScripts(), dir.path()).status, 0);
  const std::string task = "render-chunk %s 320 180 24 24 24 bash render-frames.sh shot.conf";
  const auto command = [&](const std::string& chunk) {
    std::string line = task;
    return line.replace(line.find("%s"), 2, chunk);
  };
  ASSERT_EQ(runScript(command("whole.mov"), dir.path()).status, 0);
  const std::string slow = dir.path("slow");
  fs::create_directory(slow);
  writeFile(slow + "/ffmpeg", "#!/bin/sh\nexec /usr/bin/ffmpeg -readrate 0.1 \"$@\"\n");
  fs::permissions(slow + "/ffmpeg", fs::perms(0755));
  const std::string tools = fs::path(tabriskBinary()).parent_path();
  const std::vector<std::string> environment = {"PATH=" + slow + ":" + tools + ":/usr/bin:/bin"};
  for (const int signal : {SIGTERM, SIGKILL, SIGKILL, SIGTERM}) {
    pid_t group = 0;
    RunOptions options;
    options.environment = &environment;
    options.inChild = [] { ::setpgid(0, 0); };
    // Once this run's tabrisk has a whole frame in its file.
    options.drive = [&](pid_t child, int&) {
      const auto kept = folderEntries(dir.path());
      for (int tries = 0; tries < 600 && !aRunHoldsAWholeFrame(dir.path(), "..c.mov.from-", kept); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      group = child;
      ::kill(-child, signal);
    };
    const Outcome o = runProgram({"/bin/bash", "-c", "cd '" + dir.path() + "' && " + command("c.mov")}, options);
    awaitTheEndOfGroup(group);
    EXPECT_EQ(o.status, 128 + signal) << strsignal(signal) << ": " << o.err;
    EXPECT_FALSE(fs::exists(dir.path("c.mov")));
  }
  const Outcome last = runScript(command("c.mov"), dir.path());
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_NE(last.err.find("render-chunk: frames 24-47 of c.mov: the first "), std::string::npos) << last.err;
  EXPECT_EQ(readFile(dir.path("c.mov")), readFile(dir.path("whole.mov")));
  for (const std::string& name : folderEntries(dir.path())) EXPECT_NE(name[0], '.') << name;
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
  const std::string cut = ffmpegThat("cut", "if [ \"${SLURM_JOB_NAME:-}\" = render-shot ]; then\n"
                                             "  case \"$*\" in\n"
                                             "    *start_frame=24:* | *start_frame=48:*)\n"
                                             "      /usr/bin/ffmpeg \"$@\" | head -c " +
                                                 std::to_string(12 * kFrameBytes) + "; exit 0 ;;\n"
                                             "  esac\n"
                                             "fi\n");
  const Outcome first = submit("slurm", cut);
  ASSERT_EQ(first.status, 0) << first.err;
  const Outcome other = submitAnotherShot(kOtherShot, cut);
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
  EXPECT_EQ(nothingLeft.status, 0) << nothingLeft.err;
  EXPECT_EQ(nothingLeft.out, "rerun: every chunk of shot is whole: nothing to render again\n");
}

// The processes of task `task` of job `name`, by the environment Slurm
// gave them.
std::vector<pid_t> processesOf(const std::string& name, int task) {
  const std::string job = "SLURM_JOB_NAME=" + name + '\0', index = "SLURM_ARRAY_TASK_ID=" + std::to_string(task) + '\0';
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environment = '\0' + readFile("/proc/" + pid + "/environ");
    if (environment.find('\0' + job) != std::string::npos && environment.find('\0' + index) != std::string::npos &&
        readFile("/proc/" + pid + "/comm") != "slurmstepd\n") {
      pids.push_back(static_cast<pid_t>(std::stol(pid)));
    }
  }
  return pids;
}

// Tasks cut short as a scheduler cuts them: one cancelled (SIGTERM), one
// killed (SIGKILL), one out of its time (SIGTERM at its time limit, KILL
// after KillWait). Each one stopped by SIGTERM says so with its range and
// keeps its frames, hidden; the killed one can say nothing, and leaves its
// frames in tabrisk's file; what is on disk lists all three ranges. The
// re-run takes what each left, renders the rest, and makes chunks byte for
// byte those of uninterrupted tasks; the join leaves nothing of theirs.
TEST_F(Farm, TasksCancelledKilledOrOutOfTimeAreListedAndRunAgain) {
  const Shot shot{"long", 96};
  // Every task but the first at a frame a second or so, so that each is
  // cut short in the middle of its range; the last one slower still, to
  // outlast its time limit: Slurm counts those in minutes and looks at
  // them every half minute. A sanitizer's build, whose tool takes the same
  // TERM, spends none of that minute and cancels the last task too.
  const std::string slow = ffmpegThat("slow", std::string("case \"${SLURM_JOB_NAME:-}/${SLURM_ARRAY_TASK_ID:-}\" in\n"
                                                           "  render-long/[12]) exec /usr/bin/ffmpeg -readrate 0.05 \"$@\" ;;\n"
                                                           "  render-long/3) exec /usr/bin/ffmpeg -readrate ") +
                                                   (kSanitized ? "0.05" : "0.008") + " \"$@\" ;;\n" + "esac\n");
  ASSERT_EQ(run(recipesScripts()).status, 0);
  const Outcome submitted = submitAnotherShot(shot, slow);
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  const std::string array = submitted.out.substr(0, submitted.out.find('\n'));
  // A task once it runs and its movie holds a whole frame; the node may
  // have fewer cores than tasks, so each is waited for in turn.
  const auto rendering = [&](int task) {
    for (int tries = 0; tries < 600; ++tries) {
      if (aRunHoldsAWholeFrame(dir.path(), "..long-" + std::to_string(task) + ".mov.from-")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  ASSERT_TRUE(rendering(1)) << cluster->ask({"squeue"});
  cluster->ask({"scancel", array + "_1"});
  ASSERT_TRUE(rendering(2)) << cluster->ask({"squeue"});
  // SIGKILL to the task's every process at once, as the out-of-memory
  // killer or a lost node ends it (without --batch, Slurm sends TERM
  // first). The test cluster tracks a task's processes by their parents,
  // so a child whose parent the KILL reached first would escape it, as a
  // cluster tracking them by cgroup lets none: the test holds them all
  // still first, and ends whatever the KILL left.
  const std::vector<pid_t> killed = processesOf("render-long", 2);
  ASSERT_FALSE(killed.empty());
  for (const pid_t pid : killed) ::kill(pid, SIGSTOP);
  cluster->ask({"scancel", "--batch", "--signal=KILL", array + "_2"});
  for (const pid_t pid : killed) ::kill(pid, SIGKILL);
  ASSERT_TRUE(rendering(3)) << cluster->ask({"squeue"});
  if (kSanitized) {
    cluster->ask({"scancel", array + "_3"});
  } else {
    cluster->ask({"scontrol", "update", "JobId=" + array + "_3", "TimeLimit=1"});
  }
  settle();
  EXPECT_EQ(queued("join-long"), "PENDING DependencyNeverSatisfied\n");

  const std::string output = tasksOutput();
  for (const char* line : {"render-chunk: frames 24-47 of long-1.mov was stopped by SIGTERM (ok ",
                           "render-chunk: frames 72-95 of long-3.mov was stopped by SIGTERM (ok "}) {
    EXPECT_NE(output.find(line), std::string::npos) << output;
  }
  EXPECT_EQ(output.find("long-2.mov"), std::string::npos) << output;
  // What each kept: the cancelled ones their frames, the killed one
  // tabrisk's hidden file or the movie tabrisk finished once its input ended.
  std::string names;
  for (const std::string& name : folderEntries(dir.path())) names += " " + name;
  for (const char* kept : {" .long-1.mov.kept-", " .long-3.mov.kept-", ".long-2.mov.from-48.rendering"}) {
    EXPECT_NE(names.find(kept), std::string::npos) << kept << " in" << names;
  }
  EXPECT_EQ(names.find(" long-1.mov"), std::string::npos) << names;
  const Outcome missing = run("bash missing-ranges.sh long.conf");
  EXPECT_EQ(missing.out, "1 24-47\n2 48-71\n3 72-95\n") << missing.err;

  const Outcome rerun = run("bash rerun.sh long.conf");
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  settle();
  expectTheWholeShot(shot);
  // The same tasks uninterrupted, without the scheduler.
  fs::create_directory(dir.path("plain"));
  ASSERT_EQ(runScript(recipesScripts(), dir.path("plain")).status, 0);
  writeFile(dir.path("plain/long.conf"), readFile(dir.path("long.conf")));
  for (int task = 0; task < 4; ++task) {
    const std::string chunk = "long-" + std::to_string(task) + ".mov";
    const Outcome o = runScript("bash render-task.sh long.conf", dir.path("plain"),
                                {"SLURM_ARRAY_TASK_ID=" + std::to_string(task)});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(readFile(dir.path(chunk)) == readFile(dir.path("plain/" + chunk))) << chunk;
  }
}

// The join without the scheduler, on chunks that tabrisk made directly: a
// missing and a short chunk fail it with one line naming both ranges, and
// the movie that stood at the shot's path stays; whole chunks make the shot.
TEST(Join, MakesTheShotOnlyOfEveryFrameOfEveryRange) {
  TempDir dir;
  ASSERT_EQ(runScript(recipesScripts(), dir.path()).status, 0);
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
  const Outcome none = runScript("bash join-task.sh shot.conf", dir.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "join: frames 24-47, 48-71 of shot.mov are missing or short: no shot is made\n");
  EXPECT_FALSE(fs::exists(dir.path("shot.mov")));
  writeFile(dir.path("shot.mov"), "the shot as it was");
  const Outcome refused = runScript("bash join-task.sh shot.conf", dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "join: frames 24-47, 48-71 of shot.mov are missing or short: the shot.mov that stood there stays as it "
            "was\n");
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
