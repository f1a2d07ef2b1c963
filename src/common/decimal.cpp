/*
 * Builds the value digit by digit in 64 bits and checks before each step that it fits.
 */
#include "common/decimal.h"

#include <limits>

std::optional<std::int64_t> parseSignedDecimal(std::string_view text, int bits) {
  const std::int64_t largest = bits == 32 ? std::numeric_limits<std::int32_t>::max()
                                          : std::numeric_limits<std::int64_t>::max();
  const std::int64_t smallest = -largest - 1;
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  if (text.front() == '+' || negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > largest / 10 || v < smallest / 10) return std::nullopt;
    v *= 10;
    const int d = c - '0';
    // With 32 bits, 2147483648 passes the check above at 214748364 and is refused here, as 8
    // exceeds the 7 left.
    if (negative ? v < smallest + d : v > largest - d) return std::nullopt;
    // Negatives count downwards, since the smallest value has no positive counterpart.
    v = negative ? v - d : v + d;
  }
  return v;
}
