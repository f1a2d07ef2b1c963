// What SIGKILL leaves of a run, made a movie: every frame that reached the
// file, checked whole, with the packets and atoms an uninterrupted run
// writes; a file that is no dead run's is refused with one line.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "binary_runs.h"
#include "common/messages.h"
#include "media/output/frame_checksums.h"
#include "media/prores/frame_syntax.h"
#include "movie_reader.h"
#include "power_cut_folder.h"
#include "readme_recipes.h"
#include "salvage/lines.h"
#include "salvage/run_file.h"
#include "system_call_filters.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;
using media::prores::readAsWritten;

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

// A run of `stream` killed by SIGKILL once its file holds `frames` frames
// (its checksums a record of each), its input still open, as it may be
// writing the next: the file. Needs no filter of the test's.
std::string killedAfterFrames(const std::string& folder, int width, int height, const std::string& stream,
                              std::size_t frames) {
  const std::vector<std::string> before = runFilesIn(folder);
  const auto itsFile = [&] {
    for (const std::string& file : runFilesIn(folder)) {
      if (std::find(before.begin(), before.end(), file) == before.end()) return file;
    }
    return std::string();
  };
  RunOptions options;
  options.drive = [&](pid_t child, int& fd) {
    std::thread producer([&] { bytesFeeder(stream)(fd); });
    for (int tries = 0; tries < 6000; ++tries) {
      const std::string file = itsFile();
      std::error_code error;
      if (!file.empty() && fs::file_size(file + ".sums", error) >= media::checksumRecordAt(frames) && !error) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    producer.join();
  };
  const Outcome o = runTabrisk({folder + "/m.mov", std::to_string(width), std::to_string(height), "30"}, options);
  EXPECT_EQ(o.status, 128 + SIGKILL) << o.err;
  return itsFile();
}

// The frames a killed run's file holds whole, each with its record.
std::size_t framesKept(const std::string& file, const std::vector<std::string>& packets) {
  std::error_code error;
  const std::uintmax_t sums = fs::file_size(file + ".sums", error);
  const std::size_t recorded = error || sums < media::checksumRecordAt(0)
                                   ? 0
                                   : (sums - media::checksumRecordAt(0)) / media::kChecksumRecordBytes;
  return std::min(wholeIn(fs::file_size(file), packets), recorded);
}

// Killed before its first frame reached the file, in the middle of a frame
// (a packet of noise takes two of the muxer's writes) and between two, where
// the test can hold the run at a write of its choosing; and, wherever it
// runs, once the file holds some of the frames, as it writes the next.
TEST(Salvage, TakesEveryWholeFrameAKilledRunLeftAndNothingElse) {
  std::string stream;
  for (int n = 0; n < 6; ++n) stream += n % 2 ? noiseFrame(640, 360) : testFrame(640, 360, n);
  TempDir dir;
  ASSERT_EQ(encodeStream(dir.path("whole.mov"), 640, 360, stream).out, "ok 6\n");
  const ReadMovie whole = readMovie(dir.path("whole.mov"), false);
  struct Kill {
    std::string label;
    std::function<std::string(const std::string& folder)> run;  // the killed run's file
    std::size_t least;                                           // of the frames it keeps
  };
  std::vector<Kill> kills;
  if (systemCallsCanBeFiltered()) {
    for (const int n : {1, 2, 3, 4, 5, 6, 8}) {
      kills.push_back({"killed at write " + std::to_string(n),
                       [&, n](const std::string& folder) { return killedAtWrite(folder, 640, 360, stream, n); }, 0});
    }
  }
  for (const std::size_t n : {1, 3, 5}) {
    kills.push_back({"killed after frame " + std::to_string(n),
                     [&, n](const std::string& folder) { return killedAfterFrames(folder, 640, 360, stream, n); }, n});
  }
  for (const Kill& kill : kills) {
    const std::string& label = kill.label;
    TempDir run;
    const std::string hidden = kill.run(run.path());
    ASSERT_FALSE(hidden.empty()) << label;
    const std::size_t frames = framesKept(hidden, whole.packets);
    EXPECT_GE(frames, kill.least) << label;
    const Outcome o = salvage({run.path("saved.mov"), "30", hidden});
    EXPECT_EQ(o.status, 0) << label << ": " << o.err;
    EXPECT_EQ(o.out, "ok " + std::to_string(frames) + "\n") << label;
    if (frames == 0) {
      EXPECT_FALSE(fs::exists(run.path("saved.mov"))) << label;
      continue;
    }
    expectTheFirstFramesOf(run.path("saved.mov"), whole, stream, frames, label);
  }
}

// Where frame `n` starts in a run's file.
std::size_t frameStart(const ReadMovie& whole, std::size_t n) {
  std::size_t at = kDataStart;
  for (std::size_t k = 0; k < n; ++k) at += whole.packets[k].size();
  return at;
}

// Every way a power cut, a bad disk or a hand can damage a run's file or its
// checksums, at 1080p: the frames before the damage are taken, byte for byte
// the uninterrupted run's, the damaged one never, nor any after it.
TEST(Salvage, EveryDamageEndsTheFramesAtTheOneItHits) {
  const int width = 1920, height = 1080;
  std::string stream;
  for (int n = 0; n < 4; ++n) stream += testFrame(width, height, n);
  TempDir dir;
  ASSERT_EQ(encodeStream(dir.path("whole.mov"), width, height, stream).out, "ok 4\n");
  const ReadMovie whole = readMovie(dir.path("whole.mov"), false);
  fs::create_directory(dir.path("killed"));
  const std::string killed = killedAfterFrames(dir.path("killed"), width, height, stream, 4);
  ASSERT_FALSE(killed.empty());
  const std::string file = readFile(killed), checksums = readFile(killed + ".sums");
  ASSERT_EQ(salvage::RunFile(killed).frames(), 4u);
  const std::size_t last = frameStart(whole, 3), end = frameStart(whole, 4);
  const std::size_t second = frameStart(whole, 1);  // each part of it, by its offset in the frame
  const std::size_t slice = second + 164 + 2 * static_cast<std::size_t>(readAsWritten(whole.packets[1]).slices);
  const auto zeroed = [](std::string bytes, std::size_t from, std::size_t count) {
    return bytes.replace(from, count, std::string(count, '\0'));
  };
  const auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
  };
  const std::size_t record2 = media::checksumRecordAt(2);
  struct Case {
    std::string label, file, checksums;
    std::size_t frames;
  };
  const Case cases[] = {
      {"last byte zeroed", zeroed(file, end - 1, 1), checksums, 3},
      {"last 100 bytes zeroed", zeroed(file, end - 100, 100), checksums, 3},
      {"last 512 bytes zeroed", zeroed(file, end - 512, 512), checksums, 3},
      {"last 4096 bytes zeroed", zeroed(file, end - 4096, 4096), checksums, 3},
      {"zeros across two frames", zeroed(file, last - 2000, 4000), checksums, 2},
      {"its size", flipped(file, second), checksums, 1},
      {"its size's low byte", flipped(file, second + 3), checksums, 1},
      {"its identifier", flipped(file, second + 5), checksums, 1},
      {"its header's size", flipped(file, second + 9), checksums, 1},
      {"its vendor", flipped(file, second + 12), checksums, 1},
      {"its width", flipped(file, second + 17), checksums, 1},
      {"its colour", flipped(file, second + 22), checksums, 1},
      {"a quantiser matrix", flipped(file, second + 100), checksums, 1},
      {"its picture's size", flipped(file, second + 160), checksums, 1},
      {"its slice count", flipped(file, second + 162), checksums, 1},
      {"a slice's size", flipped(file, second + 165), checksums, 1},
      {"a slice's quantiser", flipped(file, slice + 1), checksums, 1},
      {"a plane's coded size", flipped(file, slice + 3), checksums, 1},
      {"a colour plane's codes", flipped(file, slice + 20), checksums, 1},
      {"the last alpha codes", flipped(file, frameStart(whole, 2) - 2), checksums, 1},
      {"cut short", file.substr(0, last + 1000), checksums, 3},
      {"its record missing", file, checksums.substr(0, record2), 2},
      {"its record cut short", file, checksums.substr(0, record2 + 20), 2},
      {"its record zeroed", file, zeroed(checksums, record2, 32), 2},
      {"its record's checksum", file, flipped(checksums, record2 + 17), 2},
      {"its record's offset", file, flipped(checksums, record2 + 1), 2},
      {"the records' header", file, zeroed(checksums, 0, 16), 0},
  };
  const std::string run = dir.path(".m.mov.tabrisk-30fps-AbCdEfGh");
  for (const Case& c : cases) {
    writeFile(run, c.file);
    writeFile(run + ".sums", c.checksums);
    const salvage::RunFile read(run);
    ASSERT_EQ(read.failure(), "") << c.label;
    EXPECT_EQ(read.frames(), c.frames) << c.label;
    for (std::size_t n = 0; n < std::min(read.frames(), c.frames); ++n) {
      std::uint64_t checksum = 0;
      std::string why;
      const std::vector<std::uint8_t> bytes = read.frame(n, &checksum, &why);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), whole.packets[n]) << c.label << ", frame " << n << why;
    }
  }
  // Through the program, to a movie: the first frames, and only those.
  writeFile(run, zeroed(file, end - 100, 100));
  writeFile(run + ".sums", checksums);
  ASSERT_EQ(salvage({dir.path("saved.mov"), "30", run}).out, "ok 3\n");
  expectTheFirstFramesOf(dir.path("saved.mov"), whole, stream, 3, "zeroed through the program");
  // A file of an older tabrisk, without checksums, is held to the syntax.
  fs::remove(run + ".sums");
  EXPECT_EQ(salvage::RunFile(run).frames(), 3u);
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

// A run's file as a run leaves it, before its finish: its data's size
// still unwritten.
std::string asARunLeftIt(const std::string& movie) {
  std::string file = readFile(movie);
  return file.replace(28, 4, std::string(4, '\0'));
}

std::string refusalLine(const std::string& file, const std::string& why) {
  return std::string(salvage::lines::kNotSalvaged) + "reading what to salvage: " + file + ": " + why + "\n";
}

// A power cut itself, at every write of a run: a file system of the test's
// own loses what it had not flushed (all of it, all but the size, a random
// half of its sectors, or only the last sector of each file), the run
// killed at that write. Whatever is on
// the disk after, the folder's list refuses nothing, and the salvage gives
// the uninterrupted run's first frames, byte for byte, never a damaged one.
TEST(Salvage, APowerCutAtAnyWriteLeavesOnlyTheRunsFirstFrames) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting through FUSE needs root";
  const std::string stream = testStream(320, 180, 2) + noiseFrame(320, 180) + testFrame(320, 180, 3);
  TempDir dir;
  ASSERT_EQ(encodeStream(dir.path("whole.mov"), 320, 180, stream).out, "ok 4\n");
  const ReadMovie whole = readMovie(dir.path("whole.mov"), false);
  // The writeback lags by less than a noisy frame.
  constexpr std::size_t kLag = 100000;
  long writes = 0;
  {
    PowerCutFolder uncut(PowerCut{.lag = kLag});
    if (!uncut.failure().empty()) GTEST_SKIP() << uncut.failure();
    ASSERT_EQ(encodeStream(uncut.path("m.mov"), 320, 180, stream).out, "ok 4\n");
    writes = uncut.unmount().writes;
  }
  ASSERT_GT(writes, 8);
  for (const char* loss : {"forget", "zero", "some", "tail"}) {
    std::size_t most = 0;
    for (long cut = 1; cut <= writes; ++cut) {
      const std::string label = std::string(loss) + " at write " + std::to_string(cut);
      PowerCutFolder folder(PowerCut{.cut = cut, .loss = loss, .seed = static_cast<unsigned>(cut), .lag = kLag});
      ASSERT_EQ(folder.failure(), "");
      EXPECT_EQ(encodeStream(folder.path("m.mov"), 320, 180, stream).status, 128 + SIGKILL) << label;
      folder.unmount();
      const Outcome listed = salvage({folder.disk()});
      EXPECT_EQ(listed.status, 0) << label << ": " << listed.err;
      const std::string run = hiddenFileIn(folder.disk());
      if (run.empty()) {  // killed once it had made its checksums, before its file
        EXPECT_EQ(listed.out, "") << label;
        EXPECT_EQ(folderEntries(folder.disk()).size(), 1u) << label;
        continue;
      }
      const Outcome o = salvage({dir.path("saved.mov"), "30", run});
      ASSERT_EQ(o.out.rfind("ok ", 0), 0u) << label << ": " << o.err;
      const std::size_t frames = std::stoul(o.out.substr(3));
      EXPECT_EQ(listed.out.rfind(std::to_string(frames) + "\t", 0), 0u) << label << ": " << listed.out;
      if (frames > 0) expectTheFirstFramesOf(dir.path("saved.mov"), whole, stream, frames, label);
      fs::remove(dir.path("saved.mov"));
      most = std::max(most, frames);
    }
    EXPECT_GE(most, 3u) << loss << ": the cuts came too soon to show anything";
  }
}

// A size in a file is never an allocation: a first frame that says it has
// 0xffffffff bytes makes its file one that cannot be salvaged, said in one
// line that names it, under ulimit -v as without; the folder's list goes on
// with the others. Such a size in a later frame ends the frames before it.
TEST(Salvage, ASizeInAFileIsNeverAnAllocation) {
  TempDir dir;
  ASSERT_EQ(encodeStream(dir.path("whole.mov"), 64, 64, testStream(64, 64, 3)).out, "ok 3\n");
  const ReadMovie whole = readMovie(dir.path("whole.mov"), false);
  const std::string run = asARunLeftIt(dir.path("whole.mov"));
  fs::create_directory(dir.path("runs"));
  const std::string lying = dir.path("runs/.a.mov.tabrisk-30fps-AAAAAAAA");
  const std::string later = dir.path("runs/.b.mov.tabrisk-30fps-BBBBBBBB");
  const std::string good = dir.path("runs/.c.mov.tabrisk-30fps-CCCCCCCC");
  writeFile(lying, std::string(run).replace(kDataStart, 4, "\xff\xff\xff\xff"));
  writeFile(later, std::string(run).replace(frameStart(whole, 1), 4, "\xff\xff\xff\xff"));
  writeFile(good, run);
  const std::string why = "its first frame says it has 4294967295 bytes, more than a frame of 64x64 can (";
  RunOptions limited;
  limited.inChild = [] {
    const rlimit limit{200 << 20, 200 << 20};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
  };
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  limited.inChild = {};  // a sanitizer's runtime maps terabytes
#endif
  const Outcome listed = runProgram({salvageBinary(), dir.path("runs")}, limited);
  EXPECT_EQ(listed.status, 1) << listed.err;
  EXPECT_EQ(listed.out, "1\t" + std::to_string(run.size()) + "\t" + later + "\n3\t" + std::to_string(run.size()) +
                            "\t" + good + "\n");
  EXPECT_TRUE(isOneLine(listed.err)) << listed.err;
  EXPECT_EQ(listed.err.rfind(refusalLine(lying, why).substr(0, refusalLine(lying, why).size() - 1), 0), 0u)
      << listed.err;
  const Outcome refused = runProgram({salvageBinary(), dir.path("saved.mov"), "30", lying}, limited);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, listed.err);
  EXPECT_FALSE(fs::exists(dir.path("saved.mov")));
  ASSERT_EQ(salvage({dir.path("saved.mov"), "30", later}).out, "ok 1\n");
  expectTheFirstFramesOf(dir.path("saved.mov"), whole, testStream(64, 64, 3), 1, "a later frame's size");
}

// A read that fails is a failure, never the end of the frames: one line that
// names the file, status 1, no movie; the folder's list says so too, and
// leaves the file out. The reads of the file from its third frame on fail:
// a filter of the salvage's calls makes them, or where none can be put (as
// under an emulator), a file system of the test's own.
TEST(Salvage, AReadErrorIsAFailureNotTheEnd) {
  if (const std::string why = whyNoCallCanBeMadeToFailOrWait(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ASSERT_EQ(encodeStream(dir.path("whole.mov"), 64, 64, testStream(64, 64, 5)).out, "ok 5\n");
  const ReadMovie whole = readMovie(dir.path("whole.mov"), false);
  const std::size_t third = frameStart(whole, 2);
  std::unique_ptr<PowerCutFolder> failing;
  std::string runs = dir.path("runs");
  if (systemCallsCanBeFiltered()) {
    fs::create_directory(runs);
  } else {
    failing = std::make_unique<PowerCutFolder>(PowerCut{.readsFailFrom = static_cast<long>(third)});
    if (!failing->failure().empty()) GTEST_SKIP() << failing->failure();
    runs = failing->path();
  }
  const std::string name = ".m.mov.tabrisk-30fps-AbCdEfGh", run = runs + "/" + name;
  writeFile(failing ? failing->disk(name) : run, asARunLeftIt(dir.path("whole.mov")));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{dir.path("saved.mov"), "30", run}, std::vector<std::string>{runs}}) {
    std::optional<SupervisedSystemCall> reading;
    RunOptions options;
    if (!failing) {
      reading.emplace(SYS_pread64, [&](pid_t caller, const std::uint64_t(&arguments)[6]) {
        return pathOfDescriptor(caller, arguments[0]) == run && arguments[3] >= third ? EIO : 0;
      });
      options.inChild = [&] {
        if (!reading->superviseInChild()) ::_exit(125);
      };
    }
    std::vector<std::string> argv{salvageBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome o = runProgram(argv, options);
    if (reading) reading->waitUntilTheChildHasEnded();
    EXPECT_EQ(o.status, 1) << args.back();
    EXPECT_EQ(o.out, "") << args.back();
    EXPECT_EQ(o.err, refusalLine(run, "reading it: Input/output error")) << args.back();
  }
  EXPECT_FALSE(fs::exists(dir.path("saved.mov")));
}

// The moment a run starts, widened: each of its locks held back while the
// README's recipe salvages the folder and removes what it salvaged. It finds
// nothing to take, removes nothing, and the run makes its whole movie. A lister
// that holds a run's lock for a moment only delays it; one that holds it on
// ends the run at its start, with one line, leaving nothing.
TEST(Salvage, ALiveRunIsNeverTakenForADeadOneNotEvenAsItStarts) {
  // A filter holds the run's locks; where none can be put (as under an
  // emulator), a file system of the test's own does, as root.
  if (const std::string why = whyNoCallCanBeMadeToFailOrWait(); !why.empty()) GTEST_SKIP() << why;
  const bool filtered = systemCallsCanBeFiltered();
  const auto recipes = readmeRecipes();
  ASSERT_TRUE(recipes.count("salvage"));
  const std::string stream = testStream(64, 32, 5);
  enum class Lister { Recipe, Briefly, Hostile };
  for (const Lister lister : {Lister::Recipe, Lister::Briefly, Lister::Hostile}) {
    TempDir dir;
    std::unique_ptr<PowerCutFolder> holding;
    if (!filtered) {
      holding = std::make_unique<PowerCutFolder>(PowerCut{.held = PowerCut::Held::EveryExclusiveLock});
      if (!holding->failure().empty()) GTEST_SKIP() << holding->failure();
    }
    const std::string folder = holding ? holding->path() : dir.path();
    std::vector<std::string> during;  // the folder and what the recipe said, at each lock
    std::vector<int> held;            // the hostile lister's descriptors, until the run ends
    bool taken = false;               // the run's file's lock, by a lister, once
    const auto aLockOf = [&](const std::string& file) {
      if (lister == Lister::Recipe) {
        const Outcome o = runScript(recipes.at("salvage"), folder);
        std::string seen;
        for (const std::string& name : folderEntries(folder)) seen += name + " ";
        during.push_back(seen + "| " + o.out);
      } else if (!isChecksums(file) && !std::exchange(taken, true)) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) held.push_back(fd);
        if (lister == Lister::Briefly) {
          std::thread([fd] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::close(fd);
          }).detach();
          held.clear();
        }
      }
    };
    RunOptions options;
    options.feed = bytesFeeder(stream);
    WatchedCalls locking(
        SYS_flock,
        [](pid_t caller, const std::uint64_t(&arguments)[6]) { return pathOfDescriptor(caller, arguments[0]); },
        holding.get(), aLockOf, &options);
    const Outcome o = runTabrisk({folder + "/m.mov", "64", "32", "30"}, options);
    const int locks = locking.finish();
    for (const int fd : held) ::close(fd);
    if (lister == Lister::Recipe) {
      EXPECT_EQ(locks, 2);  // its checksums, then its file
    } else {
      EXPECT_GT(locks, 2);  // the run asked again
    }
    if (lister == Lister::Hostile) {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, std::string(messages::kWritingNotStarted) +
                           "Optional(MediaError(code: 11, failed: opening the output file, path: " +
                           folder + "/m.mov" +
                           ", reason: Resource temporarily unavailable (another process holds a lock on the movie's "
                           "new file)))\n");
      EXPECT_TRUE(folderEntries(folder).empty());
      continue;
    }
    ASSERT_EQ(o.out, "ok 5\n") << o.err;
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"m.mov"});
    EXPECT_EQ(readMovie(folder + "/m.mov", false).packets.size(), 5u);
    for (const std::string& seen : during) {
      EXPECT_EQ(seen.find("m.mov "), std::string::npos) << seen;  // no movie made of it
      EXPECT_EQ(seen.find("| \n"), std::string::npos) << seen;     // nothing listed
    }
    if (lister == Lister::Recipe) {
      EXPECT_EQ(during.size(), 2u);
    }
  }
}

// Two runs on one path killed, a third still writing: the folder's list
// holds the two dead ones, each with its frames and size, never the live
// one, which the salvage refuses.
TEST(Salvage, ListsTheDeadRunsOfAFolderAndRefusesALiveOne) {
  TempDir dir;
  const std::string stream = testStream(64, 32, 4);
  std::vector<std::string> dead;
  for (const std::size_t n : {1, 2}) dead.push_back(killedAfterFrames(dir.path(), 64, 32, stream, n));
  ASSERT_EQ(runFilesIn(dir.path()).size(), 2u);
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
// frames, named after the movie its run was making and never replacing one
// that stands there, then removed.
TEST(Salvage, TheReadmesRecipeMakesEachDeadRunAMovie) {
  const auto recipes = readmeRecipes();
  ASSERT_TRUE(recipes.count("salvage"));
  TempDir dir;
  const std::string stream = testStream(64, 32, 4);
  for (const std::size_t n : {2, 3}) (void)killedAfterFrames(dir.path(), 64, 32, stream, n);
  const std::vector<std::string> dead = runFilesIn(dir.path());
  ASSERT_EQ(dead.size(), 2u);
  ASSERT_EQ(folderEntries(dir.path()).size(), 4u) << "each with its checksums";
  const Outcome o = runScript(recipes.at("salvage"), dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  // Both were making m.mov: the first salvage takes its name, the second one
  // beside it, never replacing it.
  const std::vector<std::string> made{"m-salvaged.mov", "m.mov"};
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
