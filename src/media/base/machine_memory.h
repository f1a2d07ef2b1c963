#pragma once

namespace media {

// The machine's memory and its swap, in bytes; infinite where the system
// does not say.
struct MachineMemory {
  double ram = 0;
  double swap = 0;
};
MachineMemory machineMemory();

}  // namespace media
