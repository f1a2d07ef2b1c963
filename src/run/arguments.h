#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/run_state.h"

// An optional sign and ASCII digits, within the signed range of `bits`
// (32 or 64); anything else is refused. No locale is consulted.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text, int bits);

// Sets width, height and fps from args, or ends the run with the usage line.
void parseArguments(RunState& state);
