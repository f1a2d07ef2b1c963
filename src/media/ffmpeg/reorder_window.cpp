/*
 * Passes packets on in sequence order, whatever order they are deposited in: due() offers only the
 * packet numbered written_, and written() empties its slot and moves on to the next number.
 */
#include "media/ffmpeg/reorder_window.h"

#include <cerrno>
#include <utility>

#include "media/ffmpeg/av_error.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

namespace media {

ReorderWindow::~ReorderWindow() {
  for (Slot& slot : slots_) av_packet_free(&slot.packet);
}

ErrorRef ReorderWindow::open(std::size_t slots) {
  slots_.resize(slots);
  for (Slot& slot : slots_) {
    slot.packet = av_packet_alloc();
    if (!slot.packet) return avError(AVERROR(ENOMEM), "allocating a packet");
  }
  return nullptr;
}

void ReorderWindow::deposit(std::int64_t sequence, AVPacket* packet) {
  Slot& slot = slotOf(sequence);
  av_packet_move_ref(slot.packet, packet);
  slot.ready = true;
}

// True only for the caller that finds muxing_ clear, which it sets in the same step.
bool ReorderWindow::claimToken() { return !std::exchange(muxing_, true); }

AVPacket* ReorderWindow::due() {
  Slot& slot = slotOf(written_);
  return slot.ready ? slot.packet : nullptr;
}

void ReorderWindow::written() {
  Slot& slot = slotOf(written_++);
  // Drops the contents but keeps the packet itself allocated, for a later deposit into this slot.
  av_packet_unref(slot.packet);
  slot.ready = false;
}

}  // namespace media
