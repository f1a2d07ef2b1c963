// A render farm's shots: render-chunk, the task, on every way a range comes
// out short, is stopped, killed and resumed; tabrisk-farm's commands on the
// shot's file, its join byte for byte one uninterrupted run's movie, its
// settings checked wherever chunks and kept frames meet; and the README's
// recipes on a real scheduler, a Slurm cluster of one node that the test
// starts itself.

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "binary_runs.h"
#include "build_settings.h"
#include "movie_atoms.h"
#include "movie_reader.h"
#include "readme_recipes.h"
#include "slurm_cluster.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 180;
constexpr std::size_t kFrameBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string farmBinary() { return (fs::path(tabriskBinary()).parent_path() / "tabrisk-farm").string(); }
std::string renderChunkBinary() { return (fs::path(tabriskBinary()).parent_path() / "render-chunk").string(); }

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

// A shot as its file describes it; the recipe's own is "shot", of 72 frames.
struct Shot {
  std::string name;
  int frames;
  int width = kWidth, height = kHeight, fps = 24;
};
const Shot kRecipesShot{"shot", 72};
const Shot kOtherShot{"other", 48};

// Its file, with the recipe's renderer.
std::string shotFile(const Shot& shot) {
  return "name=" + shot.name + "\nframes=" + std::to_string(shot.frames) + "\nchunk=24\nwidth=" +
         std::to_string(shot.width) + "\nheight=" + std::to_string(shot.height) + "\nfps=" + std::to_string(shot.fps) +
         "\nrender=sh render-frames.sh\n";
}

// The recipe's lines that write the renderer and the shot's file, without
// the one that submits the shot.
std::string recipesScripts() {
  const auto recipes = readmeRecipes();
  EXPECT_TRUE(recipes.count("slurm")) << "no recipe slurm in the README";
  const std::string& all = recipes.at("slurm");
  const std::size_t at = all.find("tabrisk-farm submit shot.conf");
  EXPECT_NE(at, std::string::npos) << "the recipe submits no shot";
  return all.substr(0, at);
}

// The frames the recipe's renderer draws for `shot`, all of them in one run.
std::string whatTheRendererDraws(const std::string& folder, const Shot& shot) {
  const Outcome o = runScript("sh render-frames.sh", folder,
                              {"RENDER_FIRST=0", "RENDER_COUNT=" + std::to_string(shot.frames),
                               "RENDER_WIDTH=" + std::to_string(shot.width),
                               "RENDER_HEIGHT=" + std::to_string(shot.height), "RENDER_FPS=" + std::to_string(shot.fps)});
  EXPECT_EQ(o.status, 0) << o.err;
  return o.out;
}

// Every frame once and in order, as the renderer drew it, at n / fps
// across the joins, with the tags, the alpha and one sample description:
// byte for byte the movie one run of all its frames makes. Nothing of its
// join, nor what its cut-short runs kept, is left beside it.
void expectTheWholeShot(const std::string& folder, const Shot& shot) {
  const std::string drawn = whatTheRendererDraws(folder, shot);
  const std::size_t frameBytes = static_cast<std::size_t>(shot.width) * shot.height * 4;
  ASSERT_EQ(drawn.size(), shot.frames * frameBytes);
  const std::string path = folder + "/" + shot.name + ".mov";
  const ReadMovie r = readMovie(path);
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(r.frames.size(), static_cast<std::size_t>(shot.frames));
  for (std::size_t n = 0; n < r.frames.size(); ++n) {
    EXPECT_EQ(exactSeconds(r.pts[n], r.timeBase), exactSeconds(static_cast<std::int64_t>(n), {1, shot.fps})) << n;
    const Fidelity f = compare(r.frames[n], drawn.substr(n * frameBytes, frameBytes));
    EXPECT_EQ(f.alphaMismatches, 0u) << n;
    EXPECT_LE(f.worstColour, 6) << n;
  }
  EXPECT_EQ(r.primaries, AVCOL_PRI_BT709);
  EXPECT_EQ(r.matrix, AVCOL_SPC_BT709);
  const SampleDescription description = readSampleDescription(path);
  EXPECT_EQ(description.entries, 1u);
  EXPECT_EQ(description.format, "ap4h");
  TempDir single;
  RunOptions options;
  options.feed = bytesFeeder(drawn);
  ASSERT_EQ(runTabrisk({single.path("one.mov"), std::to_string(shot.width), std::to_string(shot.height),
                        std::to_string(shot.fps)},
                       options)
                .status,
            0);
  EXPECT_TRUE(readFile(single.path("one.mov")) == readFile(path)) << "not one uninterrupted run's movie";
  for (const std::string& name : folderEntries(folder)) {
    if (!name.starts_with("." + shot.name + "-") && !name.starts_with(".." + shot.name + "-")) continue;
    EXPECT_TRUE(name.find(".joining") == std::string::npos && name.find(".rendering") == std::string::npos &&
                name.find(".kept-") == std::string::npos)
        << name;
  }
}

Outcome renderChunk(const std::string& folder, const std::vector<std::string>& args, RunOptions options = {}) {
  std::vector<std::string> argv{renderChunkBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  options.environment = &environment;
  const std::string command = "cd '" + folder + "' && exec \"$@\"";
  argv.insert(argv.begin(), {"/bin/sh", "-c", command, "sh"});
  return runProgram(argv, options);
}

Outcome farm(const std::string& folder, const std::vector<std::string>& args, const std::string& slurm = "") {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  if (!slurm.empty()) environment.push_back("SLURM_CONF=" + slurm);
  RunOptions options;
  options.environment = &environment;
  options.timeoutSeconds = 120;
  std::vector<std::string> argv{"/bin/sh", "-c", "cd '" + folder + "' && exec \"$@\"", "sh", farmBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, options);
}

// Frames of noise for the renderer to write: `frames` of them, then
// `status`.
std::string noiseRenderer(int frames, int status = 0) {
  return "head -c " + std::to_string(frames * kFrameBytes) + " /dev/urandom; exit " + std::to_string(status);
}

// The task without a scheduler: every way a range comes out short, and what
// stands at the chunk's path that tabrisk would not replace.
TEST(RenderChunk, KeepsTheChunkOnlyWhenItHoldsEveryFrameOfItsRange) {
  struct Case {
    const char* label;
    std::string renderer;
    std::string width;
    std::string line;  // on standard error; none when kept
    const char* left;  // what stays beside it
  };
  const Case cases[] = {
      {"whole", noiseRenderer(5), "320", "", nullptr},
      {"short", noiseRenderer(3), "320",
       "render-chunk: frames 10-14 of c.mov came out short (ok 3, status 0): no chunk is made, and the 3 frames so "
       "far are kept for the next run\n",
       ".c.mov.kept-3"},
      {"a failing renderer", noiseRenderer(3, 3), "320",
       "render-chunk: frames 10-14 of c.mov: the renderer failed with status 3 after 3 frames: no chunk is made, and "
       "the 3 frames so far are kept for the next run\n",
       ".c.mov.kept-3"},
      {"a renderer that cannot start", "exec /nonexistent/renderer", "320",
       "render-chunk: frames 10-14 of c.mov: the renderer failed with status 127 after 0 frames: no chunk is made, and "
       "the 0 frames so far are kept for the next run\n",
       nullptr},
      {"a failing tabrisk", noiseRenderer(5), "40000",
       "render-chunk: frames 10-14 of c.mov came out short (no movie, status 1): no chunk is kept\n", nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const Outcome o = renderChunk(dir.path(), {"c.mov", c.width, "180", "24", "10", "5", "sh", "-c", c.renderer});
    EXPECT_EQ(o.status, c.line.empty() ? 0 : 1) << c.label << ": " << o.err;
    if (!c.line.empty()) {
      ASSERT_GE(o.err.size(), c.line.size()) << c.label << ": " << o.err;
      EXPECT_EQ(o.err.substr(o.err.size() - c.line.size()), c.line) << c.label;
    }
    std::vector<std::string> expected;
    if (c.line.empty()) expected.push_back("c.mov");
    if (c.left) expected.push_back(c.left);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(dir.path()), expected) << c.label;
    if (c.line.empty()) {
      EXPECT_EQ(readMovie(dir.path("c.mov"), false).packets.size(), 5u) << c.label;
    }
  }
}

// A device, a directory, a pipe or a socket at the chunk's path, or a link
// to one, or an append-only folder: the task refuses at once, renders
// nothing and replaces nothing. A chunk that replaces an older one takes
// its permissions.
TEST(RenderChunk, IsPutAtItsPathAsTabriskPutsAMovie) {
  TempDir dir;
  fs::create_directory(dir.path("adir"));
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const int s = socketAt(dir.path("sock"));
  ASSERT_GE(s, 0);
  fs::create_symlink(dir.path("adir"), dir.path("to-adir"));
  fs::create_symlink("/dev/null", dir.path("to-null"));
  struct Case {
    std::string chunk, refusal;
  };
  const Case cases[] = {
      {"/dev/null", "opening the output file: the output location is"},
      {dir.path("to-null"), "opening the output file: the output location is"},
      {dir.path("adir"), "opening the output file: Is a directory"},
      {dir.path("to-adir"), "opening the output file: Is a directory"},
      {dir.path("fifo"), "opening the output file: the output location is a named pipe"},
      {dir.path("sock"), "opening the output file: the output location is a socket"},
      {dir.path("missing/c.mov"), "opening the output file: No such file or directory"},
  };
  for (const Case& c : cases) {
    const Outcome o =
        renderChunk(dir.path(), {c.chunk, "320", "180", "24", "0", "5", "sh", "-c", "touch rendered; " + noiseRenderer(5)});
    EXPECT_EQ(o.status, 1) << c.chunk;
    EXPECT_EQ(o.err.rfind("render-chunk: frames 0-4 of " + c.chunk + " cannot be made there: " + c.refusal, 0), 0u)
        << o.err;
    EXPECT_TRUE(isOneLine(o.err)) << o.err;
    EXPECT_FALSE(fs::exists(dir.path("rendered"))) << c.chunk;
  }
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir.path("adir"))));
  ::close(s);
  writeFile(dir.path("c.mov"), "an older chunk");
  ::chmod(dir.path("c.mov").c_str(), 0640);
  RunOptions open;
  open.inChild = [] { ::umask(022); };
  ASSERT_EQ(renderChunk(dir.path(), {"c.mov", "320", "180", "24", "0", "5", "sh", "-c", noiseRenderer(5)}, open).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(dir.path("c.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(readMovie(dir.path("c.mov"), false).packets.size(), 5u);
}

// A chunk's path of any bytes, a space, a leading dash, a newline, an escape,
// a byte that is no UTF-8: a run cut short keeps its frames, the next one
// takes them and makes the chunk, and every line names the path escaped,
// one line each.
TEST(RenderChunk, AnyNameIsRenderedResumedAndSaidOnOneLine) {
  for (const std::string name : {"my shot.mov", "-dash.mov", "new\nline\x1b[31m.mov", "latin\xe9.mov"}) {
    TempDir dir;
    const Outcome cut = renderChunk(dir.path(), {name, "320", "180", "24", "0", "6", "sh", "-c", noiseRenderer(2, 1)});
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_TRUE(isOneLine(cut.err)) << cut.err;
    EXPECT_EQ(cut.err.find('\x1b'), std::string::npos) << cut.err;
    const Outcome rest = renderChunk(dir.path(), {name, "320", "180", "24", "0", "6", "sh", "-c",
                                                  "[ \"$RENDER_FIRST $RENDER_COUNT\" = '2 4' ] || exit 9; " +
                                                      noiseRenderer(4)});
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(std::count(rest.err.begin(), rest.err.end(), '\n'), 1) << rest.err;
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{name});
    EXPECT_EQ(readMovie(dir.path(name), false).packets.size(), 6u);
  }
}

// What an earlier run left of another size or rate is set aside, with a
// line, and never joined: the chunk is of the task's settings alone.
TEST(RenderChunk, SetsAsideWhatRunsOfOtherSettingsLeft) {
  TempDir dir;
  const std::string small = "head -c " + std::to_string(3 * 160 * 90 * 4) + " /dev/urandom";
  ASSERT_EQ(renderChunk(dir.path(), {"c.mov", "160", "90", "24", "0", "5", "sh", "-c", small}).status, 1);
  ASSERT_TRUE(fs::exists(dir.path(".c.mov.kept-3")));
  const Outcome o = renderChunk(dir.path(), {"c.mov", "320", "180", "24", "0", "5", "sh", "-c",
                                             "[ \"$RENDER_FIRST\" = 0 ] || exit 9; " + noiseRenderer(5)});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "render-chunk: frames 0-4 of c.mov: .c.mov.kept-3 holds 3 frames of 160x90 at 24 a second, not "
                   "320x180 at 24 a second: set aside as .c.mov.set-aside-3\n");
  EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{".c.mov.set-aside-3", "c.mov"}));
  const ReadMovie r = readMovie(dir.path("c.mov"), false);
  EXPECT_EQ(r.packets.size(), 5u);
  EXPECT_EQ(r.width, 320);
}

// INT or HUP to the task's process group, as a terminal or a scheduler that
// signals the group sends them, or TERM to render-chunk alone: it stops its
// renderer and tabrisk, says so with the range, keeps the frames tabrisk
// had, hidden and named for their count, and ends with 128 + n.
TEST(RenderChunk, AStoppedTaskSaysSoAndKeepsItsFramesHidden) {
  struct Case {
    int signal;
    bool toTheGroup;
  };
  for (const Case c : {Case{SIGINT, true}, Case{SIGHUP, true}, Case{SIGTERM, false}}) {
    TempDir dir;
    RunOptions options;
    options.inChild = [] { ::setpgid(0, 0); };
    // Once tabrisk has a whole frame in its file.
    options.drive = [&](pid_t child, int&) {
      for (int tries = 0; tries < 600 && !aRunHoldsAWholeFrame(dir.path(), "..c.mov.from-"); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ::kill(c.toTheGroup ? -child : child, c.signal);
    };
    const Outcome o = runProgram({renderChunkBinary(), dir.path("c.mov"), "320", "180", "24", "0", "100", "/bin/sh",
                                  "-c", "while :; do cat /dev/urandom; done"},
                                 options);
    const std::string name = strsignal(c.signal);
    EXPECT_EQ(o.status, 128 + c.signal) << name << ": " << o.err;
    const std::string line = "render-chunk: frames 0-99 of " + dir.path("c.mov") + " was stopped by SIG" +
                             sigabbrev_np(c.signal) + " (ok ";
    EXPECT_EQ(o.err.rfind(line, 0), 0u) << name << ": " << o.err;
    EXPECT_TRUE(isOneLine(o.err)) << name << ": " << o.err;
    const std::string kept = o.err.substr(o.err.rfind("and the ") + 8);
    const std::string frames = kept.substr(0, kept.find(' '));
    EXPECT_EQ(kept, frames + " frames so far are kept for the next run\n") << name;
    ASSERT_NE(frames, "0") << name;
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{".c.mov.kept-" + frames}) << name;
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
  const std::string slow = dir.path("slow");
  fs::create_directory(slow);
  writeFile(slow + "/ffmpeg", "#!/bin/sh\nexec /usr/bin/ffmpeg -readrate 0.1 \"$@\"\n");
  fs::permissions(slow + "/ffmpeg", fs::perms(0755));
  fs::create_directory(dir.path("whole"));
  writeFile(dir.path("whole/render-frames.sh"), readFile(dir.path("render-frames.sh")));
  writeFile(dir.path("whole/shot.conf"), readFile(dir.path("shot.conf")));
  ASSERT_EQ(farm(dir.path("whole"), {"task", "shot.conf", "1"}).status, 0);
  const std::vector<std::string> environment = {"PATH=" + slow + ":/usr/bin:/bin"};
  for (const int signal : {SIGTERM, SIGKILL, SIGKILL, SIGTERM}) {
    pid_t group = 0;
    RunOptions options;
    options.environment = &environment;
    options.inChild = [] { ::setpgid(0, 0); };
    // Once this run's tabrisk has a whole frame in its file.
    options.drive = [&](pid_t child, int&) {
      const auto kept = folderEntries(dir.path());
      for (int tries = 0; tries < 600 && !aRunHoldsAWholeFrame(dir.path(), "..shot-1.mov.from-", kept); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      group = child;
      ::kill(-child, signal);
    };
    const Outcome o = runProgram({farmBinary(), "task", dir.path("shot.conf"), "1"}, options);
    awaitTheEndOfGroup(group);
    EXPECT_EQ(o.status, 128 + signal) << strsignal(signal) << ": " << o.err;
    EXPECT_FALSE(fs::exists(dir.path("shot-1.mov")));
  }
  const Outcome last = farm(dir.path(), {"task", "shot.conf", "1"});
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_NE(last.err.find("render-chunk: frames 24-47 of " + dir.path("shot-1.mov") + ": the first "),
            std::string::npos)
      << last.err;
  EXPECT_TRUE(readFile(dir.path("shot-1.mov")) == readFile(dir.path("whole/shot-1.mov")));
  for (const std::string& name : folderEntries(dir.path())) EXPECT_NE(name[0], '.') << name;
}

// The join without the scheduler, on chunks that tabrisk made directly: a
// missing and a short chunk fail it with one line naming both ranges, and
// the movie that stood at the shot's path stays; whole chunks make the
// shot, byte for byte one run's movie, with the permissions of the one it
// replaces.
TEST(Join, MakesTheShotOnlyOfEveryFrameOfEveryRange) {
  TempDir dir;
  writeFile(dir.path("shot.conf"), shotFile(kRecipesShot));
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
  const std::string why = "(frames 24-47: its chunk is missing; frames 48-71: its chunk holds 12 of its 24 frames)";
  const Outcome none = farm(dir.path(), {"join", "shot.conf"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "tabrisk-farm: join: shot.mov is not made " + why + ": no shot is made\n");
  EXPECT_FALSE(fs::exists(dir.path("shot.mov")));
  writeFile(dir.path("shot.mov"), "the shot as it was");
  ::chmod(dir.path("shot.mov").c_str(), 0640);
  const Outcome refused = farm(dir.path(), {"join", "shot.conf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "tabrisk-farm: join: shot.mov is not made " + why + ": the shot.mov that stood there stays as it was\n");
  EXPECT_EQ(readFile(dir.path("shot.mov")), "the shot as it was");
  EXPECT_EQ(farm(dir.path(), {"missing", "shot.conf"}).out,
            "1 24-47 its chunk is missing\n2 48-71 its chunk holds 12 of its 24 frames\n");
  chunk(1, 24);
  chunk(2, 24);
  const Outcome joined = farm(dir.path(), {"join", "shot.conf"});
  ASSERT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(joined.out, "tabrisk-farm: join: shot.mov holds the shot's 72 frames\n");
  std::string all;
  for (int n = 0; n < 72; ++n) all += testFrame(kWidth, kHeight, n);
  TempDir single;
  RunOptions whole;
  whole.feed = bytesFeeder(all);
  ASSERT_EQ(runTabrisk({single.path("one.mov"), "320", "180", "24"}, whole).status, 0);
  EXPECT_TRUE(readFile(dir.path("shot.mov")) == readFile(single.path("one.mov")));
  struct stat st {};
  ASSERT_EQ(::stat(dir.path("shot.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(farm(dir.path(), {"missing", "shot.conf"}).out, "");
  for (const std::string& name : folderEntries(dir.path())) EXPECT_FALSE(name.ends_with(".joining")) << name;
}

// A shot whose size or rate changed, and a chunk of another shot put in
// its place: whatever is not of the shot's settings is listed as to render
// again, saying why, never joined, and what runs of the old settings kept is
// set aside; the shot comes out whole in the new ones.
TEST(Settings, AChunkOrKeptFramesOfOtherSettingsAreRenderedAgainNeverJoined) {
  TempDir dir;
  ASSERT_EQ(runScript(recipesScripts(), dir.path()).status, 0);
  for (int task = 0; task < 2; ++task) {
    ASSERT_EQ(farm(dir.path(), {"task", "shot.conf", std::to_string(task)}).status, 0);
  }
  // Range 2 cut short after 10 frames.
  writeFile(dir.path("cut.conf"),
            shotFile(kRecipesShot) + "render=sh render-frames.sh | head -c " + std::to_string(10 * kFrameBytes) + "\n");
  writeFile(dir.path("shot.conf"), shotFile(Shot{"shot", 72, 352, 198, 24}));
  EXPECT_EQ(farm(dir.path(), {"missing", "shot.conf"}).out,
            "0 0-23 its chunk is 320x180 at 24 a second, not 352x198 at 24 a second\n"
            "1 24-47 its chunk is 320x180 at 24 a second, not 352x198 at 24 a second\n"
            "2 48-71 its chunk is missing\n");
  const Outcome refused = farm(dir.path(), {"join", "shot.conf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("frames 0-23: its chunk is 320x180 at 24 a second, not 352x198 at 24 a second"),
            std::string::npos)
      << refused.err;
  // A run of the old settings cut short: the new one sets aside what it
  // kept when it takes the range.
  const std::string newSettings = readFile(dir.path("shot.conf"));
  writeFile(dir.path("shot.conf"), readFile(dir.path("cut.conf")));
  EXPECT_EQ(farm(dir.path(), {"task", "shot.conf", "2"}).status, 1);
  ASSERT_TRUE(fs::exists(dir.path(".shot-2.mov.kept-10")));
  writeFile(dir.path("shot.conf"), newSettings);
  for (int task = 0; task < 3; ++task) {
    const Outcome o = farm(dir.path(), {"task", "shot.conf", std::to_string(task)});
    ASSERT_EQ(o.status, 0) << o.err;
    if (task == 2) {
      EXPECT_NE(o.err.find(".shot-2.mov.kept-10 holds 10 frames of 320x180 at 24 a second, not 352x198 at 24 a "
                           "second: set aside as .shot-2.mov.set-aside-10"),
                std::string::npos)
          << o.err;
    }
  }
  ASSERT_EQ(farm(dir.path(), {"join", "shot.conf"}).status, 0);
  const ReadMovie r = readMovie(dir.path("shot.mov"), false);
  EXPECT_EQ(r.packets.size(), 72u);
  EXPECT_EQ(r.width, 352);
  // A rate changed: every chunk is of other settings.
  writeFile(dir.path("shot.conf"), shotFile(Shot{"shot", 72, 352, 198, 25}));
  EXPECT_EQ(farm(dir.path(), {"missing", "shot.conf"}).out.find("0 0-23 its chunk is 352x198 at 24 a second, not "
                                                                "352x198 at 25 a second\n"),
            0u);
  // A chunk of another shot, of another size, in the place of range 1.
  writeFile(dir.path("shot.conf"), shotFile(Shot{"shot", 72, 352, 198, 24}));
  writeFile(dir.path("other.conf"), shotFile(Shot{"other", 24, 160, 90, 24}));
  ASSERT_EQ(farm(dir.path(), {"task", "other.conf", "0"}).status, 0);
  fs::rename(dir.path("other-0.mov"), dir.path("shot-1.mov"));
  EXPECT_EQ(farm(dir.path(), {"missing", "shot.conf"}).out,
            "1 24-47 its chunk is 160x90 at 24 a second, not 352x198 at 24 a second\n");
  EXPECT_EQ(farm(dir.path(), {"join", "shot.conf"}).status, 1);
  EXPECT_EQ(readMovie(dir.path("shot.mov"), false).width, 352);
}

// What the shot's file says, or why it says nothing: one line naming the
// line; and one submit or re-run of a shot at a time.
TEST(FarmCommand, ReadsTheShotsFileAndRunsOneRerunAtATime) {
  TempDir dir;
  struct Case {
    std::string file, why;
  };
  const Case cases[] = {
      {"name=a\nframes=x\n", "shot.conf, line 2: frames cannot be x"},
      {"name=a/b\n", "shot.conf, line 1: name cannot be a/b"},
      {"name=a\ncolour=red\n", "shot.conf, line 2: no such setting: colour"},
      {"name=a\nframes=72\n", "shot.conf: it sets no chunk"},
      {"just words\n", "shot.conf, line 1: not a setting (key=value)"},
      {"name=a\nframes=100000000\nchunk=1\nwidth=1\nheight=1\nfps=1\nrender=true\n",
       "shot.conf: its 100000000 frames in chunks of 1 are more than 100000 ranges"},
  };
  for (const Case& c : cases) {
    writeFile(dir.path("shot.conf"), c.file);
    const Outcome o = farm(dir.path(), {"status", "shot.conf"});
    EXPECT_EQ(o.status, 1) << c.file;
    EXPECT_EQ(o.err, "tabrisk-farm: status: " + c.why + "\n");
  }
  EXPECT_EQ(farm(dir.path(), {"sail", "shot.conf"}).status, 2);
  EXPECT_EQ(farm(dir.path(), {"status"}).status, 2);
  writeFile(dir.path("shot.conf"), shotFile(kRecipesShot));
  const int held = ::open(dir.path("shot.conf").c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  for (const char* verb : {"rerun", "submit"}) {
    const Outcome o = farm(dir.path(), {verb, "shot.conf"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, std::string("tabrisk-farm: ") + verb +
                         ": another submit or re-run of shot is under way: nothing is submitted\n");
  }
  ::close(held);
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
    writeFile(dir.path(shot.name + ".conf"), shotFile(shot));
    return run("tabrisk-farm submit " + shot.name + ".conf", firstOnPath);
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
  // What the tasks of the shots wrote, in their logs.
  std::string tasksOutput() {
    std::string all;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().extension() == ".log") all += readFile(entry.path());
    }
    return all;
  }

  static std::unique_ptr<OneNodeCluster> cluster;
  TempDir dir;
};

std::unique_ptr<OneNodeCluster> Farm::cluster;

TEST_F(Farm, AShotRenderedInChunksIsJoinedWhole) {
  const Outcome submitted = submit("slurm");
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  EXPECT_EQ(submitted.out.rfind("tabrisk-farm: submit: shot: ranges 0-2 as job ", 0), 0u) << submitted.out;
  // The shot's own options for sbatch: the recipe's time limit.
  const std::string array = submitted.out.substr(46, submitted.out.find(',') - 46);
  EXPECT_NE(cluster->ask({"scontrol", "show", "job", array}).find("TimeLimit=00:10:00"), std::string::npos) << array;
  settle();
  for (int task = 0; task < 3; ++task) EXPECT_TRUE(fs::exists(dir.path("shot-" + std::to_string(task) + ".mov")));
  expectTheWholeShot(dir.path(), kRecipesShot);
  const Outcome status = submit("slurm-status");
  EXPECT_NE(status.out.find("range 1, frames 24-47: whole\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("next: nothing: every chunk is whole and the movie is made"), std::string::npos)
      << status.out;
}

// Two shots on the cluster at once, in one folder. Two tasks of the first
// end half-way through their ranges without an error, as a renderer that
// crashed inside a wrapper or was cut off does: the other shot is made, the
// first one's join waits, the status says what to do, and one re-run of both
// ranges makes it whole.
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
  for (const std::string chunk : {"shot-1.mov", "shot-2.mov"}) {
    const std::string line = "render-chunk: frames " + std::string(chunk == "shot-1.mov" ? "24-47" : "48-71") +
                             " of " + dir.path(chunk) + " came out short (ok 12, status 0)";
    EXPECT_NE(output.find(line), std::string::npos) << output;
  }
  expectTheWholeShot(dir.path(), kOtherShot);
  EXPECT_EQ(submit("slurm-missing").out, "1 24-47 its chunk is missing\n2 48-71 its chunk is missing\n");
  const Outcome status = submit("slurm-status");
  EXPECT_NE(status.out.find("range 1, frames 24-47: to render again: its chunk is missing; 12 frames kept for its "
                            "next run; its last run said: render-chunk: frames 24-47 of "),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("next: tabrisk-farm rerun shot.conf (renders ranges 1 (24-47), 2 (48-71) again)"),
            std::string::npos)
      << status.out;

  const Outcome rerun = submit("slurm-rerun");
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.out.rfind("tabrisk-farm: rerun: shot: ranges 1 (24-47), 2 (48-71) as job ", 0), 0u) << rerun.out;
  EXPECT_NE(rerun.out.find("; its waiting join, job "), std::string::npos) << rerun.out;
  settle();
  EXPECT_EQ(cluster->ask({"squeue", "-h"}), "");
  expectTheWholeShot(dir.path(), kRecipesShot);
  const Outcome nothingLeft = submit("slurm-rerun");
  EXPECT_EQ(nothingLeft.status, 0) << nothingLeft.err;
  EXPECT_EQ(nothingLeft.out, "tabrisk-farm: rerun: shot: every chunk is whole: nothing to render again\n");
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
  const std::string said = submitted.out;
  const std::string array = said.substr(said.find(" as job ") + 8, said.find(',') - said.find(" as job ") - 8);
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
  // While its tasks run, a re-run sends nothing, and says only that.
  const Outcome early = run("tabrisk-farm rerun long.conf");
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err.rfind("tabrisk-farm: rerun: long has tasks queued or running (" + array + "_", 0), 0u)
      << early.err;
  EXPECT_EQ(early.err.find("join"), std::string::npos) << early.err;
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
  for (const std::string& line :
       {"render-chunk: frames 24-47 of " + dir.path("long-1.mov") + " was stopped by SIGTERM (ok ",
        "render-chunk: frames 72-95 of " + dir.path("long-3.mov") + " was stopped by SIGTERM (ok "}) {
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
  const Outcome missing = run("tabrisk-farm missing long.conf");
  EXPECT_EQ(missing.out,
            "1 24-47 its chunk is missing\n2 48-71 its chunk is missing\n3 72-95 its chunk is missing\n")
      << missing.err;

  const Outcome rerun = run("tabrisk-farm rerun long.conf");
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  settle();
  expectTheWholeShot(dir.path(), shot);
  // The same tasks uninterrupted, without the scheduler.
  fs::create_directory(dir.path("plain"));
  ASSERT_EQ(runScript(recipesScripts(), dir.path("plain")).status, 0);
  writeFile(dir.path("plain/long.conf"), readFile(dir.path("long.conf")));
  for (int task = 0; task < 4; ++task) {
    const std::string chunk = "long-" + std::to_string(task) + ".mov";
    const Outcome o = farm(dir.path("plain"), {"task", "long.conf", std::to_string(task)});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(readFile(dir.path(chunk)) == readFile(dir.path("plain/" + chunk))) << chunk;
  }
}

// The parent of process `pid`.
pid_t parentOf(pid_t pid) {
  const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(text.substr(text.rfind(')') + 1));
  char state = 0;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// A task whose slurmstepd is killed: its processes go on and make the chunk,
// but Slurm shows it running for good. The status says so and what to do;
// once it is cancelled, the re-run lets the join make the shot.
TEST_F(Farm, ATaskWhoseStepWasKilledIsShownAndItsShotIsFinished) {
  const Shot shot{"stuck", 24};
  const std::string slow = ffmpegThat("slow", "exec /usr/bin/ffmpeg -readrate 0.3 \"$@\"\n");
  ASSERT_EQ(run(recipesScripts()).status, 0);
  const Outcome submitted = submitAnotherShot(shot, slow);
  ASSERT_EQ(submitted.status, 0) << submitted.err;
  bool rendering = false;
  for (int tries = 0; tries < 600 && !rendering; ++tries) {
    rendering = aRunHoldsAWholeFrame(dir.path(), "..stuck-0.mov.from-");
    if (!rendering) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(rendering) << cluster->ask({"squeue"});
  pid_t step = 0;
  // render-chunk's by its command line, which an emulator keeps too.
  for (const pid_t pid : processesOf("render-stuck", 0)) {
    const std::string command = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (command.find("/render-chunk") != std::string::npos && command.find("stuck-0.mov") != std::string::npos) {
      step = parentOf(pid);
    }
  }
  ASSERT_GT(step, 1);
  ASSERT_EQ(readFile("/proc/" + std::to_string(step) + "/comm"), "slurmstepd\n");
  ::kill(step, SIGKILL);
  bool whole = false;
  for (int tries = 0; tries < 900 && !whole; ++tries) {
    whole = run("tabrisk-farm missing stuck.conf").out.empty();
    if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(whole);
  const Outcome status = run("tabrisk-farm status stuck.conf");
  EXPECT_NE(status.out.find("range 0, frames 0-23: whole, running as job "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(" in Slurm, though no tabrisk holds its files"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("next: scancel the task Slurm keeps running whose processes ended"), std::string::npos)
      << status.out;
  cluster->ask({"scancel", "--name=render-stuck"});
  settle();
  const Outcome rerun = run("tabrisk-farm rerun stuck.conf");
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_NE(rerun.out.find("every chunk is whole: nothing to render again; its waiting join, job "), std::string::npos)
      << rerun.out;
  settle();
  expectTheWholeShot(dir.path(), shot);
}

}  // namespace
