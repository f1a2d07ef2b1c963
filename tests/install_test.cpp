// What reaches a machine other than the build's: the installed tool and its
// manual page, and the Debian package that carries both.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "binary_runs.h"
#include "common/messages.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

const std::string kPage = TABRISK_SOURCE_DIR "/doc/tabrisk.1";

std::string gunzipped(const std::string& path) { return runProgram({"/bin/gzip", "-dc", path}).out; }

// The installed tool runs on its own.
void expectAWorkingTool(const std::string& binary) {
  TempDir dir;
  RunOptions options;
  options.feed = bytesFeeder(testStream(8, 4, 2));
  const Outcome o = runProgram({binary, dir.path("m.mov"), "8", "4", "30"}, options);
  EXPECT_EQ(o.out, "ok 2\n") << binary << ": " << o.err;
}

TEST(ManualPage, RendersWithoutWarningsAndNamesEveryLineTheToolPrints) {
  const Outcome lint =
      runProgram({"/usr/bin/groff", "-K", "utf8", "-man", "-Tutf8", "-ww", "-z", kPage});
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.err, "");
  const std::string page = readFile(kPage);
  EXPECT_EQ(page.find(".TH TABRISK 1 "), 0u);
  EXPECT_NE(page.substr(0, page.find('\n')).find("\"tabrisk " TABRISK_VERSION "\""), std::string::npos);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "DIAGNOSTICS",
                              "FILES", "EXAMPLES", "COPYRIGHT"}) {
    EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
  }
  for (const std::string_view line : messages::kAll) {
    // Its fixed words, without the separator or the newline.
    const std::string words(line.substr(0, line.find_last_not_of(": \n") + 1));
    const bool listed = page.find(".B \"" + words) != std::string::npos ||
                        page.find(".BI \"" + words) != std::string::npos;
    EXPECT_TRUE(listed) << words;
  }
}

TEST(Install, PutsTheToolAndItsPageUnderThePrefix) {
  TempDir prefix;
  const Outcome o = runProgram({CMAKE_COMMAND, "--install", TABRISK_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(o.status, 0) << o.err;
  struct stat st {};
  ASSERT_EQ(::stat(prefix.path("bin/tabrisk").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXOTH);
  EXPECT_EQ(gunzipped(prefix.path("share/man/man1/tabrisk.1.gz")), readFile(kPage));
  EXPECT_EQ(readFile(prefix.path("share/doc/tabrisk/copyright")), readFile(TABRISK_SOURCE_DIR "/packaging/copyright"));
  expectAWorkingTool(prefix.path("bin/tabrisk"));
}

TEST(Package, CarriesTheToolItsPageAndItsLicenceDependsOnItsLibrariesAndPassesLintian) {
  TempDir out;
  RunOptions patient;
  patient.timeoutSeconds = 300;
  const Outcome made = runProgram(
      {CPACK_COMMAND, "--config", TABRISK_BUILD_DIR "/CPackConfig.cmake", "-G", "DEB", "-B", out.path()}, patient);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(out.path())) {
    if (entry.path().extension() == ".deb") deb = entry.path();
  }
  ASSERT_FALSE(deb.empty()) << made.out;
  const std::string contents = runProgram({"/usr/bin/dpkg-deb", "--contents", deb}).out;
  for (const char* file : {"./usr/bin/tabrisk\n", "./usr/share/man/man1/tabrisk.1.gz\n",
                           "./usr/share/doc/tabrisk/copyright\n", "./usr/share/doc/tabrisk/changelog.Debian.gz\n"}) {
    EXPECT_NE(contents.find(file), std::string::npos) << file << contents;
  }
  const std::string depends = runProgram({"/usr/bin/dpkg-deb", "--field", deb, "Depends"}).out;
  for (const char* library : {"libavcodec", "libavformat", "libavutil", "libc6", "libstdc++6"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  }
  ASSERT_EQ(runProgram({"/usr/bin/dpkg-deb", "--extract", deb, out.path("root")}).status, 0);
  expectAWorkingTool(out.path("root/usr/bin/tabrisk"));
  if (!fs::exists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed";
  const Outcome lint = runProgram({"/usr/bin/lintian", deb}, patient);
  EXPECT_EQ(lint.status, 0) << lint.err;
  EXPECT_EQ(lint.out, "") << lint.err;
}

}  // namespace
