#include "media/output/unfinished_files.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace media {

namespace {

enum : int { kFree, kBusy, kLive, kCommitting };

// Plain memory and lock-free atomics only, since a signal handler reads it.
struct Slot {
  std::atomic<int> state{kFree};
  int folder = -1;
  char names[UnfinishedFiles::kMostNames][NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kSlots = 16;
Slot slots[kSlots];
std::atomic<bool> committed{false};

// Whoever moves a slot from `from` owns it until it is set again.
bool claim(Slot& slot, int from) { return slot.state.compare_exchange_strong(from, kBusy); }

}  // namespace

int UnfinishedFiles::add(int folder, std::initializer_list<const char*> names) {
  if (names.size() > kMostNames) return -1;
  for (const char* name : names) {
    if (std::strlen(name) > NAME_MAX) return -1;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (!claim(slots[i], kFree)) continue;
    slots[i].folder = folder;
    int n = 0;
    for (const char* name : names) std::strcpy(slots[i].names[n++], name);
    for (; n < kMostNames; ++n) slots[i].names[n][0] = '\0';
    slots[i].state.store(kLive);
    return i;
  }
  return -1;
}

void UnfinishedFiles::forget(int slot) {
  if (slot >= 0 && claim(slots[slot], kLive)) slots[slot].state.store(kFree);
}

bool UnfinishedFiles::beginCommit(int slot) {
  int live = kLive;
  if (slot >= 0 && !slots[slot].state.compare_exchange_strong(live, kCommitting)) return false;
  committed.store(true);
  return true;
}

void UnfinishedFiles::endCommit(int slot) {
  if (slot >= 0) slots[slot].state.store(kFree);
}

void UnfinishedFiles::abortCommit(int slot) {
  if (slot >= 0) slots[slot].state.store(kLive);
}

// A slot that is being committed is never claimed; `committed` is read after
// the slots, so a commit that ended meanwhile is seen there.
bool discardUnfinishedMovies() noexcept {
  const int saved = errno;
  bool keep = false;
  for (Slot& slot : slots) {
    if (claim(slot, kLive)) {
      for (const char* name : slot.names) {
        if (name[0] != '\0') (void)::unlinkat(slot.folder, name, 0);
      }
      slot.state.store(kFree);
    } else if (slot.state.load() == kCommitting) {
      keep = true;
    }
  }
  errno = saved;
  return !keep && !committed.load();
}

}  // namespace media
