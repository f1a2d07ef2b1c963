/*
 * Build macros settle which processor family's kernels are compiled in, x86 before ARM, and the
 * machine's own abilities then decide at run time.
 */
#include "media/prores/kernels.h"

#include "media/prores/kernels/portable.h"
#if defined(TABRISK_X86_KERNELS)
#include "media/prores/x86/kernels_x86.h"
#elif defined(TABRISK_ARM_KERNELS)
#include "media/prores/arm/kernels_arm.h"
#endif

namespace media::prores {

bool machineHas(InstructionSet set) {
#if defined(TABRISK_X86_KERNELS)
  if (x86::machineHas(set)) return true;
#elif defined(TABRISK_ARM_KERNELS)
  if (arm::machineHas(set)) return true;
#endif
  // With neither macro defined, this alone answers: true for Portable, false for any other set.
  return set == InstructionSet::Portable;
}

Kernels kernelsFor(InstructionSetMask allowed) {
  // Filled before takeKernels runs, so an entry it leaves alone still points to a working
  // function.
  Kernels kernels{portable::convert, portable::transformAndQuantise, portable::putInBlockOrder,
                  portable::putAlphaRow};
#if defined(TABRISK_X86_KERNELS)
  x86::takeKernels(allowed, &kernels);
#elif defined(TABRISK_ARM_KERNELS)
  arm::takeKernels(allowed, &kernels);
#else
  (void)allowed;
#endif
  return kernels;
}

}  // namespace media::prores
