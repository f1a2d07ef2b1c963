/*
 * Declares two constant kernel tables, one for each x86 instruction set.
 */
#pragma once

#include "media/prores/kernels.h"

namespace media::prores {

extern const Kernels kSse2Kernels;
extern const Kernels kAvx2Kernels;

}  // namespace media::prores
