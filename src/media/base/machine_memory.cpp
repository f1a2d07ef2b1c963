/*
 * Reads memory totals through Linux's sysinfo.
 */
#include "media/base/machine_memory.h"

#include <sys/sysinfo.h>

#include <limits>

namespace media {

MachineMemory machineMemory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) {
    constexpr double kUnknown = std::numeric_limits<double>::infinity();
    return {kUnknown, kUnknown};
  }
  // Totals count units of mem_unit bytes; converting before multiplying avoids integer overflow.
  return {static_cast<double>(info.totalram) * info.mem_unit,
          static_cast<double>(info.totalswap) * info.mem_unit};
}

}  // namespace media
