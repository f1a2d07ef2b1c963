#include "pump/frame_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>
#include <system_error>

#include "common/messages.h"
#include "common/signals.h"

namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// A frame larger than the machine's memory and swap together can never be
// had: it is refused without asking the allocator.
bool machineCouldHold(std::int64_t bytes) {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return true;
  const long double total = static_cast<long double>(info.totalram + info.totalswap) * info.mem_unit;
  return static_cast<long double>(bytes) <= total;
}

// A frame crosses a pipe in far fewer wake-ups of both sides when the pipe
// holds 1 MiB (the most an unprivileged process may ask for by default)
// instead of 64 KiB. Not a pipe, or refused: nothing changes.
void widenInputPipe() { (void)::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20); }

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
  widenInputPipe();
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
