#include "common/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int kInterrupting[] = {SIGINT, SIGTERM, SIGHUP};
// Every other signal whose default action ends the process; SIGPIPE and
// SIGXFSZ are ignored instead, SIGKILL cannot be caught.
constexpr int kFatal[] = {SIGQUIT, SIGILL,  SIGTRAP,   SIGABRT, SIGBUS,  SIGFPE,
                          SIGUSR1, SIGSEGV, SIGUSR2,   SIGALRM, SIGSTKFLT, SIGXCPU,
                          SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGSYS};

// What the first interrupting signal met: the input still being read (and
// then the signal's number), or its end.
constexpr int kReading = 0;
constexpr int kInputEnded = -1;

// Lock-free atomics and plain descriptors: the handlers read them.
std::atomic<int> cut{kReading};
std::atomic<int> interrupts{0};
int wakeRead = -1;
int wakeWrite = -1;
DiscardUnfinished discard = nullptr;
static_assert(std::atomic<int>::is_always_lock_free);

// A handler for a stack overflow needs a stack of its own.
alignas(16) char alternateStack[1 << 16];

// Async-signal-safe work only.
extern "C" void onInterrupt(int signal) {
  const int saved = errno;
  if (interrupts.fetch_add(1) > 0) {
    if (!discard || discard()) ::_exit(128 + signal);
  } else {
    int reading = kReading;
    const char byte = 0;
    if (cut.compare_exchange_strong(reading, signal)) (void)!::write(wakeWrite, &byte, 1);
  }
  errno = saved;
}

// The same death as without the handler, core included, once the unfinished
// file is gone.
extern "C" void onFatal(int signal) {
  if (discard) (void)discard();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

bool untouchedAtStart(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
         !(current.sa_flags & SA_SIGINFO);
}

void handle(int signal, void (*handler)(int), int flags, const sigset_t& mask) {
  if (!untouchedAtStart(signal)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = mask;
  ::sigaction(signal, &action, nullptr);
}

void setUpAlternateStack() {
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  (void)::sigaltstack(&stack, nullptr);
}

}  // namespace

void setUpSignals(DiscardUnfinished discardUnfinished) {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  discard = discardUnfinished;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = wake[0];
    wakeWrite = wake[1];
  }
  setUpAlternateStack();
  sigset_t interrupting;
  sigemptyset(&interrupting);
  for (const int signal : kInterrupting) sigaddset(&interrupting, signal);
  for (const int signal : kInterrupting) handle(signal, onInterrupt, SA_RESTART, interrupting);
  sigset_t none;
  sigemptyset(&none);
  for (const int signal : kFatal) handle(signal, onFatal, SA_NODEFER | SA_ONSTACK, none);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) handle(signal, onFatal, SA_NODEFER, none);
}

void noteEndOfInput() {
  int reading = kReading;
  cut.compare_exchange_strong(reading, kInputEnded);
}

int interruptingSignal() {
  const int value = cut.load();
  return value > 0 ? value : 0;
}

int interruptDescriptor() { return wakeRead; }
