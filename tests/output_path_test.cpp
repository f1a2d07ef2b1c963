// At the output path there is the finished movie or nothing, whatever ends
// the run; a link planted there is replaced, never followed; what would only
// fail at the end fails at the start.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <thread>

#include "binary_runs.h"
#include "common/messages.h"
#include "fat_folder.h"
#include "held_finish.h"
#include "system_call_filters.h"
#include "movie_reader.h"
#include "power_cut_folder.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 54321;

TEST(OutputPath, TheMovieAppearsOnlyWhenWholeWithThePermissionsOfAPlainCreate) {
  const std::string stream = testStream(16, 8, 3);
  TempDir dir;
  std::vector<std::string> whileRunning;
  RunOptions options;
  options.inChild = [] { ::umask(027); };
  options.drive = [&](pid_t, int& fd) {
    bytesFeeder(stream)(fd);
    waitUntilRead(fd);
    whileRunning = folderEntries(dir.path());
    ::close(std::exchange(fd, -1));
  };
  const Outcome o = encodeStream(dir.path("m.mov"), 16, 8, "", options);
  ASSERT_EQ(o.out, "ok 3\n") << o.err;
  // The run's file and its checksums.
  ASSERT_EQ(whileRunning.size(), 2u);
  EXPECT_EQ(whileRunning[0].rfind(".m.mov.tabrisk-", 0), 0u) << whileRunning[0];
  EXPECT_EQ(whileRunning[1], whileRunning[0] + ".sums");
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"m.mov"});
  struct stat st {};
  ASSERT_EQ(::stat(dir.path("m.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(readMovie(dir.path("m.mov")).frames.size(), 3u);
}

// What stands at the path stays until the finished movie takes its place: a
// run that fails before its first frame or after some, or that a second
// signal or SIGKILL ends, leaves the older movie as it was.
TEST(OutputPath, ARunThatFailsOrIsStoppedLeavesTheOlderMovieAsItWas) {
  const std::string stream = testStream(16, 8, 3);
  RunOptions unreadable;
  unreadable.inputPath = "/";
  // The second signal once the first is past, while the run is held in
  // its finish.
  HeldFinish finish;
  RunOptions twoSignals, killed;
  twoSignals.inChild = [&] {
    if (!finish.holdInChild()) ::_exit(125);
  };
  twoSignals.drive = [&](pid_t child, int& fd) {
    bytesFeeder(stream)(fd);
    waitUntilRead(fd);
    ::kill(child, SIGINT);
    EXPECT_TRUE(finish.waitUntilHeld());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ::kill(child, SIGTERM);
  };
  killed.drive = [&](pid_t child, int& fd) {
    bytesFeeder(stream)(fd);
    waitUntilRead(fd);
    ::kill(child, SIGKILL);
  };
  const std::pair<const char*, const RunOptions*> cases[] = {
      {"an unreadable input", &unreadable}, {"two signals", &twoSignals}, {"SIGKILL", &killed}};
  for (const auto& [label, options] : cases) {
    // It is held in its finish for the second signal.
    if (options == &twoSignals && (!finish.unavailable().empty() || !kHeldRunsTakeSignals)) continue;
    TempDir dir;
    const std::string folder = options == &twoSignals ? finish.path() : dir.path();
    ASSERT_EQ(encodeStream(dir.path("older.mov"), 16, 8, stream).out, "ok 3\n");
    const std::string older = readFile(dir.path("older.mov"));
    fs::remove(dir.path("older.mov"));
    writeFile(folder + "/m.mov", older);
    const Outcome o = encodeStream(folder + "/m.mov", 16, 8, "", *options);
    EXPECT_NE(o.status, 0) << label;
    EXPECT_EQ(o.out, "") << label;
    EXPECT_TRUE(readFile(folder + "/m.mov") == older) << label;
    // Only a kill that nothing can catch leaves the hidden file beside it.
    if (options != &killed) {
      EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"m.mov"}) << label;
    }
  }
}

// ffmpeg reads the movie while tabrisk writes its successor at the same path.
TEST(OutputPath, AMovieReencodedInPlaceIsReadWhole) {
  const std::string stream = testStream(64, 48, 10);
  TempDir dir;
  const std::string path = dir.path("shot.mov");
  ASSERT_EQ(encodeStream(path, 64, 48, stream).out, "ok 10\n");
  const Outcome o = runProgram(
      {"/bin/sh", "-c",
       "ffmpeg -v error -nostdin -i \"$1\" -f rawvideo -pix_fmt rgba - | \"$0\" \"$1\" 64 48 30",
       tabriskBinary(), path});
  EXPECT_EQ(o.out, "ok 10\n") << o.err;
  const ReadMovie r = readMovie(path);
  ASSERT_EQ(r.frames.size(), 10u);
  for (std::size_t n = 0; n < r.frames.size(); ++n) {
    EXPECT_EQ(compare(r.frames[n], stream.substr(n * 64 * 48 * 4, 64 * 48 * 4)).alphaMismatches, 0u) << n;
  }
  EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"shot.mov"});
}

TEST(OutputPath, AReplacedMovieKeepsItsPermissions) {
  const std::string stream = testStream(16, 8, 2);
  for (const mode_t mode : {0600, 0640, 0444}) {
    TempDir dir;
    writeFile(dir.path("m.mov"), "an old movie");
    ::chmod(dir.path("m.mov").c_str(), mode);
    RunOptions options;
    options.inChild = [] { ::umask(022); };
    std::vector<mode_t> whileRunning;
    options.drive = [&](pid_t, int& fd) {
      bytesFeeder(stream)(fd);
      waitUntilRead(fd);
      for (const auto& name : folderEntries(dir.path())) {
        if (name == "m.mov") continue;  // the older movie, until the rename
        struct stat st {};
        ::stat(dir.path(name).c_str(), &st);
        whileRunning.push_back(st.st_mode & 07777);
      }
      ::close(std::exchange(fd, -1));
    };
    ASSERT_EQ(encodeStream(dir.path("m.mov"), 16, 8, "", options).out, "ok 2\n");
    struct stat st {};
    ASSERT_EQ(::stat(dir.path("m.mov").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(whileRunning, (std::vector<mode_t>{mode, mode}));  // the file and its checksums
  }
}

// People of a test's own, by their ids: the owner who runs the tool, a
// member of the film group, a named user of ACLs, and anyone else.
struct Person {
  const char* name;
  uid_t uid;
  std::vector<gid_t> groups;  // the first is the primary one
};
constexpr gid_t kFilmGroup = kOtherUser + 9;
const Person kAlice{"alice", kOtherUser, {kOtherUser, kFilmGroup}};
const Person kAliceOutsideFilm{"alice", kOtherUser, {kOtherUser}};
const Person kCarolOfFilm{"carol", kOtherUser + 2, {kOtherUser + 2, kFilmGroup}};
const Person kBob{"bob", kOtherUser + 1, {kOtherUser + 1}};
const Person kDave{"dave", kOtherUser + 3, {kOtherUser + 3}};

void become(const Person& who) {
  if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.groups[0]) != 0 ||
      ::setuid(who.uid) != 0) {
    ::_exit(126);
  }
}

// Those of `people` who can open `path` for reading, as the kernel decides.
std::string readersOf(const std::string& path, const std::vector<Person>& people) {
  std::string readers;
  for (const Person& who : people) {
    const Outcome o = runInChild([&] {
      become(who);
      ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    });
    if (o.status == 0) readers += std::string(readers.empty() ? "" : " ") + who.name;
  }
  return readers;
}

std::string aclOf(const std::string& path) {
  return runProgram({"/usr/bin/getfacl", "--omit-header", "--numeric", "--absolute-names", path}).out;
}

// A movie that replaces a file takes its group, where its owner may give
// it, and its access ACL, before it is widened to its mode; what cannot be
// kept is left out, and who would fall into a wider class is held to what
// the narrower gave. So nobody reads the new movie who could not read what
// the path gave before: a link's target's permissions count, as the path
// gave what it leads to, and a target its owner may not examine gives the
// owner alone. A new movie in a folder with a default ACL gets that ACL, as
// every new file there does, but one that replaces a file without an ACL
// gets none.
TEST(OutputPath, NobodyReadsTheNewMovieWhoCouldNotReadWhatThePathGave) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users and groups need root";
  if (runProgram({"/usr/bin/setfacl", "--version"}).status != 0) GTEST_SKIP() << "setfacl is not installed";
  const std::vector<Person> people = {kAlice, kCarolOfFilm, kBob, kDave};
  struct Case {
    const char* label;
    Person runner;
    const char* older;  // setfacl's text for the older file, or its mode in octal
    bool link;          // the path is a link to the older file
    bool targetHidden;  // in a folder that its owner may not enter
    const char* folderDefault;  // the folder's default ACL, if any
    bool aclRefused;            // the file system cannot hold an ACL
    const char* readersAfter;
    const char* aclAfter;  // getfacl's text of the new movie
    gid_t groupAfter;
  };
  const char* const plain640 = "user::rw-\ngroup::r--\nother::---\n\n";
  const char* const private600 = "user::rw-\ngroup::---\nother::---\n\n";
  const char* const bobOnly = "u::rw-,g::---,u:54322:r--,m::r--,o::---";
  const char* const allButBob = "u::rw-,g::r--,u:54322:---,m::r--,o::r--";
  const Case cases[] = {
      {"the film group's movie, its owner in film", kAlice, "640", false, false, nullptr, false, "alice carol",
       plain640, kFilmGroup},
      {"the film group's movie, its owner not in film", kAliceOutsideFilm, "640", false, false, nullptr, false,
       "alice", private600, kOtherUser},
      {"a movie others may read and the film group not, its owner not in film", kAliceOutsideFilm, "604", false,
       false, nullptr, false, "alice", private600, kOtherUser},
      {"a movie for bob alone", kAlice, bobOnly, false, false, nullptr, false, "alice bob",
       "user::rw-\nuser:54322:r--\ngroup::---\nmask::r--\nother::---\n\n", kFilmGroup},
      {"a movie for bob alone where no ACL is kept", kAlice, bobOnly, false, false, nullptr, true, "alice",
       private600, kFilmGroup},
      {"a movie for all but bob where no ACL is kept", kAlice, allButBob, false, false, nullptr, true, "alice",
       private600, kFilmGroup},
      {"a movie for the film group in a folder whose default names dave", kAlice, "640", false, false,
       "d:u::rwx,d:g::r-x,d:u:54324:r--,d:m::r-x,d:o::---", false, "alice carol", plain640, kFilmGroup},
      {"a link to a private movie", kAlice, "600", true, false, nullptr, false, "alice", private600, kFilmGroup},
      {"a link to a movie in a folder its owner may not enter", kAlice, "644", true, true, nullptr, false, "alice",
       private600, kOtherUser},
  };
  const std::string stream = testStream(16, 8, 2);
  for (const Case& c : cases) {
    // A file system without ACLs is one that refuses the call: a filter
    // makes it refuse, or where none can be put (as under an emulator), the
    // test's own file system, which reads the ACLs its disk holds and takes
    // none. The folder is made on that disk, where they are.
    std::unique_ptr<PowerCutFolder> withoutAcls;
    if (c.aclRefused && !systemCallsCanBeFiltered()) {
      withoutAcls = std::make_unique<PowerCutFolder>(PowerCut{.aclsReadOnly = true});
      if (!withoutAcls->failure().empty()) {
        std::cout << "skipped \"" << c.label << "\": " << whySystemCallsCannotBeFiltered() << ", and "
                  << withoutAcls->failure() << "\n";
        continue;
      }
    }
    TempDir dir;
    const std::string tool = reachableCopyOfTabrisk(dir.path());
    const std::string folder = withoutAcls ? withoutAcls->disk("f") : dir.path("f");
    const std::string path = (withoutAcls ? withoutAcls->path("f") : folder) + "/m.mov";
    const std::string older = folder + (c.link ? "/takes/m.mov" : "/m.mov");
    fs::create_directories(fs::path(older).parent_path());
    ASSERT_EQ(::chown(folder.c_str(), c.runner.uid, c.runner.groups[0]), 0);
    ::chmod(folder.c_str(), 0755);
    writeFile(older, "an older movie");
    ASSERT_EQ(::chown(older.c_str(), c.runner.uid, kFilmGroup), 0);
    if (std::string(c.older).find(':') == std::string::npos) {
      ::chmod(older.c_str(), static_cast<mode_t>(std::stoi(c.older, nullptr, 8)));
    } else {
      ASSERT_EQ(runProgram({"/usr/bin/setfacl", "--set", c.older, older}).status, 0) << c.label;
    }
    if (c.link) fs::create_symlink(older, folder + "/m.mov");
    if (c.targetHidden) ::chmod(fs::path(older).parent_path().c_str(), 0700);
    if (c.folderDefault) {
      ASSERT_EQ(runProgram({"/usr/bin/setfacl", "-m", c.folderDefault, folder}).status, 0);
    }
    // Where the ACL counts: the test's file system reads modes alone.
    const std::string readersBefore = readersOf(folder + "/m.mov", people);

    RunOptions options;
    options.feed = bytesFeeder(stream);
    options.inChild = [&] {
      ::umask(022);
      if (c.aclRefused && !withoutAcls && !failSystemCall(SYS_fsetxattr, EOPNOTSUPP)) ::_exit(125);
      become(c.runner);
    };
    const Outcome o = runProgram({tool, path, "16", "8", "24"}, options);
    ASSERT_EQ(o.out, "ok 2\n") << c.label << ": " << o.err;
    const std::string readersAfter = readersOf(path, people);
    EXPECT_EQ(readersAfter, c.readersAfter) << c.label << " (before: " << readersBefore << ")";
    for (const Person& who : people) {
      if (who.uid == c.runner.uid) continue;  // who writes the movie
      const bool after = (" " + readersAfter + " ").find(std::string(" ") + who.name + " ") != std::string::npos;
      const bool before = (" " + readersBefore + " ").find(std::string(" ") + who.name + " ") != std::string::npos;
      EXPECT_TRUE(before || !after) << c.label << ": " << who.name << " reads the new movie, not the older";
    }
    EXPECT_EQ(aclOf(path), c.aclAfter) << c.label;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.label;
    EXPECT_EQ(st.st_gid, c.groupAfter) << c.label;
  }
}

// Another user who opens the hidden file the moment it is made never gets a
// private movie: it is made with its owner's bits alone and only then
// widened to the replaced file's. The run is held in each widening, right
// after the file was made, by a file system of the test's own that checks
// permissions as the kernel does, while the other user tries.
TEST(OutputPath, APrivateMovieIsNeverOpenToAnotherUserNotEvenAsItIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user needs root";
  PowerCutFolder folder(PowerCut{.held = PowerCut::Held::EveryChmod});
  if (!folder.failure().empty()) GTEST_SKIP() << folder.failure();
  // On its disk, as its chmod would be held.
  writeFile(folder.disk("m.mov"), "a private movie");
  ::chmod(folder.disk("m.mov").c_str(), 0640);
  // Of each file widened, as it is: its name, its mode, whether the other
  // user opened it (0).
  struct Widening {
    std::string file;
    mode_t madeWith;
    int otherUsersOpen;
  };
  std::vector<Widening> widened;
  HeldCallAnswers widening(folder, [&](const std::string& path) {
    struct stat st {};
    widened.push_back({fs::path(path).filename().string(), ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0,
                       runInChild([&] {
                         if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(126);
                         ::_exit(::open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
                       }).status});
  });
  RunOptions options;
  options.inChild = [] { ::umask(022); };
  const Outcome o = encodeStream(folder.path("m.mov"), 16, 8, testStream(16, 8, 2), options);
  widening.finish();
  // Its checksums first, made before the file itself.
  ASSERT_EQ(widened.size(), 2u) << "the run did not widen its files' permissions";
  EXPECT_EQ(widened[0].file, widened[1].file + ".sums");
  EXPECT_EQ(widened[1].file.rfind(".m.mov.tabrisk-", 0), 0u) << widened[1].file;
  for (const Widening& w : widened) {
    EXPECT_EQ(w.madeWith, 0600u) << w.file;
    EXPECT_EQ(w.otherUsersOpen, 1) << w.file << ": 0: the other user opened an unfinished private file";
  }
  EXPECT_EQ(o.out, "ok 2\n") << o.err;
  struct stat st {};
  ASSERT_EQ(::stat(folder.path("m.mov").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The folder is flushed before the rename and after it. One that cannot be
// flushed before fails the run with the older movie at the path; one that
// fails only once the movie is there is said in a line of its own, which
// says so; a file system that cannot flush a folder at all (EINVAL, ENOSYS)
// is no failure.
TEST(OutputPath, AFolderThatCannotBeFlushedIsSaidAsWhatStandsAtThePath) {
  // A filter answers the run's folder flushes; where none can be put (as
  // under an emulator), a file system of the test's own does, as root.
  if (const std::string why = whyNoCallCanBeMadeToFailOrWait(); !why.empty()) GTEST_SKIP() << why;
  const bool filtered = systemCallsCanBeFiltered();
  struct Case {
    const char* name;
    int before, after;  // what the folder's flushes answer
    std::string out;
    std::string_view prefix;  // of the line on standard error: none where there is none
    bool newMovie;
  };
  const Case cases[] = {
      {"failing throughout", EIO, EIO, "", messages::kNotFinished, false},
      {"failing once the movie is at its path", 0, EIO, "", messages::kFolderNotFlushed, true},
      {"not flushable (EINVAL)", EINVAL, EINVAL, "ok 2\n", "", true},
      {"not flushable (ENOSYS)", ENOSYS, ENOSYS, "ok 2\n", "", true},
  };
  const std::string stream = testStream(16, 8, 2);
  for (const Case& c : cases) {
    if (!filtered && c.before == ENOSYS) {
      std::cout << "skipped \"" << c.name << "\": " << whySystemCallsCannotBeFiltered()
                << ", and through FUSE the kernel takes ENOSYS for a flush\n";
      continue;
    }
    TempDir dir;
    std::unique_ptr<PowerCutFolder> answering;
    if (!filtered) {
      answering = std::make_unique<PowerCutFolder>(PowerCut{.folderFlushes = {c.before, c.after}});
      if (!answering->failure().empty()) GTEST_SKIP() << answering->failure();
    }
    const std::string folder = answering ? answering->path() : dir.path(), movie = folder + "/m.mov";
    const std::string failedFlush = "Optional(MediaError(code: 5, failed: flushing the output folder, path: " + movie +
                                    ", reason: Input/output error))";
    writeFile(movie, "an old movie");
    long folderFlushes = 0;
    std::optional<SupervisedSystemCall> flushes;
    RunOptions options;
    if (filtered) {
      flushes.emplace(SYS_fsync, [&](pid_t caller, const std::uint64_t(&arguments)[6]) {
        if (!S_ISDIR(modeOfDescriptor(caller, arguments[0]))) return 0;
        return folderFlushes++ == 0 ? c.before : c.after;
      });
      options.inChild = [&] {
        if (!flushes->superviseInChild()) ::_exit(125);
      };
    }
    const Outcome o = encodeStream(movie, 16, 8, stream, options);
    if (flushes) flushes->waitUntilTheChildHasEnded();
    EXPECT_EQ(o.out, c.out) << c.name;
    EXPECT_EQ(o.err, c.prefix.empty() ? "" : messageLine(c.prefix, failedFlush)) << c.name;
    EXPECT_EQ(o.status, c.out.empty() ? 1 : 0) << c.name;
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"m.mov"}) << c.name;
    if (c.newMovie) {
      EXPECT_EQ(readMovie(movie).frames.size(), 2u) << c.name;
    } else {
      EXPECT_EQ(readFile(movie), "an old movie") << c.name;
    }
    if (answering) folderFlushes = answering->unmount().folderFlushes;
    EXPECT_EQ(folderFlushes, c.before == 0 || c.before == EINVAL || c.before == ENOSYS ? 2 : 1) << c.name;
  }
}

// Where the file system keeps no modes (FAT, whose FUSE driver refuses to
// set one; others refuse with EOPNOTSUPP or EPERM), a movie is written
// without one, as cp -p writes a file: the replaced file's owner bits alone,
// never more.
TEST(OutputPath, WhereTheFileSystemKeepsNoModesAMovieIsWrittenWithout) {
  const std::string stream = testStream(16, 8, 2);
  const int refusals[] = {ENOSYS, EOPNOTSUPP, EPERM};
  if (!systemCallsCanBeFiltered()) {
    std::cout << "skipped the calls that refuse a mode: " << whySystemCallsCannotBeFiltered() << "\n";
  }
  for (const int refusal : systemCallsCanBeFiltered() ? std::span<const int>(refusals) : std::span<const int>()) {
    TempDir dir;
    writeFile(dir.path("m.mov"), "an old movie");
    ::chmod(dir.path("m.mov").c_str(), 0640);
    RunOptions options;
    options.inChild = [refusal] {
      ::umask(022);
      if (!failSystemCall(SYS_fchmod, refusal)) ::_exit(125);
    };
    const Outcome o = encodeStream(dir.path("m.mov"), 16, 8, stream, options);
    EXPECT_EQ(o.out, "ok 2\n") << refusal << ": " << o.err;
    struct stat st {};
    ASSERT_EQ(::stat(dir.path("m.mov").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << refusal;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "mounting FAT through FUSE needs root";
  FatFolder fat;
  if (!fat.failure().empty()) GTEST_SKIP() << fat.failure();
  // Not the smallest movie: fusefat refuses some writes after a seek back in
  // a file of less than a few clusters (EPERM), which fails the run, as it
  // should, but is not what this test is about.
  const std::string larger = testStream(64, 64, 3);
  for (int run = 0; run < 2; ++run) {  // the second replaces the first
    const Outcome o = encodeStream(fat.path("m.mov"), 64, 64, larger);
    EXPECT_EQ(o.out, "ok 3\n") << run << ": " << o.err;
    EXPECT_EQ(readMovie(fat.path("m.mov")).frames.size(), 3u) << run;
  }
  EXPECT_EQ(folderEntries(fat.path()), std::vector<std::string>{"m.mov"});
}

// The movie would go with the folder; the path must not stay empty after "ok".
TEST(OutputPath, AFolderMovedDuringTheRunIsAFailureAndLeavesNothing) {
  TempDir dir;
  fs::create_directory(dir.path("f"));
  RunOptions options;
  options.drive = [&](pid_t, int& fd) {
    bytesFeeder(testStream(16, 8, 3))(fd);
    waitUntilRead(fd);
    fs::rename(dir.path("f"), dir.path("moved"));
    fs::create_directory(dir.path("f"));
    ::close(std::exchange(fd, -1));
  };
  const Outcome o = encodeStream(dir.path("f/x.mov"), 16, 8, "", options);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind(std::string(messages::kNotFinished) + "Optional(", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("moved"), std::string::npos) << o.err;
  EXPECT_TRUE(isOneLine(o.err));
  EXPECT_TRUE(folderEntries(dir.path("f")).empty());
  EXPECT_TRUE(folderEntries(dir.path("moved")).empty());
}

// The movie cannot take its place, nor its hidden file be removed: the line
// says so and names the file, which the user must remove, escaped so that
// the line stays one line of UTF-8 whatever its name holds. Root may write
// anywhere, so as root the run is another user's, in that user's folder.
TEST(OutputPath, AFolderMadeReadOnlyDuringTheRunNamesTheFileItLeaves) {
  TempDir dir;
  const std::string folder = dir.path("f\nof \xff"), name = "m\x1b.mov";
  fs::create_directory(folder);
  RunOptions options;
  std::string tool = tabriskBinary();
  if (::geteuid() == 0) {
    tool = reachableCopyOfTabrisk(dir.path());
    ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    options.inChild = [] {
      if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(126);
    };
  }
  options.drive = [&](pid_t, int& fd) {
    bytesFeeder(testStream(16, 8, 3))(fd);
    waitUntilRead(fd);
    ::chmod(folder.c_str(), 0555);
    ::close(std::exchange(fd, -1));
  };
  const Outcome o = runProgram({tool, folder + "/" + name, "16", "8", "24"}, options);
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(isOneLine(o.err)) << o.err;
  // The run's file and its checksums.
  const std::vector<std::string> left = folderEntries(folder);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].rfind(".m\x1b.mov.tabrisk-", 0), 0u) << left[0];
  EXPECT_EQ(left[1], left[0] + ".sums");
  const std::string hidden = dir.path("f\\x0aof \\xff") + "/.m\\x1b.mov" + left[0].substr(7);
  EXPECT_EQ(o.err, std::string(messages::kNotFinished) +
                       "Optional(MediaError(code: 13, failed: putting the movie at its path, path: " +
                       dir.path("f\\x0aof \\xff") + "/m\\x1b.mov, reason: Permission denied; "
                       "the unfinished file " + hidden + " and its checksums " + hidden +
                       ".sums are left, as they could not be removed: Permission denied))\n");
}

// A name the folder cannot hold, and an entry of another user in a sticky
// folder that the run cannot replace: one line before any frame is read.
TEST(OutputPath, WhatTheEndCouldNotDoFailsAtTheStart) {
  TempDir dir;
  const std::string stream = testStream(16, 8, 2);
  const Outcome tooLong = encodeStream(dir.path(std::string(300, 'm')), 16, 8, stream);
  EXPECT_EQ(tooLong.status, 1);
  EXPECT_EQ(tooLong.err.rfind(std::string(messages::kWritingNotStarted) + "Optional(", 0), 0u) << tooLong.err;
  EXPECT_NE(tooLong.err.find("File name too long"), std::string::npos) << tooLong.err;
  EXPECT_TRUE(isOneLine(tooLong.err));
  EXPECT_TRUE(folderEntries(dir.path()).empty());

  if (::geteuid() != 0) GTEST_SKIP() << "files of two other users need root";
  const std::string tool = reachableCopyOfTabrisk(dir.path());
  const std::string shared = dir.path("shared");
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const std::string path = shared + "/m.mov";
  writeFile(path, "someone else's movie");
  ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
  RunOptions asThirdUser;
  asThirdUser.feed = bytesFeeder(stream);
  asThirdUser.inChild = [] {
    if (::setgid(kOtherUser + 1) != 0 || ::setuid(kOtherUser + 1) != 0) ::_exit(126);
  };
  const Outcome o = runProgram({tool, path, "16", "8", "30"}, asThirdUser);
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.err.rfind(std::string(messages::kWritingNotStarted) + "Optional(", 0), 0u) << o.err;
  EXPECT_NE(o.err.find("another user"), std::string::npos) << o.err;
  EXPECT_TRUE(isOneLine(o.err));
  EXPECT_EQ(readFile(path), "someone else's movie");
  EXPECT_EQ(folderEntries(shared), std::vector<std::string>{"m.mov"});
}

// chattr's attributes: the hidden file could be made in an append-only
// folder, and every frame encoded, but it could then neither take the path
// nor be removed; an immutable or append-only file cannot be replaced.
// Each is refused before any file is made, the older file kept.
TEST(OutputPath, WhatKeepsItsEntriesIsRefusedAtTheStart) {
  const std::string stream = testStream(16, 8, 2);
  struct Case {
    const char* attribute;
    bool onFolder;
    const char* reason;
  };
  const Case cases[] = {{"+a", true, "the output folder is append-only"},
                        {"+i", true, "the output folder is immutable"},
                        {"+a", false, "what stands at the path is append-only"},
                        {"+i", false, "what stands at the path is immutable"}};
  for (const Case& c : cases) {
    TempDir dir;
    const std::string folder = dir.path("f"), path = folder + "/m.mov";
    fs::create_directory(folder);
    writeFile(path, "an old movie");
    const std::string target = c.onFolder ? folder : path;
    if (runProgram({"/usr/bin/chattr", c.attribute, target}).status != 0) {
      GTEST_SKIP() << "chattr " << c.attribute << " is refused here (it needs root and a file system that keeps it)";
    }
    const Outcome o = encodeStream(path, 16, 8, stream);
    const std::vector<std::string> left = folderEntries(folder);
    runProgram({"/usr/bin/chattr", c.attribute[0] == '+' ? std::string("-") + (c.attribute + 1) : c.attribute, target});
    EXPECT_EQ(o.status, 1) << c.reason;
    EXPECT_EQ(o.out, "") << c.reason;
    EXPECT_EQ(o.err, std::string(messages::kWritingNotStarted) +
                         "Optional(MediaError(code: 1, failed: opening the output file, path: " + path +
                         ", reason: Operation not permitted (" + c.reason +
                         ", so the movie could neither take its path nor be removed)))\n");
    EXPECT_EQ(left, std::vector<std::string>{"m.mov"}) << c.reason;
    EXPECT_EQ(readFile(path), "an old movie") << c.reason;
  }
}

// /dev/stdout and its kind lead to whatever the tool's standard output is
// open on: a movie put there would replace the link, as root the system's
// own. Through a link of the test's own, and through /dev/stdout itself in a
// mount namespace with a /dev of the test's own.
TEST(OutputPath, AStandardDescriptorIsNoPlaceForTheMovie) {
  const auto refused = [](const std::string& path) {
    return std::string(messages::kWritingNotStarted) + "Optional(MediaError(code: 22, failed: opening the output file, "
                                                       "path: " +
           path + ", reason: the output location is the tool's own standard input, output or error))\n";
  };
  TempDir dir;
  writeFile(dir.path("frames"), testStream(16, 8, 2));
  fs::create_symlink("/proc/self/fd/1", dir.path("to-stdout"));
  const std::string listing = "\"$0\" \"$1\" 16 8 24 <\"$2\"/frames >\"$2\"/out 2>\"$2\"/err; echo $?; readlink \"$1\"";
  const Outcome viaLink = runProgram({"/bin/sh", "-c", listing, tabriskBinary(), dir.path("to-stdout"), dir.path()});
  EXPECT_EQ(viaLink.out, "1\n/proc/self/fd/1\n");
  EXPECT_EQ(readFile(dir.path("err")), refused(dir.path("to-stdout")));
  EXPECT_EQ(readFile(dir.path("out")), "");

  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of the test's own needs root";
  // Its mounts must stay in it: where / cannot be made private (a chroot),
  // the test does not mount.
  constexpr int kNotPrivate = 99;
  const Outcome inNamespace = runProgram(
      {"/usr/bin/unshare", "--mount", "--propagation", "unchanged", "/bin/sh", "-c",
       "mount --make-rprivate / || exit " + std::to_string(kNotPrivate) +
           "\nmount -t tmpfs tmpfs /dev && ln -s /proc/self/fd/1 /dev/stdout && " + listing,
       tabriskBinary(), "/dev/stdout", dir.path()});
  if (inNamespace.status == kNotPrivate) GTEST_SKIP() << "this machine cannot give the test private mounts";
  EXPECT_EQ(inNamespace.out, "1\n/proc/self/fd/1\n") << inNamespace.err;
  EXPECT_EQ(readFile(dir.path("err")), refused("/dev/stdout"));
  EXPECT_EQ(readFile(dir.path("out")), "");
}

// Another user who may write to a shared sticky folder plants a link at the
// path, over and over, for the whole run of a root-owned tabrisk.
TEST(OutputPath, APlantedLinkIsReplacedNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  TempDir dir;
  const std::string shared = dir.path("shared"), victim = dir.path("victim");
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  ::chmod(dir.path().c_str(), 0755);
  writeFile(victim, "root's own file");
  const std::string path = shared + "/m.mov";
  const pid_t planter = ::fork();
  ASSERT_GE(planter, 0);
  if (planter == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(1);
    for (;;) {
      (void)!::symlink(victim.c_str(), path.c_str());  // it stands there already, or comes next time
      ::usleep(50);
    }
  }
  const std::string stream = testStream(32, 16, 30);
  const Outcome o = encodeStream(path, 32, 16, stream);
  ::kill(planter, SIGKILL);
  ::waitpid(planter, nullptr, 0);
  EXPECT_EQ(o.out, "ok 30\n") << o.err;
  EXPECT_EQ(readFile(victim), "root's own file");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_EQ(readMovie(path).frames.size(), 30u);
}

// Runs long enough to overlap, each fed in pieces as a renderer feeds it.
TEST(OutputPath, TwoRunsAtOnceEachLeaveAWholeMovie) {
  const std::string small = testStream(320, 180, 60), large = testStream(480, 270, 40);
  for (int round = 0; round < 3; ++round) {
    TempDir dir;
    const std::string path = dir.path("m.mov");
    Outcome a, b;
    RunOptions slowSmall, slowLarge;
    slowSmall.feed = trickleFeeder(small, 64 << 10, 1);
    slowLarge.feed = trickleFeeder(large, 64 << 10, 1);
    std::thread first([&] { a = runTabrisk({path, "320", "180", "30"}, slowSmall); });
    std::thread second([&] { b = runTabrisk({path, "480", "270", "30"}, slowLarge); });
    first.join();
    second.join();
    EXPECT_EQ(a.out, "ok 60\n") << a.err;
    EXPECT_EQ(b.out, "ok 40\n") << b.err;
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"m.mov"});
    const ReadMovie r = readMovie(path);
    ASSERT_EQ(r.failure, "");
    const bool isSmall = r.width == 320;
    ASSERT_EQ(r.frames.size(), isSmall ? 60u : 40u);
    const std::string& stream = isSmall ? small : large;
    const std::size_t frameBytes = stream.size() / r.frames.size();
    for (std::size_t n = 0; n < r.frames.size(); ++n) {
      ASSERT_EQ(compare(r.frames[n], stream.substr(n * frameBytes, frameBytes)).alphaMismatches, 0u);
    }
  }
}

}  // namespace
