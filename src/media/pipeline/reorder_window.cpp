/*
 * Takes packets in whatever order they are deposited, hands them out by sequence number and
 * recycles their buffers through borrow().
 */
#include "media/pipeline/reorder_window.h"

#include <utility>

namespace media {

prores::PacketBuffer ReorderWindow::borrow() {
  if (spare_.empty()) return {};
  prores::PacketBuffer buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void ReorderWindow::deposit(std::int64_t sequence, Packet packet) {
  Slot& slot = slotOf(sequence);
  slot.packet = std::move(packet);
  slot.ready = true;
}

// Sets the flag and returns its old value inverted, so later callers get false until
// releaseToken().
bool ReorderWindow::claimToken() { return !std::exchange(muxing_, true); }

const ReorderWindow::Packet* ReorderWindow::due() const {
  const Slot& slot = slotOf(written_);
  return slot.ready ? &slot.packet : nullptr;
}

void ReorderWindow::written() {
  Slot& slot = slotOf(written_++);
  spare_.push_back(std::move(slot.packet.bytes));
  slot.ready = false;
}

}  // namespace media
