#pragma once

#include "media/prores/kernels/entries.h"

// Which versions of the kernels this machine runs.
namespace media::prores {

// Whether this machine runs the set; the portable one runs everywhere.
bool machineHas(InstructionSet set);

// The portable kernels, each entry taken instead from the most capable set
// among `allowed` that has one and that this machine runs.
Kernels kernelsFor(InstructionSetMask allowed = kEveryInstructionSet);

}  // namespace media::prores
