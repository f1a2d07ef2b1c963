// parseSignedDecimal against an independent reading of the same rule: an
// optional sign, then ASCII digits only, within the signed range.

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/decimal.h"

namespace {

std::optional<std::int64_t> reference(std::string_view text, int bits) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars reads the value with a leading minus, never a plus.
  std::string_view number = negative ? text : digits;
  std::int64_t v64 = 0;
  std::int32_t v32 = 0;
  const char* end = number.data() + number.size();
  if (bits == 32) {
    auto [ptr, ec] = std::from_chars(number.data(), end, v32);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return v32;
  }
  auto [ptr, ec] = std::from_chars(number.data(), end, v64);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const int bits : {32, 64}) {
    if (parseSignedDecimal(text, bits) != reference(text, bits)) std::abort();
  }
  return 0;
}
