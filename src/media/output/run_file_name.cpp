/*
 * Builds the hidden name a movie is written under and reads such a name back. Both directions
 * share the mark, the rate unit and the alphabet, so they must change together. Parsing looks from
 * the last mark to the end and leaves the movie's own name unchecked.
 */
#include "media/output/run_file_name.h"

#include <limits.h>
#include <sys/random.h>

#include <charconv>
#include <cstdlib>

namespace media {

namespace {

constexpr std::size_t kLetters = 8;
constexpr std::string_view kMark = ".tabrisk-";
constexpr std::string_view kRateUnit = "fps-";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string randomLetters() {
  unsigned char random[kLetters] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    for (auto& r : random) r = static_cast<unsigned char>(std::rand());
  }
  std::string letters;
  // The size less the terminating NUL is 62, so byte 62 wraps round to 'A'.
  for (const unsigned char r : random) letters += kAlphabet[r % (sizeof kAlphabet - 1)];
  return letters;
}

bool isLetters(std::string_view text) {
  return text.size() == kLetters && text.find_first_not_of(kAlphabet) == std::string_view::npos;
}

}  // namespace

std::string runFileName(const std::string& name, std::int32_t rate) {
  std::string suffix(kMark);
  if (rate > 0) suffix += std::to_string(rate) + std::string(kRateUnit);
  suffix += randomLetters();
  std::string hidden = ".";
  // Counted in bytes: at rate 24 the suffix takes 23, leaving 255 - 1 - 23 - 5 = 226 for the name.
  hidden.append(name, 0, NAME_MAX - 1 - suffix.size() - kChecksumsSuffix.size());
  return hidden + suffix;
}

std::string checksumsNameOf(std::string_view runFileName) {
  return std::string(runFileName) + std::string(kChecksumsSuffix);
}

std::optional<RunFileNameParts> parseRunFileName(std::string_view fileName) {
  // The last mark, since the movie's name may contain one too.
  const std::size_t mark = fileName.rfind(kMark);
  if (fileName.size() < 2 || fileName[0] != '.' || mark == std::string_view::npos || mark == 0) return std::nullopt;
  std::string_view rest = fileName.substr(mark + kMark.size());
  RunFileNameParts parts;
  // The alphabet has no '-', so random letters never pass for the unit.
  const std::size_t unit = rest.find(kRateUnit);
  if (unit != std::string_view::npos) {
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + unit, parts.rate);
    // Digits must reach the unit: "24xfps-" and "024fps-" are refused.
    if (error != std::errc() || end != rest.data() + unit || parts.rate <= 0 || rest[0] == '0') return std::nullopt;
    rest.remove_prefix(unit + kRateUnit.size());
  }
  if (!isLetters(rest)) return std::nullopt;
  return parts;
}

}  // namespace media
