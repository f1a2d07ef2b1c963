#include "media/ffmpeg/unfinished_files.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace media {

namespace {

enum : int { kFree, kBusy, kLive };

// Plain memory and lock-free atomics only, since a signal handler reads it.
struct Slot {
  std::atomic<int> state{kFree};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int kSlots = 16;
Slot slots[kSlots];

// Whoever moves a slot out of kLive owns it until it is free again.
bool claim(Slot& slot) {
  int live = kLive;
  return slot.state.compare_exchange_strong(live, kBusy);
}

}  // namespace

int UnfinishedFiles::add(int folder, const char* name) {
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit([] { discardUnfinishedMovies(); }); });
  if (std::strlen(name) > NAME_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int free = kFree;
    if (!slots[i].state.compare_exchange_strong(free, kBusy)) continue;
    slots[i].folder = folder;
    std::strcpy(slots[i].name, name);
    slots[i].state.store(kLive);
    return i;
  }
  return -1;
}

void UnfinishedFiles::forget(int slot) {
  if (slot >= 0 && claim(slots[slot])) slots[slot].state.store(kFree);
}

void discardUnfinishedMovies() noexcept {
  const int saved = errno;
  for (Slot& slot : slots) {
    if (!claim(slot)) continue;
    (void)::unlinkat(slot.folder, slot.name, 0);
    slot.state.store(kFree);
  }
  errno = saved;
}

}  // namespace media
