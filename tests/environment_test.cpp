// What a producer, a shell or a container hands the tool: a non-blocking
// input, an output that cannot take the success line, closed descriptors,
// limits on memory, address space and processes.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "binary_runs.h"
#include "emulation.h"
#include "common/messages.h"
#include "movie_reader.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

// RLIMIT_NPROC counts every process of a user: one that no other test uses.
const uid_t kOtherUser = 60000 + static_cast<uid_t>(::getpid() % 5000);

void setLimit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  if (::setrlimit(resource, &limit) != 0) ::_exit(126);
}

TEST(Environment, ANonBlockingInputIsWaitedForAndLosesNoFrame) {
  const std::string stream = testStream(24, 16, 9);
  TempDir dir;
  RunOptions options;
  options.inChild = [] { ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK); };
  options.feed = trickleFeeder(stream, 700, 5);  // the pipe is empty between the pieces
  const Outcome o = runTabrisk({dir.path("m.mov"), "24", "16", "30"}, options);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "ok 9\n");
  const ReadMovie r = readMovie(dir.path("m.mov"));
  ASSERT_EQ(r.frames.size(), 9u);
  EXPECT_EQ(compare(r.frames[8], stream.substr(8 * 24 * 16 * 4)).alphaMismatches, 0u);
}

TEST(Environment, ASuccessLineThatCannotBeWrittenIsAFailureAndTheMovieStays) {
  struct Case {
    const char* name;
    std::function<void()> output;
    std::string err;
  };
  const Case cases[] = {
      {"a full device",
       [] { ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO); },
       messageLine(messages::kResultNotWritten, "No space left on device")},
      {"closed", [] { ::close(STDOUT_FILENO); },
       messageLine(messages::kResultNotWritten, "Bad file descriptor")},
      {"a pipe whose reader has gone",
       [] {
         int ends[2];
         if (::pipe(ends) != 0) ::_exit(126);
         ::dup2(ends[1], STDOUT_FILENO);
         ::close(ends[0]);
         ::close(ends[1]);
       },
       messageLine(messages::kResultNotWritten, "Broken pipe")},
  };
  const std::string stream = testStream(16, 8, 2);
  for (const auto& c : cases) {
    TempDir dir;
    RunOptions options;
    options.inChild = c.output;
    const Outcome o = encodeStream(dir.path("m.mov"), 16, 8, stream, options);
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.err, c.err) << c.name;
    EXPECT_EQ(readMovie(dir.path("m.mov")).frames.size(), 2u) << c.name;
  }
}

// The reader of a non-blocking standard output is alive but slow: the line
// waits for room instead of failing a finished run.
TEST(Environment, ASuccessLineWaitsForAFullNonBlockingOutput) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  TempDir dir;
  RunOptions options;
  options.inChild = [&] {
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    ::fcntl(STDOUT_FILENO, F_SETFL, ::fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    const std::string filler(4096, '.');
    while (::write(STDOUT_FILENO, filler.data(), filler.size()) > 0) {
    }
  };
  std::string read;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    char chunk[65536];
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) read.append(chunk, static_cast<std::size_t>(n));
  });
  const Outcome o = encodeStream(dir.path("m.mov"), 16, 8, testStream(16, 8, 2), options);
  ::close(ends[1]);
  reader.join();
  ::close(ends[0]);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  ASSERT_GE(read.size(), 5u);
  EXPECT_EQ(read.substr(read.size() - 5), "ok 2\n");
}

// A closed descriptor stays closed to the run: no file it opens takes its
// place, so no message can land in the movie.
TEST(Environment, ClosedStandardDescriptorsAreNeverTakenByTheMovie) {
  const std::string stream = testStream(16, 8, 2);
  TempDir dir;
  ASSERT_EQ(encodeStream(dir.path("plain.mov"), 16, 8, stream).out, "ok 2\n");

  RunOptions noInput;
  noInput.inChild = [] { ::close(STDIN_FILENO); };
  const Outcome unread = encodeStream(dir.path("in.mov"), 16, 8, stream, noInput);
  EXPECT_EQ(unread.status, 1);
  EXPECT_EQ(unread.err, messageLine(messages::kInputUnreadable, "Bad file descriptor"));

  RunOptions noErrors;
  noErrors.inChild = [] { ::close(STDERR_FILENO); };
  const Outcome quiet = encodeStream(dir.path("err.mov"), 16, 8, stream, noErrors);
  EXPECT_EQ(quiet.out, "ok 2\n");
  EXPECT_EQ(readFile(dir.path("err.mov")), readFile(dir.path("plain.mov")));
  // The message about an unreadable input goes nowhere, least of all into a file.
  noErrors.inputPath = dir.path();
  EXPECT_EQ(encodeStream(dir.path("failed.mov"), 16, 8, "", noErrors).status, 1);
  EXPECT_FALSE(fs::exists(dir.path("failed.mov")));
}

// A memory cgroup of the v2 or the v1 kind, when the machine lets the test make one.
class MemoryCgroup {
 public:
  explicit MemoryCgroup(long bytes) {
    for (const auto& [root, file] : {std::pair{"/sys/fs/cgroup", "memory.max"},
                                     std::pair{"/sys/fs/cgroup/memory", "memory.limit_in_bytes"}}) {
      const fs::path folder = fs::path(root) / ("tabrisk-test-" + std::to_string(::getpid()));
      if (::mkdir(folder.c_str(), 0755) != 0) continue;
      // A cgroup's folder comes with its files; a plain folder (where no
      // hierarchy is mounted) is left as it was found.
      if (fs::exists(folder / "cgroup.procs") && (std::ofstream(folder / file) << bytes).flush()) {
        folder_ = folder;
        return;
      }
      ::rmdir(folder.c_str());
    }
  }
  ~MemoryCgroup() {
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }
  bool made() const { return !folder_.empty(); }
  // For the child: joins the cgroup.
  void join() const {
    std::ofstream(folder_ / "cgroup.procs") << ::getpid();
  }

 private:
  fs::path folder_;
};

// Each ends with a movie or with one line at the start, never with a kill by
// the kernel or a failure in the middle of the run.
TEST(Environment, PlansWithinTheLimitsOfAContainerOrAShell) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime maps terabytes and starts threads of its own";
#endif
  const std::string hd = testStream(1920, 1080, 8);
  TempDir dir;

  // ulimit -v: what the libraries map and a worker's frames fit in 500 MB.
  for (const long kilobytes : {500000L, 1000000L}) {
    RunOptions addressSpace;
    addressSpace.inChild = [kilobytes] { setLimit(RLIMIT_AS, kilobytes * 1024); };
    const Outcome spaced = encodeStream(dir.path("as.mov"), 1920, 1080, hd, addressSpace);
    EXPECT_EQ(spaced.out, "ok 8\n") << kilobytes << ": " << spaced.err;
  }

  if (::geteuid() != 0) GTEST_SKIP() << "process limits and cgroups bind only below root";
  const std::string tool = reachableCopyOfTabrisk(dir.path());
  ::chmod(dir.path().c_str(), 0777);
  // An emulator's own thread counts against the limit too.
  const rlim_t emulators = emulator().empty() ? 0 : 1;
  for (const rlim_t threads : {2, 3}) {  // the caller's thread and one or two more
    RunOptions few;
    few.feed = bytesFeeder(testStream(64, 64, 40));
    few.inChild = [limit = threads + emulators] {
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(126);
      setLimit(RLIMIT_NPROC, limit);
    };
    const Outcome o = runProgram({tool, dir.path("nproc.mov"), "64", "64", "30"}, few);
    EXPECT_EQ(o.out, "ok 40\n") << threads << ": " << o.err;
  }

  // Containers' memory: 1080p fits in 256 MB and 4K in 512 MB, even frames of
  // noise, whose packets are the largest; 64 MB cannot hold a 1080p frame,
  // its packet and the next, nor 128 MB those of 4K, which is said at the
  // start.
  std::string noise(3840 * 2160 * 4 * 3, '\0');
  std::mt19937 random(3);
  for (char& byte : noise) byte = static_cast<char>(random());
  struct Case {
    long megabytes;
    int width, height;
    const std::string& stream;
    bool fits;
  };
  const Case cases[] = {{64, 1920, 1080, hd, false},
                        {256, 1920, 1080, hd, true},
                        {128, 3840, 2160, noise, false},
                        {512, 3840, 2160, noise, true}};
  for (const Case& c : cases) {
    MemoryCgroup cgroup(c.megabytes << 20);
    if (!cgroup.made()) GTEST_SKIP() << "this machine does not let the test make a memory cgroup";
    RunOptions contained;
    contained.inChild = [&] { cgroup.join(); };
    const Outcome o = encodeStream(dir.path("cgroup.mov"), c.width, c.height, c.stream, contained);
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                              std::to_string(c.megabytes) + " MB";
    if (c.fits) {
      EXPECT_EQ(o.out, c.width == 1920 ? "ok 8\n" : "ok 3\n") << label << ": " << o.err;
    } else {
      EXPECT_EQ(o.status, 1) << label << ": " << o.err;
      EXPECT_EQ(o.err.rfind(std::string(messages::kWritingNotStarted) + "Optional(", 0), 0u) << label << ": " << o.err;
      EXPECT_TRUE(isOneLine(o.err)) << o.err;
    }
  }
}

}  // namespace
