/*
 * Loads the muxer's module on the first request, keeps the outcome for the life of the process,
 * and lets the module's own function make each muxer. A failed load is kept as well, so later
 * requests get the same error without another try.
 */
#include "media/container/muxer_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "media/base/this_program.h"

namespace media {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLoading = "loading the QuickTime muxer";

struct Module {
  OpenMuxer open = nullptr;
  ErrorRef failure;
};

// Only by a whole path, so that no search path, the working folder's
// least of all, can bring another.
Module load(const fs::path& folder) {
  for (const fs::path& candidate :
       {folder / TABRISK_MUXER_MODULE, (folder / TABRISK_MUXER_FROM_BINARY / TABRISK_MUXER_MODULE).lexically_normal()}) {
    // Only a candidate that access cannot find passes the search on; one that is there but does
    // not load ends it, so that its own error is the one reported.
    if (::access(candidate.c_str(), F_OK) != 0) continue;
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a movie.
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      return {nullptr, makeError(ENOEXEC, kLoading, why ? why : candidate.string() + " cannot be loaded")};
    }
    const auto open = reinterpret_cast<OpenMuxer>(::dlsym(handle, kOpenMuxer));
    if (!open) {
      return {nullptr, makeError(ENOEXEC, kLoading, candidate.string() + " is a module of another build")};
    }
    return {open, nullptr};
  }
  return {nullptr, makeError(ENOENT, kLoading,
                             TABRISK_MUXER_MODULE " is neither beside the binary nor in " +
                                 (folder / TABRISK_MUXER_FROM_BINARY).lexically_normal().string())};
}

// Loaded once and never unloaded: what it made may outlive any of its users.
const Module& module() {
  static Module loaded;
  static std::once_flag once;
  // Threads that arrive during the first load wait here; afterwards the result is only read, so it
  // needs no lock.
  std::call_once(once, [] {
    const std::optional<fs::path> folder = folderOfThisProgram();
    loaded = folder ? load(*folder)
                    : Module{nullptr, makeError(ENOENT, kLoading, "the binary's own folder cannot be found")};
  });
  return loaded;
}

}  // namespace

std::unique_ptr<Muxer> openMuxer(const VideoFormat& format, MuxerOutput& output, ErrorRef& failure) {
  const Module& loaded = module();
  // After a good load this clears whatever error the caller's variable held.
  failure = loaded.failure;
  if (!loaded.open) return nullptr;
  return std::unique_ptr<Muxer>(loaded.open(format, output, failure));
}

}  // namespace media
