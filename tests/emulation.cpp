#include "emulation.h"

#include <unistd.h>

#include <climits>

namespace {

std::string linkAt(const char* path) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path, target, sizeof target);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

}  // namespace

// qemu-user answers for /proc/self as the emulated program, but leaves
// /proc/thread-self to the kernel, which names the emulator.
const std::string& emulator() {
  static const std::string found = [] {
    const std::string self = linkAt("/proc/self/exe"), thread = linkAt("/proc/thread-self/exe");
    return thread != self ? thread : std::string();
  }();
  return found;
}
