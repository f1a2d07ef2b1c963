/*
 * Checks the messages byte by byte, the escaping of error text and the exit statuses. Functions
 * that end the process run through runInChild, and the tests then compare the status and both
 * output streams. The escaping is tested in both directions: unescaped reverses escapedForLine,
 * first on chosen cases and then on random bytes.
 */
#include "common/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "child_process.h"

namespace {

// Gives writerErrorText an error of the test's choosing, or none; the other overrides are there
// only because the interface demands them.
class ErrorHoldingWriter : public media::AssetWriter {
 public:
  explicit ErrorHoldingWriter(media::ErrorRef e) : error_(std::move(e)) {}
  void addInput(media::AssetWriterInput&) override {}
  bool startWriting() override { return false; }
  void startSessionAtSourceTime(media::MediaTime) override {}
  void finishWritingWithCompletionHandler(std::function<void()> h) override { h(); }
  media::AssetWriterStatus status() override { return media::AssetWriterStatus::Failed; }
  media::ErrorRef error() override { return error_; }

 private:
  media::ErrorRef error_;
};

TEST(WriterErrorText, IsNilOrTheDebugDescriptionInOptional) {
  ErrorHoldingWriter none(nullptr);
  EXPECT_EQ(writerErrorText(none), "nil");
  // The two descriptions differ to show which one is used. The newline stays raw in the result,
  // since escaping is left to messageLine.
  ErrorHoldingWriter some(std::make_shared<media::Error>(5, "short", "long (with \"quotes\")\nline"));
  EXPECT_EQ(writerErrorText(some), "Optional(long (with \"quotes\")\nline)");
}

// Every line, in the order of messages::kAll: a line added there and not here fails.
TEST(Messages, AreTheExactUtf8Bytes) {
  // Hex escapes make the expected bytes independent of how this source is encoded. A literal is
  // split where a hex digit follows an escape: in \xb1 followed by c, the c would otherwise be
  // read as part of the number.
  const std::vector<std::string_view> bytes = {
      "kullan\xc4\xb1m: tabrisk <\xc3\xa7\xc4\xb1kt\xc4\xb1.mov> <geni\xc5\x9flik> <y\xc3\xbckseklik> <fps>\n",
      "yaz\xc4\xb1""c\xc4\xb1 a\xc3\xa7\xc4\xb1lamad\xc4\xb1: ",
      "yazma ba\xc5\x9flamad\xc4\xb1: ",
      "kare arabelle\xc4\x9fi yok\n",
      "kare yaz\xc4\xb1lamad\xc4\xb1: ",
      "bitirilemedi: ",
      "ok ",
      "girdi okunamad\xc4\xb1: ",
      "kare sayac\xc4\xb1 doldu\n",
      "beklenmeyen hata: ",
      "sonu\xc3\xa7 yaz\xc4\xb1lamad\xc4\xb1: ",
      "film yerinde ama klas\xc3\xb6r\xc3\xbc diske yaz\xc4\xb1lamad\xc4\xb1: ",
  };
  // An ASSERT, because the loop below indexes both arrays with the same i.
  ASSERT_EQ(std::size(messages::kAll), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    EXPECT_EQ(messages::kAll[i], bytes[i]) << i;
    // A whole line, or a prefix that an error's text completes.
    const std::string_view line = messages::kAll[i];
    EXPECT_TRUE(line.ends_with("\n") || line.ends_with(" ")) << line;
  }
}

TEST(ReportFailure, WritesExactlyTheMessageAndEndsWithStatusOne) {
  const std::string message = messageLine(messages::kFrameNotWritten, "Optional(x)");
  // reportFailure does not return, so calling it directly would end the test program itself.
  const Outcome o = runInChild([&] { reportFailure(message); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kare yaz\xc4\xb1lamad\xc4\xb1: Optional(x)\n");
  EXPECT_EQ(o.out, "");
}

// What escapedForLine writes, read back.
std::string unescaped(std::string_view text) {
  std::string bytes;
  // Expects only text that escapedForLine wrote: a backslash is taken to have another backslash or
  // x and two digits after it.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
    } else if (text[++i] == '\\') {
      bytes += '\\';
    } else {
      // Here i stands on the x. For \x0a at index 0, i is 1, the digits 0a are read from index 2
      // as 10, and i becomes 3, which the loop's own step carries past the escape.
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
  }
  return bytes;
}

TEST(EscapedForLine, KeepsALineOneLineOfUtf8AndCanBeUndone) {
  // Besides ordinary text, the cases sit on the edges of the rules: U+10FFFF against the first
  // value past it, U+009F against U+00A0, and in the last row U+202F, U+2065 and U+061B, direct
  // neighbours of escaped characters that must stay as they are. The NUL case passes its length of
  // 8, as a view made from the bare literal would stop at the NUL.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"renders/shot 1.mov", "renders/shot 1.mov"},
      {"\xc3\xa7\xc4\xb1kt\xc4\xb1 \xe2\x82\xac \xf0\x9f\x8e\xac", "\xc3\xa7\xc4\xb1kt\xc4\xb1 \xe2\x82\xac \xf0\x9f\x8e\xac"},
      {"a\nb\rc\td\x1b[1m\x7f", "a\\x0ab\\x0dc\\x09d\\x1b[1m\\x7f"},
      {std::string_view("nul\0here", 8), "nul\\x00here"},
      {"back\\slash\\x41", "back\\\\slash\\\\x41"},
      {"\xff\xfe", "\\xff\\xfe"},
      {"\x80 alone", "\\x80 alone"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"last \xf4\x8f\xbf\xbf past \xf4\x90\x80\x80", "last \xf4\x8f\xbf\xbf past \\xf4\\x90\\x80\\x80"},
      {"C1 \xc2\x85 \xc2\x9f, no-break \xc2\xa0", "C1 \\xc2\\x85 \\xc2\\x9f, no-break \xc2\xa0"},
      {"lines \xe2\x80\xa8 paragraphs \xe2\x80\xa9", "lines \\xe2\\x80\\xa8 paragraphs \\xe2\\x80\\xa9"},
      {"\xe2\x80\xaevom.\xe2\x80\xac exe", "\\xe2\\x80\\xaevom.\\xe2\\x80\\xac exe"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xad", "\\xe2\\x80\\xaa\\xe2\\x80\\xab\\xe2\\x80\\xad"},
      {"\xe2\x81\xa6" "a\xe2\x81\xa7" "b\xe2\x81\xa8" "c\xe2\x81\xa9",
       "\\xe2\\x81\\xa6a\\xe2\\x81\\xa7b\\xe2\\x81\\xa8c\\xe2\\x81\\xa9"},
      {"marks \xe2\x80\x8e \xe2\x80\x8f \xd8\x9c", "marks \\xe2\\x80\\x8e \\xe2\\x80\\x8f \\xd8\\x9c"},
      {"kept: \xe2\x80\x94 \xe2\x80\xaf \xe2\x81\xa5 \xd8\x9b", "kept: \xe2\x80\x94 \xe2\x80\xaf \xe2\x81\xa5 \xd8\x9b"},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(escapedForLine(text), escaped) << text;
    EXPECT_EQ(unescaped(escapedForLine(text)), text) << text;
  }
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 11, so the empty string is tried too.
    std::string bytes(random() % 12, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string escaped = escapedForLine(bytes);
    ASSERT_EQ(unescaped(escaped), bytes);
    // Valid UTF-8 without a control character: only its backslashes would
    // be escaped again.
    const auto backslashes = static_cast<std::size_t>(std::count(escaped.begin(), escaped.end(), '\\'));
    // A newline, for example, is escaped to the four characters \x0a; escaping those again doubles
    // the one backslash and gives five, 4 + 1.
    ASSERT_EQ(escapedForLine(escaped).size(), escaped.size() + backslashes);
  }
}

TEST(MessageLine, EscapesTheErrorAndNotThePrefix) {
  // The newline inside the path is escaped, while the one that messageLine appends stays real and
  // ends the line.
  EXPECT_EQ(messageLine(messages::kNotFinished, "Optional(file /tmp/a\nb)"),
            "bitirilemedi: Optional(file /tmp/a\\x0ab)\n");
}

TEST(PrintUsage, WritesTheUsageLineAndEndsWithStatusTwo) {
  const Outcome o = runInChild([] { printUsage(); });
  EXPECT_EQ(o.status, 2);
  // Comparing with the constant is enough here, as its exact bytes are checked in
  // AreTheExactUtf8Bytes.
  EXPECT_EQ(o.err, messages::kUsage);
  EXPECT_EQ(o.out, "");
}

}  // namespace
