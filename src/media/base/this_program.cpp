/*
 * Finds the running binary's folder through the kernel's link to it or, failing that, through the
 * resolved path it was executed by.
 */
#include "media/base/this_program.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <string>

namespace media {

std::optional<std::filesystem::path> folderOfThisProgram() {
  char path[PATH_MAX];
  // readlink adds no terminating null, so the string takes its length from the result.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) return std::filesystem::path(std::string(path, static_cast<std::size_t>(length))).parent_path();
  const auto* started = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (started && ::realpath(started, path)) return std::filesystem::path(path).parent_path();
  return std::nullopt;
}

}  // namespace media
