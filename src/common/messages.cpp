/*
 * Builds the lines that report how a run ended and writes them out, with the exit status that
 * belongs to each failure. Detail taken from an error goes through messageLine, which escapes it
 * with escapedForLine before joining it to a prefix. The functions that end the run write first
 * and call leave afterwards, and runAndLeave brings escaping exceptions to the same ending.
 */
#include "common/messages.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

#include "common/way_out.h"
#include "media/base/write_fully.h"

namespace {

void appendEscaped(std::string& to, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  to += "\\x";
  to += kHex[byte >> 4];
  to += kHex[byte & 0xf];
}

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t sequenceLength(std::string_view text) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers
  // without the cast.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (lead < 0x80) return 1;
  // 0xc0 and 0xc1 could only begin overlong forms of ASCII, so they keep length 0, as do stray
  // continuation bytes and leads above 0xf4.
  if (lead >= 0xc2 && lead <= 0xdf) length = 2;
  if (lead >= 0xe0 && lead <= 0xef) length = 3;
  if (lead >= 0xf0 && lead <= 0xf4) length = 4;
  if (lead == 0xe0) low = 0xa0;  // no overlong forms
  if (lead == 0xed) high = 0x9f;  // no surrogates
  if (lead == 0xf0) low = 0x90;
  if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
  // The size is tested before at(1), so a sequence cut off at the end of the text is refused
  // without reading past it.
  if (length == 0 || text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) return 0;
  }
  return length;
}

// C0, DEL and C1; and what splits a line for a reader of Unicode's lines
// (U+2028, U+2029) or reorders it on a terminal: the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
bool isControl(std::string_view sequence) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
  switch (sequence.size()) {
    case 1:
      return at(0) < 0x20 || at(0) == 0x7f;
    case 2:
      return (at(0) == 0xc2 && at(1) < 0xa0) || (at(0) == 0xd8 && at(1) == 0x9c);
    case 3:
      // U+2028 to U+202E are e2 80 a8 to e2 80 ae, so one range takes both the separators and the
      // bidirectional controls after them.
      return at(0) == 0xe2 && ((at(1) == 0x80 && (at(2) == 0x8e || at(2) == 0x8f || (at(2) >= 0xa8 && at(2) <= 0xae))) ||
                               (at(1) == 0x81 && at(2) >= 0xa6 && at(2) <= 0xa9));
    default:
      return false;
  }
}

// Nobody can be told when standard error itself fails.
void writeToStandardError(std::string_view bytes) { (void)media::writeFully(STDERR_FILENO, bytes.data(), bytes.size()); }

}  // namespace

void printUsage() { refuseCommandLine(messages::kUsage); }

void refuseCommandLine(std::string_view usage) {
  writeToStandardError(usage);
  leave(2);
}

void reportFailure(std::string_view message) {
  writeToStandardError(message);
  leave(1);
}

void runAndLeave(const std::function<int()>& body) {
  try {
    leave(body());
  } catch (const std::bad_alloc&) {
    // This handler must precede the one for std::exception, its base class. The message is already
    // a whole line, so no string is built when memory has run out.
    reportFailure(messages::kNoFrameBuffer);
  } catch (const std::exception& e) {
    reportFailure(messageLine(messages::kUnexpected, e.what()));
  } catch (...) {
    reportFailure(messageLine(messages::kUnexpected, "unknown"));
  }
}

void printSuccess(std::int64_t frames) {
  const std::string line = std::string(messages::kSuccess) + std::to_string(frames) + "\n";
  // A nonzero result is an errno value, which supplies the text of the cause.
  if (const int cause = media::writeFully(STDOUT_FILENO, line.data(), line.size())) {
    reportFailure(messageLine(messages::kResultNotWritten, std::generic_category().message(cause)));
  }
}

std::string writerErrorText(media::AssetWriter& writer) {
  const media::ErrorRef error = writer.error();
  if (!error) return "nil";
  return "Optional(" + error->debugDescription() + ")";
}

std::string messageLine(std::string_view prefix, std::string_view detail) {
  std::string line(prefix);
  line += escapedForLine(detail);
  line += '\n';
  return line;
}

std::string escapedForLine(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = sequenceLength(text);
    // An invalid byte is taken alone, so decoding resumes at the very next byte and each pass
    // shortens the text.
    const std::string_view sequence = text.substr(0, length == 0 ? 1 : length);
    if (length == 0 || isControl(sequence)) {
      for (const char byte : sequence) appendEscaped(escaped, static_cast<unsigned char>(byte));
    } else if (sequence == "\\") {
      // Without the doubling, a path that really contains \x41 would read back as A.
      escaped += "\\\\";
    } else {
      escaped += sequence;
    }
    text.remove_prefix(sequence.size());
  }
  return escaped;
}
