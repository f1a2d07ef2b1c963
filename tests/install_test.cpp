// What reaches a machine other than the build's: the installed tool and its
// manual page, and the Debian package that carries both.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "binary_runs.h"
#include "build_settings.h"
#include "common/messages.h"
#include "salvage/lines.h"
#include "test_frames.h"

namespace {

namespace fs = std::filesystem;

const std::string kPage = TABRISK_SOURCE_DIR "/doc/tabrisk.1";
const std::string kSalvagePage = TABRISK_SOURCE_DIR "/doc/tabrisk-salvage.1";
// Below the prefix: the muxer's module, which the tool loads from there.
constexpr const char* kModule = TABRISK_MUXER_FOLDER "/tabrisk-muxer.so";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::string gunzipped(const std::string& path) { return runProgram({"/bin/gzip", "-dc", path}).out; }

// The installed tool runs on its own.
void expectAWorkingTool(const std::string& binary) {
  TempDir dir;
  RunOptions options;
  options.feed = bytesFeeder(testStream(8, 4, 2));
  const Outcome o = runProgram({binary, dir.path("m.mov"), "8", "4", "30"}, options);
  EXPECT_EQ(o.out, "ok 2\n") << binary << ": " << o.err;
}

// A line's fixed words, without the separator or the newline, at the start
// of a line of the page as a reader sees it.
void expectOnThePage(const std::string& rendered, std::string_view line) {
  const std::string words(line.substr(0, line.find_last_not_of(": \n") + 1));
  EXPECT_NE(rendered.find("\n       " + words), std::string::npos) << words;
}

// The page is ASCII, its Turkish letters written as roff's escapes, so that
// no locale's reading of the file can garble them.
TEST(ManualPage, RendersWithoutWarningsAndNamesEveryLineTheToolPrints) {
  for (const std::string& each : {kPage, std::string(TABRISK_SOURCE_DIR "/doc/render-chunk.1"), kSalvagePage,
                                  std::string(TABRISK_SOURCE_DIR "/doc/tabrisk-farm.1")}) {
    const Outcome lint = runProgram({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z", each});
    EXPECT_EQ(lint.status, 0) << each;
    EXPECT_EQ(lint.err, "") << each;
    const Outcome mandoc = runProgram({"/usr/bin/mandoc", "-Tlint", each});
    EXPECT_EQ(mandoc.status, 0) << each;
    EXPECT_EQ(mandoc.out + mandoc.err, "") << each;
    const std::string text = readFile(each);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 128; }));
  }
  const std::string page = readFile(kPage);
  const std::string rendered = runProgram({"/usr/bin/groff", "-man", "-Tutf8", "-P-cbou", kPage}).out;
  EXPECT_EQ(page.find(".TH TABRISK 1 "), 0u);
  EXPECT_NE(page.substr(0, page.find('\n')).find("\"tabrisk " TABRISK_VERSION "\""), std::string::npos);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "DIAGNOSTICS",
                              "FILES", "EXAMPLES", "COPYRIGHT"}) {
    EXPECT_NE(page.find(std::string("\n.SH ") + section + "\n"), std::string::npos) << section;
  }
  for (const std::string_view line : messages::kAll) expectOnThePage(rendered, line);
  const std::string salvage = runProgram({"/usr/bin/groff", "-man", "-Tutf8", "-P-cbou", kSalvagePage}).out;
  for (const std::string_view line : salvage::lines::kAll) expectOnThePage(salvage, line);
  expectOnThePage(salvage, messages::kSuccess);
}

// Every file under `folder`, as paths below it.
std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The install writes its list of files into the build folder, where the
// user's own install left theirs: the test takes its own list away and puts
// back what stood there, so that the user's uninstall still works after
// the tests.
class UsersManifest {
 public:
  UsersManifest() : kept_(fs::exists(kPath)) {
    if (kept_) fs::copy_file(kPath, kSaved, fs::copy_options::overwrite_existing);
  }
  ~UsersManifest() {
    if (kept_) {
      fs::rename(kSaved, kPath);
    } else {
      fs::remove(kPath);
    }
  }
  // What the test's install listed, before the user's list is put back.
  std::string takeTests() const { return readFile(kPath); }

 private:
  static constexpr const char* kPath = TABRISK_BUILD_DIR "/install_manifest.txt";
  static constexpr const char* kSaved = TABRISK_BUILD_DIR "/install_manifest.txt.users";
  bool kept_;
};

// The tool, its page and its licence, and nothing that only a Debian
// package carries; the README's uninstall takes it all away again, below
// any prefix, and leaves the user's list of an earlier install as it was.
TEST(Install, PutsTheToolItsPageAndItsLicenceUnderThePrefixAndTakesThemAway) {
  TempDir prefix, lists;
  std::string users;
  const bool hadUsers = fs::exists(TABRISK_BUILD_DIR "/install_manifest.txt");
  if (hadUsers) users = readFile(TABRISK_BUILD_DIR "/install_manifest.txt");
  std::string ours;
  {
    const UsersManifest keep;
    const Outcome o = runProgram({CMAKE_COMMAND, "--install", TABRISK_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_EQ(o.status, 0) << o.err;
    ours = keep.takeTests();
  }
  EXPECT_EQ(fs::exists(TABRISK_BUILD_DIR "/install_manifest.txt"), hadUsers);
  if (hadUsers) {
    EXPECT_EQ(readFile(TABRISK_BUILD_DIR "/install_manifest.txt"), users);
  }
  EXPECT_EQ(filesBelow(prefix.path()),
            (std::vector<std::string>{"bin/render-chunk", "bin/tabrisk", "bin/tabrisk-farm", "bin/tabrisk-salvage",
                                      kModule, "share/doc/tabrisk/copyright", "share/man/man1/render-chunk.1.gz",
                                      "share/man/man1/tabrisk-farm.1.gz", "share/man/man1/tabrisk-salvage.1.gz",
                                      "share/man/man1/tabrisk.1.gz"}));
  struct stat st {};
  ASSERT_EQ(::stat(prefix.path("bin/tabrisk").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXOTH);
  EXPECT_EQ(gunzipped(prefix.path("share/man/man1/tabrisk.1.gz")), readFile(kPage));
  EXPECT_EQ(readFile(prefix.path("share/doc/tabrisk/copyright")), readFile(TABRISK_SOURCE_DIR "/packaging/copyright"));
  expectAWorkingTool(prefix.path("bin/tabrisk"));

  // The README's line, for a prefix of one's own (no sudo), on the test's list.
  const std::string readme = readFile(TABRISK_SOURCE_DIR "/README.md");
  const std::string manifest = "build/install_manifest.txt";
  const std::size_t at = readme.find("    sudo xargs -d '\\n' rm -f -- <" + manifest);
  ASSERT_NE(at, std::string::npos) << "the README's uninstall";
  std::string uninstall = readme.substr(at + 4, readme.find('\n', at) - at - 4);
  for (std::size_t s = uninstall.find("sudo "); s != std::string::npos; s = uninstall.find("sudo ")) uninstall.erase(s, 5);
  for (std::size_t m = uninstall.find(manifest); m != std::string::npos; m = uninstall.find(manifest)) {
    uninstall.replace(m, manifest.size(), lists.path("ours.txt"));
  }
  writeFile(lists.path("ours.txt"), ours);
  const Outcome removed = runProgram({"/bin/bash", "-c", uninstall});
  EXPECT_EQ(removed.status, 0) << uninstall << ": " << removed.err;
  EXPECT_TRUE(filesBelow(prefix.path()).empty());
  EXPECT_FALSE(fs::exists(prefix.path("share/doc/tabrisk")));
  EXPECT_FALSE(fs::exists(prefix.path(fs::path(kModule).parent_path())));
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
  for (const std::string& file : std::vector<std::string>{
           "./usr/bin/tabrisk\n", "./usr/" + std::string(kModule) + "\n", "./usr/share/man/man1/tabrisk.1.gz\n",
        "./usr/share/doc/tabrisk/copyright\n", "./usr/share/doc/tabrisk/changelog.Debian.gz\n",
        "./usr/share/lintian/overrides/tabrisk\n", "./usr/bin/render-chunk\n",
        "./usr/share/man/man1/render-chunk.1.gz\n", "./usr/bin/tabrisk-salvage\n",
        "./usr/share/man/man1/tabrisk-salvage.1.gz\n", "./usr/bin/tabrisk-farm\n",
        "./usr/share/man/man1/tabrisk-farm.1.gz\n"}) {
    EXPECT_NE(contents.find(file), std::string::npos) << file << contents;
  }
  const std::string depends = runProgram({"/usr/bin/dpkg-deb", "--field", deb, "Depends"}).out;
  for (const char* library : {"libavcodec", "libavformat", "libavutil", "libc6", "libstdc++6"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  }
  ASSERT_EQ(runProgram({"/usr/bin/dpkg-deb", "--extract", deb, out.path("root")}).status, 0);
  const std::string binary = out.path("root/usr/bin/tabrisk");
  // The package's architecture is its binary's, by the ELF header's machine.
  const std::string header = readFile(binary).substr(0, 20);
  ASSERT_EQ(header.size(), 20u);
  const int machine = static_cast<unsigned char>(header[18]) | static_cast<unsigned char>(header[19]) << 8;
  const std::map<int, std::string> architectures = {{0x3E, "amd64\n"}, {0xB7, "arm64\n"}};
  ASSERT_TRUE(architectures.count(machine)) << "a binary for ELF machine " << machine;
  EXPECT_EQ(runProgram({"/usr/bin/dpkg-deb", "--field", deb, "Architecture"}).out, architectures.at(machine));
  expectAWorkingTool(binary);
  EXPECT_EQ(runProgram({TABRISK_READELF, "-S", binary}).out.find(".comment"), std::string::npos);
  if (!fs::exists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed";
  // A sanitizer's build is not hardened: its runtime brings checks of its own.
  const Outcome lint = runProgram({"/usr/bin/lintian", "-I", "--pedantic", deb}, patient);
  EXPECT_EQ(lint.status, 0) << lint.err;
  if (kSanitized) GTEST_SKIP() << "a sanitizer's build is not hardened";
  EXPECT_EQ(lint.out, "") << lint.err;
  // Debian's hardening: bound at start, relocations read-only, a stack
  // protector, fortified functions.
  EXPECT_NE(runProgram({TABRISK_READELF, "-d", binary}).out.find("BIND_NOW"), std::string::npos);
  EXPECT_NE(runProgram({TABRISK_READELF, "-l", binary}).out.find("GNU_RELRO"), std::string::npos);
  const std::string symbols = runProgram({TABRISK_NM, "-D", binary}).out;
  EXPECT_NE(symbols.find("__stack_chk_fail@"), std::string::npos);
  bool fortified = false;
  std::istringstream lines(symbols);
  for (std::string line; std::getline(lines, line);) {
    fortified |= line.find("_chk@") != std::string::npos && line.find("__stack_chk_fail@") == std::string::npos;
  }
  EXPECT_TRUE(fortified) << symbols;
}

}  // namespace
