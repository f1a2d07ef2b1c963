/*
 * Answers whether an instruction set is NEON, and points the four kernel entries at their NEON
 * versions when the mask allows it, otherwise leaving them untouched.
 */
#include "media/prores/arm/kernels_arm.h"

namespace media::prores::arm {

bool machineHas(InstructionSet set) { return set == InstructionSet::Neon; }

void takeKernels(InstructionSetMask allowed, Kernels* kernels) {
  if (!allows(allowed, InstructionSet::Neon)) return;
  kernels->convert = neon::convert;
  kernels->transformAndQuantise = neon::transformAndQuantise;
  kernels->putInBlockOrder = neon::putInBlockOrder;
  kernels->putAlphaRow = neon::putAlphaRow;
}

}  // namespace media::prores::arm
