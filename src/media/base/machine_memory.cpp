#include "media/base/machine_memory.h"

#include <sys/sysinfo.h>

#include <limits>

namespace media {

MachineMemory machineMemory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) {
    constexpr long double kUnknown = std::numeric_limits<long double>::infinity();
    return {kUnknown, kUnknown};
  }
  return {static_cast<long double>(info.totalram) * info.mem_unit,
          static_cast<long double>(info.totalswap) * info.mem_unit};
}

}  // namespace media
