#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// An optional sign and ASCII digits, within the signed range of `bits`
// (32 or 64); anything else is refused. No locale is consulted.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text, int bits);
