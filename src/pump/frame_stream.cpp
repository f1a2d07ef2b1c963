#include "pump/frame_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>
#include <system_error>

#include "common/messages.h"
#include "common/signals.h"
#include "media/base/machine_memory.h"

namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// A frame larger than the machine's memory and swap together can never be
// had: it is refused without asking the allocator.
bool machineCouldHold(std::int64_t bytes) {
  const media::MachineMemory memory = media::machineMemory();
  return static_cast<double>(bytes) <= memory.ram + memory.swap;
}

// The producer is held back whenever the pipe is full, as it is while the
// caller swaps a frame into its buffer: the more the pipe holds, up to two
// frames, the more of that time the producer goes on writing. The system
// caps it (1 MiB for an unprivileged process by default, 64 KiB without
// asking); not a pipe, or refused: nothing changes.
void widenInputPipe(std::int64_t frameBytes) {
  constexpr std::int64_t kFewest = 1 << 20, kMost = 64 << 20;
  std::int64_t size = kFewest;
  while (size < 2 * frameBytes && size < kMost) size *= 2;
  for (; size >= kFewest; size /= 2) {
    if (::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(size)) >= 0 || errno == EBADF || errno == EINVAL) return;
  }
}

// Waits until the input can be read; false once an interrupting signal has
// come, which ends the input. The read itself reports what poll cannot tell.
bool awaitInput() {
  pollfd waits[] = {{STDIN_FILENO, POLLIN, 0}, {interruptDescriptor(), POLLIN, 0}};
  while (interruptingSignal() == 0) {
    if (::poll(waits, 2, -1) >= 0 || errno != EINTR) return interruptingSignal() == 0;
  }
  return false;
}

}  // namespace

void prepareFrameStream(RunState& state) {
  if (state.width > kLargest / 4 || state.width * 4 > kLargest / state.height) {
    reportFailure(messages::kNoFrameBuffer);
  }
  state.rowBytes = state.width * 4;
  state.frameBytes = state.rowBytes * state.height;
  if (!machineCouldHold(state.frameBytes)) reportFailure(messages::kNoFrameBuffer);
  state.buf.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(state.frameBytes)]);
  if (!state.buf) reportFailure(messages::kNoFrameBuffer);
  state.frame = 0;
  widenInputPipe(state.frameBytes);
}

bool readSourceFrame(RunState& state) {
  std::uint8_t* at = state.buf.get();
  auto left = static_cast<std::size_t>(state.frameBytes);
  while (left > 0) {
    if (!awaitInput()) return false;
    const ssize_t n = ::read(STDIN_FILENO, at, left);
    if (n == 0) {  // the end, a partial last frame included
      noteEndOfInput();
      return false;
    }
    if (n > 0) {
      at += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    // A non-blocking input that is empty for now is waited for.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    reportFailure(messageLine(messages::kInputUnreadable, std::generic_category().message(errno)));
  }
  return true;
}
