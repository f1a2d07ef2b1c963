#include "pump/frame_stream.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <system_error>

#include "run/messages.h"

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
  const auto wanted = static_cast<std::size_t>(state.frameBytes);
  errno = 0;
  const std::size_t got = std::fread(state.buf.get(), 1, wanted, stdin);
  if (got == wanted) return true;
  if (std::ferror(stdin)) {
    const int cause = errno != 0 ? errno : EIO;
    reportFailure(messageLine(messages::kInputUnreadable, std::generic_category().message(cause)));
  }
  return false;
}
