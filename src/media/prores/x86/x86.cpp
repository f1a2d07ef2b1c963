/*
 * Chooses, at run time, the fastest kernels that the caller allows and the processor can run, by
 * writing function pointers into the caller's table. Entries that no accepted instruction set
 * provides keep the value they came with.
 */
#include "media/prores/x86/kernels_x86.h"

namespace media::prores::x86 {

bool machineHas(InstructionSet set) {
  switch (set) {
    case InstructionSet::Sse2:
      return true;  // every x86-64 has it
    case InstructionSet::Avx2:
      return __builtin_cpu_supports("avx2");
    default:
      return false;
  }
}

void takeKernels(InstructionSetMask allowed, Kernels* kernels) {
  const auto takes = [allowed](InstructionSet set) { return allows(allowed, set) && machineHas(set); };
  if (takes(InstructionSet::Sse2)) {
    kernels->convert = sse2::convert;
    kernels->transformAndQuantise = sse2::transformAndQuantise;
    kernels->putInBlockOrder = sse2::putInBlockOrder;
  }
  // Stays after the SSE2 block because the last assignment wins: with both sets accepted, the AVX2
  // pointers replace the SSE2 ones. With SSE2 alone, putAlphaRow is left as the caller set it.
  if (takes(InstructionSet::Avx2)) {
    kernels->convert = avx2::convert;
    kernels->transformAndQuantise = avx2::transformAndQuantise;
    kernels->putInBlockOrder = avx2::putInBlockOrder;
    kernels->putAlphaRow = avx2::putAlphaRow;
  }
}

}  // namespace media::prores::x86
