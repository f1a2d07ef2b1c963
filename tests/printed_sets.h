#pragma once

#include <ostream>

#include "media/prores/kernels/entries.h"

namespace media::prores {

// An instruction set printed by its name where a test names its parameter.
inline void PrintTo(const NamedInstructionSet& each, std::ostream* out) { *out << each.name; }

}  // namespace media::prores
