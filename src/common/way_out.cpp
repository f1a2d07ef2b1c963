/*
 * Holds one process-wide cleanup function that ordinary exits and signal handlers both reach.
 */
#include "common/way_out.h"

#include <atomic>
#include <cstdlib>

namespace {

// Read by signal handlers: a lock-free atomic.
std::atomic<DiscardUnfinished> discarding{nullptr};
static_assert(std::atomic<DiscardUnfinished>::is_always_lock_free);

}  // namespace

void setWayOut(DiscardUnfinished discard) { discarding.store(discard); }

bool discardUnfinished() noexcept {
  // Loaded once, so the null test and the call see the same function.
  const DiscardUnfinished discard = discarding.load();
  return !discard || discard();
}

void leave(int status) noexcept {
  (void)discardUnfinished();
  std::_Exit(status);
}
