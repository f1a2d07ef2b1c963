#include "media/prores/kernels.h"

#include "media/prores/kernels_portable.h"
#if defined(TABRISK_X86_KERNELS)
#include "media/prores/kernels_x86.h"
#endif

namespace media::prores {

InstructionSet bestInstructionSet() {
#if defined(TABRISK_X86_KERNELS)
  return __builtin_cpu_supports("avx2") ? InstructionSet::Avx2 : InstructionSet::Sse2;
#else
  return InstructionSet::Portable;
#endif
}

// A set this machine lacks gives the best it has.
const Kernels& kernelsFor(InstructionSet set) {
#if defined(TABRISK_X86_KERNELS)
  if (set == InstructionSet::Avx2 && bestInstructionSet() == InstructionSet::Avx2) return kAvx2Kernels;
  if (set != InstructionSet::Portable) return kSse2Kernels;
#else
  (void)set;
#endif
  return kPortableKernels;
}

}  // namespace media::prores
