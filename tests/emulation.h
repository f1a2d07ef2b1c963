#pragma once

#include <string>

// Where the tests run under an emulator (qemu-user running another
// architecture's build, the programs it starts through binfmt_misc), the
// path of the emulator's binary; "" on the tests' own processor. Some of
// what the kernel shows of a process is then the emulator's: a test that
// reads it skips itself and says so.
const std::string& emulator();

