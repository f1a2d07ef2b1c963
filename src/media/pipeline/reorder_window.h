#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/prores/packet_buffer.h"

namespace media {

// Packets on their way into the movie, which takes them strictly in the order
// in which their frames were appended. A packet that is ready early waits in
// the slot of its sequence number. One muxer at a time, the holder of the
// token, writes the packets that are due; the packet it writes is its own
// until it calls written(), as no new sequence reaches that slot before.
// Packet memory circulates: a worker borrows a buffer to encode into, and the
// buffer returns once written, so only packets in flight hold memory.
// Not thread-safe otherwise: its owner synchronizes.
class ReorderWindow {
 public:
  struct Packet {
    prores::PacketBuffer bytes;
    std::int64_t pts = 0;
    std::uint64_t checksum = 0;  // of the bytes
  };

  void open(std::size_t slots) { slots_.resize(slots); }
  // Frames appended and not yet in the movie fill the window.
  bool full() const { return admitted_ - written_ >= static_cast<std::int64_t>(slots_.size()); }
  bool drained() const { return written_ == admitted_; }
  // The sequence number of a new frame; requires room.
  std::int64_t admit() { return admitted_++; }
  // A buffer to encode a frame into.
  prores::PacketBuffer borrow();
  // The packet of the frame with `sequence`.
  void deposit(std::int64_t sequence, Packet packet);

  // True for the one caller that is to write; it gives the token back.
  bool claimToken();
  void releaseToken() { muxing_ = false; }
  // The packet that is due, if it is ready; null otherwise.
  const Packet* due() const;
  // The due packet is in the movie (or given up): its slot is free, its
  // buffer goes back for the next frame.
  void written();

 private:
  struct Slot {
    Packet packet;
    bool ready = false;
  };
  Slot& slotOf(std::int64_t sequence) { return slots_[static_cast<std::size_t>(sequence) % slots_.size()]; }
  const Slot& slotOf(std::int64_t sequence) const {
    return slots_[static_cast<std::size_t>(sequence) % slots_.size()];
  }

  std::vector<Slot> slots_;
  std::vector<prores::PacketBuffer> spare_;
  std::int64_t admitted_ = 0;
  std::int64_t written_ = 0;
  bool muxing_ = false;
};

}  // namespace media
