#include "common/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int kInterrupting[] = {SIGINT, SIGTERM, SIGHUP};

// Lock-free atomics and plain descriptors: the handler reads them.
std::atomic<int> firstSignal{0};
int wakeRead = -1;
int wakeWrite = -1;
void (*discard)() noexcept = nullptr;
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe work only.
extern "C" void onInterrupt(int signal) {
  int none = 0;
  if (!firstSignal.compare_exchange_strong(none, signal)) {
    if (discard) discard();
    ::_exit(128 + signal);
  }
  const int saved = errno;
  const char byte = 0;
  (void)!::write(wakeWrite, &byte, 1);
  errno = saved;
}

bool ignoredAtStart(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void setUpSignals(void (*discardUnfinished)() noexcept) {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  discard = discardUnfinished;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = wake[0];
    wakeWrite = wake[1];
  }
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kInterrupting) sigaddset(&action.sa_mask, signal);
  for (const int signal : kInterrupting) {
    if (!ignoredAtStart(signal)) ::sigaction(signal, &action, nullptr);
  }
}

int interruptingSignal() { return firstSignal.load(); }

int interruptDescriptor() { return wakeRead; }
