#include "media/prores/kernels.h"

#include "media/prores/kernels_portable.h"
#if defined(TABRISK_X86_KERNELS)
#include "media/prores/kernels_x86.h"
#endif

namespace media::prores {

bool machineHas(InstructionSet set) {
  switch (set) {
    case InstructionSet::Portable:
      return true;
#if defined(TABRISK_X86_KERNELS)
    case InstructionSet::Sse2:
      return true;  // every x86-64 has it
    case InstructionSet::Avx2:
      return __builtin_cpu_supports("avx2");
#endif
    default:
      return false;
  }
}

Kernels kernelsFor(InstructionSetMask allowed) {
  const auto takes = [allowed](InstructionSet set) { return (allowed & only(set)) != 0 && machineHas(set); };
  Kernels kernels{portable::convert, portable::transformAndQuantise, portable::putInBlockOrder,
                  portable::putAlphaRow};
#if defined(TABRISK_X86_KERNELS)
  if (takes(InstructionSet::Sse2)) {
    kernels.convert = sse2::convert;
    kernels.transformAndQuantise = sse2::transformAndQuantise;
    kernels.putInBlockOrder = sse2::putInBlockOrder;
  }
  if (takes(InstructionSet::Avx2)) {
    kernels.convert = avx2::convert;
    kernels.transformAndQuantise = avx2::transformAndQuantise;
    kernels.putInBlockOrder = avx2::putInBlockOrder;
    kernels.putAlphaRow = avx2::putAlphaRow;
  }
#else
  (void)takes;
#endif
  return kernels;
}

}  // namespace media::prores
