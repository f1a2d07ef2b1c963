/*
 * Checks refusalOfOutputPath against real entries in a temporary folder. The first test makes the
 * entries and links to them, then walks a table of names and the words each refusal must contain.
 * The second needs a changed standard output, so it asks the question in a child process and reads
 * the answer from the child's standard error.
 */
#include "media/output/output_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "child_process.h"

namespace media {
namespace {

namespace fs = std::filesystem;

// Every kind of entry, and links to each: what the rule says.
TEST(OutputPath, ReplacesFilesAndLinksToFilesAndRefusesEverythingElseAsItself) {
  TempDir dir;
  writeFile(dir.path("file"), "old");
  writeFile(dir.path("target"), "keep");
  fs::create_directories(dir.path("folder/inner"));
  writeFile(dir.path("folder/inner/f"), "keep");
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  const int s = socketAt(dir.path("sock"));
  ASSERT_GE(s, 0);
  // Nothing named "missing" is ever made, so "to-missing" dangles.
  for (const char* target : {"target", "folder", "fifo", "sock", "missing"}) {
    fs::create_symlink(dir.path(target), dir.path(std::string("to-") + target));
  }
  fs::create_symlink(dir.path("loop"), dir.path("loop"));
  // Following this link reaches the file open as descriptor 0, so the check for standard
  // descriptors answers before the one for /proc.
  fs::create_symlink("/proc/self/fd/0", dir.path("to-stdin"));
  // Its target is no standard descriptor, so the refusal has to come from the link's text, which
  // starts with "/proc/".
  fs::create_symlink("/proc/1/fd/987654", dir.path("to-proc"));

  struct Case {
    const char* name;
    const char* refusal;  // null: replaced
  };
  const Case cases[] = {
      {"file", nullptr},         {"to-target", nullptr},          {"to-missing", nullptr},
      {"loop", nullptr},         {"absent", nullptr},             {"folder", "Is a directory"},
      {"to-folder", "Is a directory"}, {"fifo", "a named pipe"},  {"to-fifo", "a named pipe"},
      {"sock", "a socket"},      {"to-sock", "a socket"},
      {"to-stdin", "the tool's own standard input, output or error"},
      {"to-proc", "a link into /proc"},
  };
  for (const Case& c : cases) {
    const ErrorRef refusal = refusalOfOutputPath(AT_FDCWD, dir.path(c.name).c_str());
    if (!c.refusal) {
      // The streamed message is evaluated only when the expectation fails, that is when refusal is
      // not null, so a pass never dereferences null.
      EXPECT_EQ(refusal, nullptr) << c.name << ": " << refusal->description();
    } else {
      ASSERT_NE(refusal, nullptr) << c.name;
      EXPECT_NE(refusal->description().find(c.refusal), std::string::npos) << refusal->description();
    }
  }
  ::close(s);
}

// A file that the tool writes to or reads from is no place for its movie.
TEST(OutputPath, RefusesTheFileOfAStandardDescriptor) {
  TempDir dir;
  writeFile(dir.path("output"), "");
  const Outcome o = runInChild([&] {
    // A plain regular file, which the table above shows accepted; only its being open as standard
    // output makes the difference.
    const int file = ::open(dir.path("output").c_str(), O_WRONLY);
    ::dup2(file, STDOUT_FILENO);
    const ErrorRef refusal = refusalOfOutputPath(AT_FDCWD, dir.path("output").c_str());
    std::fprintf(stderr, "%s", refusal ? refusal->description().c_str() : "accepted");
  });
  EXPECT_EQ(o.err, "opening the output file: the output location is the tool's own standard input, output or error");
}

}  // namespace
}  // namespace media
