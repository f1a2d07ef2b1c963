#pragma once

namespace media {

// The machine's memory and its swap, in bytes; infinite where the system
// does not say.
struct MachineMemory {
  long double ram = 0;
  long double swap = 0;
};
MachineMemory machineMemory();

}  // namespace media
