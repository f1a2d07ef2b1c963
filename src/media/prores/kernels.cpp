#include "media/prores/kernels.h"

#include "media/prores/kernels_portable.h"

namespace media::prores {

InstructionSet bestInstructionSet() { return InstructionSet::Portable; }

const Kernels& kernelsFor(InstructionSet) { return kPortableKernels; }

}  // namespace media::prores
