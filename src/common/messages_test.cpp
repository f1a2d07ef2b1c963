#include "common/messages.h"

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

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
  ErrorHoldingWriter some(std::make_shared<media::Error>(5, "short", "long (with \"quotes\")\nline"));
  EXPECT_EQ(writerErrorText(some), "Optional(long (with \"quotes\")\nline)");
}

// Every line, in the order of messages::kAll: a line added there and not here fails.
TEST(Messages, AreTheExactUtf8Bytes) {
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
  const Outcome o = runInChild([&] { reportFailure(message); });
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "kare yaz\xc4\xb1lamad\xc4\xb1: Optional(x)\n");
  EXPECT_EQ(o.out, "");
}

TEST(PrintUsage, WritesTheUsageLineAndEndsWithStatusTwo) {
  const Outcome o = runInChild([] { printUsage(); });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, messages::kUsage);
  EXPECT_EQ(o.out, "");
}

}  // namespace
