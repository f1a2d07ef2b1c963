// Faults met end to end with the real binary: every one is a single line and
// status 1, or a finished movie with every whole frame; nothing hangs.

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

#include "binary_runs.h"
#include "common/messages.h"
#include "media/output/frame_checksums.h"
#include "movie_reader.h"
#include "power_cut_folder.h"
#include "system_call_filters.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

Outcome tabrisk(const std::string& path, int width, int height, const std::string& stream) {
  RunOptions options;
  options.timeoutSeconds = 120;
  return encodeStream(path, width, height, stream, options);
}

// A small file system of its own, so that the disk fills up on purpose.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& where, const char* size) : where_(where) {
    fs::create_directories(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

// An older movie at the path comes through as it was.
TEST(Faults, AFullDiskIsOneLineThatNamesTheCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  ASSERT_EQ(tabrisk(dir.path("older.mov"), 16, 8, testStream(16, 8, 1)).out, "ok 1\n");
  const std::string older = readFile(dir.path("older.mov"));
  // Frames that fill the disk during the run, and a disk that holds only the
  // header and index: the failure shows in the frames or in the finish.
  const std::pair<const char*, int> disks[] = {{"1M", 40}, {"64k", 3}};
  for (const auto& [size, frames] : disks) {
    const std::string where = dir.path(std::string("disk") + size);
    SmallDisk disk(where, size);
    if (!disk.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    writeFile(where + "/m.mov", older);
    const Outcome o = tabrisk(where + "/m.mov", 256, 128, testStream(256, 128, frames));
    EXPECT_EQ(o.status, 1) << size;
    EXPECT_TRUE(isOneLine(o.err)) << o.err;
    EXPECT_TRUE(o.err.rfind(std::string(messages::kFrameNotWritten) + "Optional(", 0) == 0 ||
                o.err.rfind(std::string(messages::kNotFinished) + "Optional(", 0) == 0)
        << o.err;
    EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(", path: " + where + "/m.mov, "), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(folderEntries(where), std::vector<std::string>{"m.mov"});
    EXPECT_TRUE(readFile(where + "/m.mov") == older) << size;
  }
}

// The last writes, those of the movie's index, fail: past a file-size limit
// (ulimit -f), on a disk one page too small for the finished movie, and
// where the system fails every seek.
class FinishThatCannotBeWritten : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tabrisk(dir.path("whole.mov"), 64, 64, stream).out, "ok 1500\n");
    size = static_cast<long>(fs::file_size(dir.path("whole.mov")));
  }
  static void expectNotFinished(const Outcome& o, const char* cause) {
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.rfind(std::string(messages::kNotFinished) + "Optional(", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(cause), std::string::npos) << o.err;
    EXPECT_TRUE(isOneLine(o.err));
    EXPECT_EQ(o.out, "");
  }

  TempDir dir;
  const std::string stream = testStream(64, 64, 1500);
  long size = 0;  // of the whole movie
};

// A failure about a file names it, as the user gave it, in tabrisk's lines
// and the salvage's alike; a size the tool cannot take is named as the
// command line names it.
TEST(Faults, AFailureNamesTheFileItIsAbout) {
  TempDir dir;
  const std::string stream = testStream(16, 8, 2);
  RunOptions options;
  options.feed = bytesFeeder(stream);
  const Outcome missing =
      runProgram({"/bin/sh", "-c", "cd '" + dir.path() + "' && exec \"$@\"", "sh", tabriskBinary(), "nodir/sub/out.mov",
                  "16", "8", "30"},
                 options);
  EXPECT_EQ(missing.err, std::string(messages::kWritingNotStarted) +
                             "Optional(MediaError(code: 2, failed: opening the output file, path: nodir/sub/out.mov, "
                             "reason: No such file or directory))\n");
  ASSERT_EQ(tabrisk(dir.path("m.mov"), 16, 8, stream).out, "ok 2\n");
  const Outcome salvaged = runProgram({salvageBinary(), dir.path("nodir/x.mov"), "30", dir.path("m.mov")});
  EXPECT_EQ(salvaged.err, "kurtar\xc4\xb1lamad\xc4\xb1: opening the output file " + dir.path("nodir/x.mov") +
                              ": No such file or directory\n");
  const Outcome wide = tabrisk(dir.path("wide.mov"), 40000, 8, "");
  EXPECT_NE(wide.err.find("the width 40000 is outside what a ProRes QuickTime track can hold (1 to 32767)"),
            std::string::npos)
      << wide.err;
}

TEST_F(FinishThatCannotBeWritten, PastAFileSizeLimitIsAFailureNotOk) {
  RunOptions limited;
  limited.inChild = [limit = size - 4096] {
    const rlimit below{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    ::setrlimit(RLIMIT_FSIZE, &below);
  };
  expectNotFinished(encodeStream(dir.path("limited.mov"), 64, 64, stream, limited), "File too large");
  EXPECT_FALSE(fs::exists(dir.path("limited.mov")));
}

TEST_F(FinishThatCannotBeWritten, OnADiskOnePageTooSmallIsAFailureNotOk) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string where = dir.path("disk");
  // The checksums stand beside the movie until it is finished.
  const auto pages = [](std::uint64_t bytes) { return (bytes + 4095) / 4096; };
  const std::uint64_t checksums = media::checksumRecordAt(1500);
  SmallDisk disk(where, std::to_string((pages(static_cast<std::uint64_t>(size)) + pages(checksums) - 1) * 4096).c_str());
  if (!disk.mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  expectNotFinished(tabrisk(where + "/m.mov", 64, 64, stream), "No space left on device");
  EXPECT_TRUE(folderEntries(where).empty());
}

// The muxer writes the index's sizes back through seeks whose answers it
// does not look at: one that fails fails the finish, and the older movie
// stays as it was.
TEST_F(FinishThatCannotBeWritten, WhenASeekFailsIsAFailureNotOk) {
  if (!systemCallsCanBeFiltered()) GTEST_SKIP() << whySystemCallsCannotBeFiltered();
  const std::string older = readFile(dir.path("whole.mov"));
  RunOptions failingSeeks;
  failingSeeks.inChild = [] {
    if (!failSystemCall(SYS_lseek, EIO)) ::_exit(125);
  };
  const Outcome o = encodeStream(dir.path("whole.mov"), 64, 64, stream, failingSeeks);
  expectNotFinished(o, "failed: writing the movie index, path: ");
  expectNotFinished(o, "whole.mov, reason: Input/output error");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"whole.mov"});
  EXPECT_TRUE(readFile(dir.path("whole.mov")) == older);
}

// The input fails while the workers encode the frames before it: the writer
// itself has not failed, so only the run's way out removes its hidden file.
// One line, and the older movie as it was. A filter fails the reads of the
// input after its 40th; where none can be put (as under an emulator), the
// input is a file on a file system of the test's own, whose reads fail past
// its 20th frame.
TEST(Faults, AnInputThatFailsWhileTheWorkersEncodeLeavesNothingBehind) {
  if (const std::string why = whyNoCallCanBeMadeToFailOrWait(); !why.empty()) GTEST_SKIP() << why;
  const bool filtered = systemCallsCanBeFiltered();
  TempDir dir;
  ASSERT_EQ(tabrisk(dir.path("m.mov"), 16, 8, testStream(16, 8, 1)).out, "ok 1\n");
  const std::string older = readFile(dir.path("m.mov"));
  const std::string stream = testStream(640, 360, 200);
  int inputReads = 0;
  std::optional<SupervisedSystemCall> reads;
  std::unique_ptr<PowerCutFolder> failing;
  RunOptions options;
  options.timeoutSeconds = 120;
  if (filtered) {
    reads.emplace(SYS_read, [&](pid_t, const std::uint64_t (&arguments)[6]) {
      return arguments[0] == 0 && ++inputReads > 40 ? EIO : 0;
    });
    options.inChild = [&] {
      if (!reads->superviseInChild()) ::_exit(125);
    };
    options.feed = bytesFeeder(stream);
  } else {
    failing = std::make_unique<PowerCutFolder>(PowerCut{.readsFailFrom = 20L * 640 * 360 * 4});
    if (!failing->failure().empty()) GTEST_SKIP() << failing->failure();
    writeFile(failing->disk("input"), stream);
    options.inputPath = failing->path("input");
  }
  const Outcome o = runTabrisk({dir.path("m.mov"), "640", "360", "30"}, options);
  if (reads) reads->waitUntilTheChildHasEnded();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, std::string(messages::kInputUnreadable) + "Input/output error\n");
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"m.mov"});
  EXPECT_TRUE(readFile(dir.path("m.mov")) == older);
}

// What may be reading or holds other files is never replaced, whether it
// stands at the path or a link there leads to it; nothing is removed.
TEST(Faults, NothingButAFileOrALinkToOneIsEverRemovedFromTheOutputPath) {
  TempDir dir;
  const std::string stream = testStream(16, 8, 2);
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.path("folder"));
  writeFile(dir.path("folder/keep"), "keep");
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod(dir.path("device").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);  // a /dev/null
  }
  for (const char* target : {"fifo", "folder", "device"}) {
    fs::create_symlink(dir.path(target), dir.path(std::string("to-") + target));
  }
  // Only a folder is the system's refusal; the others are the tool's, never
  // the system's "file exists".
  const std::pair<const char*, const char*> refused[] = {
      {"fifo", "code: 22, failed: opening the output file, path: %s, reason: the output location is a named pipe"},
      {"to-fifo", "code: 22, failed: opening the output file, path: %s, reason: the output location is a named pipe"},
      {"to-folder", "code: 21, failed: opening the output file, path: %s, reason: Is a directory"},
      {"device", "code: 22, failed: opening the output file, path: %s, reason: the output location is a device"},
      {"to-device", "code: 22, failed: opening the output file, path: %s, reason: the output location is a device"}};
  for (const auto& [name, said] : refused) {
    if (!root && std::string(name).find("device") != std::string::npos) continue;
    const std::string path = dir.path(name);
    std::string reason = said;
    reason.replace(reason.find("%s"), 2, path);
    const auto before = fs::symlink_status(path).type();
    const Outcome o = tabrisk(path, 16, 8, stream);
    EXPECT_EQ(o.status, 1) << name;
    EXPECT_TRUE(isOneLine(o.err)) << o.err;
    EXPECT_NE(o.err.find(reason), std::string::npos) << name << ": " << o.err;
    EXPECT_EQ(fs::symlink_status(path).type(), before) << name;
  }
  EXPECT_EQ(readFile(dir.path("folder/keep")), "keep");

  const std::string target = dir.path("target.mov");
  writeFile(target, "not a movie yet");
  fs::create_symlink(target, dir.path("link.mov"));
  fs::create_symlink(dir.path("nowhere"), dir.path("dangling.mov"));
  for (const char* link : {"link.mov", "dangling.mov"}) {
    EXPECT_EQ(tabrisk(dir.path(link), 16, 8, stream).out, "ok 2\n") << link;
    EXPECT_EQ(readMovie(dir.path(link), false).packets.size(), 2u) << link;
  }
  EXPECT_EQ(readFile(target), "not a movie yet");
  EXPECT_FALSE(fs::exists(dir.path("nowhere")));
}

TEST(Faults, AProducerThatDiesMidFrameLeavesAFinishedMovieOfItsWholeFrames) {
  TempDir dir;
  const std::string stream = testStream(40, 30, 6);
  // The pipe closes in the middle of frame 5, as when the producer is killed.
  RunOptions options;
  options.feed = trickleFeeder(stream.substr(0, 5 * 40 * 30 * 4 + 1001), 997, 1);
  const Outcome o = runTabrisk({dir.path("m.mov"), "40", "30", "30"}, options);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "ok 5\n");
  const ReadMovie r = readMovie(dir.path("m.mov"));
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(r.frames.size(), 5u);
  for (std::size_t n = 0; n < 5; ++n) {
    EXPECT_EQ(r.pts[n], static_cast<std::int64_t>(n));
    EXPECT_EQ(compare(r.frames[n], stream.substr(n * 4800, 4800)).alphaMismatches, 0u);
  }
}

}  // namespace
