// What SIGKILL leaves of a run, made a movie: every frame that reached the
// file, checked whole, with the packets and atoms an uninterrupted run
// writes; a file that is no dead run's is refused with one line.

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "binary_runs.h"
#include "movie_reader.h"
#include "readme_recipes.h"
#include "salvage/lines.h"
#include "salvage/run_file.h"
#include "system_call_filters.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

// Where a run's frames start in its file: the file type, a wide atom and
// the data's header, which tabrisk's muxer writes first.
constexpr std::size_t kDataStart = 36;

bool isChecksums(const std::string& name) { return name.ends_with(".sums"); }

// The runs' files of a folder, without their checksums.
std::vector<std::string> runFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const std::string& name : folderEntries(folder)) {
    if (name.find(".tabrisk-") != std::string::npos && !isChecksums(name)) files.push_back(folder + "/" + name);
  }
  return files;
}

std::string hiddenFileIn(const std::string& folder) {
  const std::vector<std::string> files = runFilesIn(folder);
  return files.empty() ? "" : files[0];
}

// A run of `stream` killed by SIGKILL at its `n`-th write into its movie's
// hidden file, as it is about to make it (a sanitizer's runtime writes files
// of its own): the file, with everything written before.
std::string killedAtWrite(const std::string& folder, int width, int height, const std::string& stream, int n) {
  int writes = 0;
  SupervisedSystemCall writing(SYS_write, [&](pid_t caller, const std::uint64_t(&arguments)[6]) {
    const std::string file = pathOfDescriptor(caller, arguments[0]);
    if (file.find("/.m.mov.tabrisk-") != std::string::npos && !isChecksums(file) && ++writes == n) {
      ::kill(caller, SIGKILL);
    }
    return 0;
  });
  RunOptions options;
  options.feed = bytesFeeder(stream);
  options.inChild = [&] {
    if (!writing.superviseInChild()) ::_exit(125);
  };
  const Outcome o = runTabrisk({folder + "/m.mov", std::to_string(width), std::to_string(height), "30"}, options);
  writing.waitUntilTheChildHasEnded();
  EXPECT_EQ(o.status, writes >= n ? 128 + SIGKILL : 0) << o.err;
  return hiddenFileIn(folder);
}

Outcome salvage(const std::vector<std::string>& args) {
  std::vector<std::string> argv{salvageBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv);
}

// The frames of `packets` from the first on that end within `bytes` of a
// run's file.
std::size_t wholeIn(std::uintmax_t bytes, const std::vector<std::string>& packets) {
  std::size_t whole = 0;
  for (std::uintmax_t end = kDataStart; whole < packets.size() && end + packets[whole].size() <= bytes; ++whole) {
    end += packets[whole].size();
  }
  return whole;
}

// The salvaged movie holds exactly the first `frames` packets of the
// uninterrupted run's, each decoding to the frame that went in.
void expectTheFirstFramesOf(const std::string& movie, const ReadMovie& whole, const std::string& stream,
                            std::size_t frames, const std::string& label) {
  const ReadMovie r = readMovie(movie);
  ASSERT_EQ(r.failure, "") << label;
  ASSERT_EQ(r.packets.size(), frames) << label;
  const std::size_t frameBytes = stream.size() / whole.packets.size();
  for (std::size_t n = 0; n < frames; ++n) {
    EXPECT_EQ(r.packets[n], whole.packets[n]) << label << ", frame " << n;
    EXPECT_EQ(r.pts[n], static_cast<std::int64_t>(n)) << label;
    EXPECT_EQ(compare(r.frames[n], stream.substr(n * frameBytes, frameBytes)).alphaMismatches, 0u) << label;
  }
  EXPECT_EQ(r.timeBase.den, whole.timeBase.den) << label;
}

// Killed before its first frame reached the file, in the middle of a frame
// (a packet of noise takes two of the muxer's writes) and between two.
TEST(Salvage, TakesEveryWholeFrameAKilledRunLeftAndNothingElse) {
  if (!systemCallsCanBeFiltered()) GTEST_SKIP() << whySystemCallsCannotBeFiltered();
  std::string stream;
  for (int n = 0; n < 6; ++n) stream += n % 2 ? noiseFrame(640, 360) : testFrame(640, 360, n);
  TempDir dir;
  ASSERT_EQ(encodeStream(dir.path("whole.mov"), 640, 360, stream).out, "ok 6\n");
  const ReadMovie whole = readMovie(dir.path("whole.mov"), false);
  for (const int n : {1, 2, 3, 4, 5, 6, 8}) {
    TempDir run;
    const std::string hidden = killedAtWrite(run.path(), 640, 360, stream, n);
    ASSERT_FALSE(hidden.empty()) << n;
    const std::size_t frames = wholeIn(fs::file_size(hidden), whole.packets);
    const Outcome o = salvage({run.path("saved.mov"), "30", hidden});
    EXPECT_EQ(o.status, 0) << n << ": " << o.err;
    EXPECT_EQ(o.out, "ok " + std::to_string(frames) + "\n") << n;
    if (frames == 0) {
      EXPECT_FALSE(fs::exists(run.path("saved.mov"))) << n;
      continue;
    }
    expectTheFirstFramesOf(run.path("saved.mov"), whole, stream, frames, "killed at write " + std::to_string(n));
  }
}

// A run's file cut at every byte of its last frame, and one whose tail a
// power cut left zeroed: every frame before is taken, the cut one never.
TEST(Salvage, ATornOrZeroedTailEndsTheFrames) {
  const std::string stream = testStream(16, 8, 3);
  TempDir dir;
  ASSERT_EQ(encodeStream(dir.path("whole.mov"), 16, 8, stream).out, "ok 3\n");
  const ReadMovie whole = readMovie(dir.path("whole.mov"), false);
  // As the run left it before its finish: its data's size still unwritten.
  std::string file = readFile(dir.path("whole.mov"));
  file.replace(28, 4, std::string(4, '\0'));
  const std::size_t lastStart = kDataStart + whole.packets[0].size() + whole.packets[1].size();
  const std::size_t end = lastStart + whole.packets[2].size();
  // Each cut as the salvage reads it, in this process: a run of the tool
  // for each of its bytes is slow where starting one is (an emulator's).
  fs::create_directory(dir.path("runs"));
  const std::string run = dir.path("runs/.m.mov.tabrisk-30fps-AbCdEfGh");
  for (std::size_t cut = lastStart; cut <= end; ++cut) {
    writeFile(run, file.substr(0, cut));
    const salvage::RunFile read(run);
    ASSERT_EQ(read.failure(), "") << cut;
    ASSERT_EQ(read.frames(), cut == end ? 3u : 2u) << cut;
  }
  // And as the folder's list counts them.
  for (const std::size_t cut : {lastStart + 1, end}) {
    writeFile(run, file.substr(0, cut));
    const std::string frames = cut == end ? "3" : "2";
    ASSERT_EQ(salvage({dir.path("runs")}).out, frames + "\t" + std::to_string(cut) + "\t" + run + "\n") << cut;
  }
  for (const std::size_t cut : {lastStart, lastStart + 1, end - 1, end}) {
    writeFile(run, file.substr(0, cut));
    const Outcome o = salvage({dir.path("saved.mov"), "30", run});
    ASSERT_EQ(o.out, cut == end ? "ok 3\n" : "ok 2\n") << cut << ": " << o.err;
    expectTheFirstFramesOf(dir.path("saved.mov"), whole, stream, cut == end ? 3 : 2, std::to_string(cut));
  }
  writeFile(run, file.substr(0, lastStart + 20) + std::string(64 << 10, '\0'));
  ASSERT_EQ(salvage({dir.path("saved.mov"), "30", run}).out, "ok 2\n");
  expectTheFirstFramesOf(dir.path("saved.mov"), whole, stream, 2, "zeroed");
  writeFile(run, file.substr(0, end) + std::string(64 << 10, '\0'));
  ASSERT_EQ(salvage({dir.path("saved.mov"), "30", run}).out, "ok 3\n");
}

// What is not a dead run's, or not at the rate asked for: one line, status
// 1, nothing made. A run's file renamed has lost its rate, and takes the
// one given.
TEST(Salvage, RefusesWhatIsNoDeadRunsFileWithOneLine) {
  TempDir dir;
  ASSERT_EQ(encodeStream(dir.path("whole.mov"), 16, 8, testStream(16, 8, 2)).out, "ok 2\n");
  std::string run = readFile(dir.path("whole.mov"));
  run.replace(28, 4, std::string(4, '\0'));
  writeFile(dir.path(".m.mov.tabrisk-24fps-AbCdEfGh"), run);
  writeFile(dir.path("renamed"), run);
  writeFile(dir.path("noise"), noiseFrame(64, 64));
  // FFmpeg's own ProRes 4444 with alpha in a QuickTime file: no frame of ours.
  writeFile(dir.path("frames.rgba"), testStream(16, 16, 2));
  ASSERT_EQ(runProgram({"/usr/bin/ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", "16x16", "-r",
                        "24", "-i", dir.path("frames.rgba"), "-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                        "yuva444p10le", "-f", "mov", dir.path("ffmpeg-movie")})
                .status,
            0);
  const std::string prefix = std::string(salvage::lines::kNotSalvaged) + "reading what to salvage: ";
  struct Case {
    std::string file, rate, line;
  };
  const Case cases[] = {
      {dir.path("noise"), "24", dir.path("noise") + ": neither a movie of tabrisk's nor a file a run of it was writing"},
      {dir.path("ffmpeg-movie"), "24", dir.path("ffmpeg-movie") + ": its movie data holds no frame of tabrisk's"},
      {dir.path(".m.mov.tabrisk-24fps-AbCdEfGh"), "30",
       dir.path(".m.mov.tabrisk-24fps-AbCdEfGh") + ": its frames are at 24 a second, not 30"},
      {dir.path("whole.mov"), "25", dir.path("whole.mov") + ": its frames are at 30 a second, not 25"},
      {dir.path("missing"), "24", dir.path("missing") + ": No such file or directory"},
      {dir.path(), "24", dir.path() + ": not a regular file"},
  };
  for (const Case& c : cases) {
    const Outcome o = salvage({dir.path("saved.mov"), c.rate, c.file});
    EXPECT_EQ(o.status, 1) << c.file << ": " << o.err;
    EXPECT_EQ(o.err, prefix + c.line + "\n") << c.file;
    EXPECT_FALSE(fs::exists(dir.path("saved.mov"))) << c.file;
  }
  // The file a run killed before its first frame leaves: nothing to make.
  writeFile(dir.path(".e.mov.tabrisk-30fps-AbCdEfGh"), "");
  EXPECT_EQ(salvage({dir.path("saved.mov"), "30", dir.path(".e.mov.tabrisk-30fps-AbCdEfGh")}).out, "ok 0\n");
  EXPECT_FALSE(fs::exists(dir.path("saved.mov")));
  const Outcome renamed = salvage({dir.path("saved.mov"), "25", dir.path("renamed")});
  EXPECT_EQ(renamed.out, "ok 2\n") << renamed.err;
  EXPECT_EQ(readMovie(dir.path("saved.mov"), false).timeBase.den, 25);
  EXPECT_EQ(salvage({}).status, 2);
  EXPECT_EQ(salvage({dir.path("x.mov"), "0", dir.path("renamed")}).err, salvage::lines::kUsage);
}

// Two runs on one path killed, a third still writing: the folder's list
// holds the two dead ones, each with its frames and size, never the live
// one, which the salvage refuses.
TEST(Salvage, ListsTheDeadRunsOfAFolderAndRefusesALiveOne) {
  if (!systemCallsCanBeFiltered()) GTEST_SKIP() << whySystemCallsCannotBeFiltered();
  TempDir dir;
  const std::string stream = testStream(64, 32, 4);
  std::vector<std::string> dead;
  for (const int n : {2, 3}) {
    (void)killedAtWrite(dir.path(), 64, 32, stream, n);
    for (const std::string& path : runFilesIn(dir.path())) {
      if (std::find(dead.begin(), dead.end(), path) == dead.end()) dead.push_back(path);
    }
  }
  ASSERT_EQ(dead.size(), 2u);
  std::sort(dead.begin(), dead.end());
  std::string listed, refused;
  RunOptions live;
  live.drive = [&](pid_t, int& fd) {
    bytesFeeder(stream)(fd);
    waitUntilRead(fd);
    listed = salvage({dir.path()}).out;
    for (const std::string& path : runFilesIn(dir.path())) {
      if (std::find(dead.begin(), dead.end(), path) == dead.end()) {
        refused = salvage({dir.path("saved.mov"), "30", path}).err;
      }
    }
    ::close(std::exchange(fd, -1));
  };
  ASSERT_EQ(runTabrisk({dir.path("m.mov"), "64", "32", "24"}, live).out, "ok 4\n");
  std::string expected;
  for (const std::string& path : dead) {
    const Outcome o = salvage({dir.path("one.mov"), "30", path});
    ASSERT_EQ(o.out.rfind("ok ", 0), 0u) << o.err;
    expected += o.out.substr(3, o.out.size() - 4) + "\t" + std::to_string(fs::file_size(path)) + "\t" + path + "\n";
  }
  EXPECT_EQ(listed, expected);
  EXPECT_NE(refused.find(": a run that is still alive is writing it\n"), std::string::npos) << refused;
}

// The README's way with a folder's dead runs: each made a movie of its
// frames, then removed.
TEST(Salvage, TheReadmesRecipeMakesEachDeadRunAMovie) {
  if (!systemCallsCanBeFiltered()) GTEST_SKIP() << whySystemCallsCannotBeFiltered();
  const auto recipes = readmeRecipes();
  ASSERT_TRUE(recipes.count("salvage"));
  TempDir dir;
  const std::string stream = testStream(64, 32, 4);
  for (const int n : {3, 4}) (void)killedAtWrite(dir.path(), 64, 32, stream, n);
  const std::vector<std::string> dead = runFilesIn(dir.path());
  ASSERT_EQ(dead.size(), 2u);
  ASSERT_EQ(folderEntries(dir.path()).size(), 4u) << "each with its checksums";
  const Outcome o = runScript(recipes.at("salvage"), dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> made;
  for (const std::string& path : dead) made.push_back(fs::path(path).filename().string().substr(1) + ".mov");
  std::sort(made.begin(), made.end());
  EXPECT_EQ(folderEntries(dir.path()), made);
  for (const std::string& movie : made) EXPECT_GT(readMovie(dir.path(movie), false).packets.size(), 0u) << movie;
}

// A run's file and finished movies of tabrisk's, one after another, make one
// movie of all their frames: how a farm's task joins what an earlier run of
// its range left with what it renders after.
TEST(Salvage, JoinsFilesInTheirOrder) {
  const std::string stream = testStream(32, 16, 7);
  const std::size_t frame = 32 * 16 * 4;
  TempDir dir;
  ASSERT_EQ(encodeStream(dir.path("whole.mov"), 32, 16, stream).out, "ok 7\n");
  ASSERT_EQ(encodeStream(dir.path("a.mov"), 32, 16, stream.substr(0, 3 * frame)).out, "ok 3\n");
  ASSERT_EQ(encodeStream(dir.path("b.mov"), 32, 16, stream.substr(3 * frame)).out, "ok 4\n");
  std::string run = readFile(dir.path("a.mov"));
  run.replace(28, 4, std::string(4, '\0'));
  writeFile(dir.path(".a.mov.tabrisk-30fps-AbCdEfGh"), run);
  const ReadMovie whole = readMovie(dir.path("whole.mov"), false);
  for (const std::string& first : {dir.path("a.mov"), dir.path(".a.mov.tabrisk-30fps-AbCdEfGh")}) {
    const Outcome o = salvage({dir.path("joined.mov"), "30", first, dir.path("b.mov")});
    ASSERT_EQ(o.out, "ok 7\n") << o.err;
    expectTheFirstFramesOf(dir.path("joined.mov"), whole, stream, 7, first);
    EXPECT_EQ(readFile(dir.path("joined.mov")), readFile(dir.path("whole.mov"))) << first;
  }
}

}  // namespace
