#include "common/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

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

// A repeat of the first signal by the same process within this time is a
// copy of it: supervisors such as timeout send their signal to the process
// and then to its whole group, which holds the process too.
constexpr std::int64_t kCopyWindowNs = 1'000'000'000;

// The first interrupting signal, and who sent it: a process (its pid) or
// the kernel (0: a terminal's Ctrl-C, which a copy never comes from).
struct FirstRequest {
  int signal = 0;
  pid_t sender = 0;
  std::int64_t atNs = 0;
};

// Lock-free atomics, plain descriptors, and the first request, published by
// `firstKnown`: the handlers read them.
std::atomic<int> cut{kReading};
std::atomic<int> firstSignal{0};
std::atomic<bool> firstKnown{false};
FirstRequest first;
int wakeRead = -1;
int wakeWrite = -1;
DiscardUnfinished discard = nullptr;
static_assert(std::atomic<int>::is_always_lock_free);

// A handler for a stack overflow needs a stack of its own.
alignas(16) char alternateStack[1 << 16];

std::int64_t nowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

pid_t senderOf(const siginfo_t* info) {
  const bool fromProcess = info->si_code == SI_USER || info->si_code == SI_TKILL || info->si_code == SI_QUEUE;
  return fromProcess ? info->si_pid : 0;
}

// The handler of the first one may still be recording it on another thread;
// on this one it cannot, as the mask holds the others back while it runs.
bool isCopyOfFirst(int signal, pid_t sender, std::int64_t atNs) {
  while (!firstKnown.load(std::memory_order_acquire)) {
  }
  return signal == first.signal && sender != 0 && sender == first.sender && atNs - first.atNs < kCopyWindowNs;
}

void endInput(int signal) {
  int reading = kReading;
  const char byte = 0;
  if (cut.compare_exchange_strong(reading, signal)) (void)!::write(wakeWrite, &byte, 1);
}

// Async-signal-safe work only.
extern "C" void onInterrupt(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  const pid_t sender = senderOf(info);
  const std::int64_t atNs = nowNs();
  int none = 0;
  if (firstSignal.compare_exchange_strong(none, signal)) {
    first = FirstRequest{signal, sender, atNs};
    firstKnown.store(true, std::memory_order_release);
    endInput(signal);
  } else if (!isCopyOfFirst(signal, sender, atNs)) {
    if (!discard || discard()) ::_exit(128 + signal);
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

// True when the handler was put in place.
bool install(int signal, struct sigaction action, int flags, const sigset_t& mask) {
  if (!untouchedAtStart(signal)) return false;
  action.sa_flags |= flags;
  action.sa_mask = mask;
  return ::sigaction(signal, &action, nullptr) == 0;
}
bool handle(int signal, void (*handler)(int), int flags, const sigset_t& mask) {
  struct sigaction action {};
  action.sa_handler = handler;
  return install(signal, action, flags, mask);
}
bool handleWithInfo(int signal, void (*handler)(int, siginfo_t*, void*), int flags, const sigset_t& mask) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  return install(signal, action, flags, mask);
}

// The shells' `ulimit -t` sets the hard CPU limit with the soft one, and the
// kernel then sends SIGKILL, which leaves the unfinished file behind. A timer
// on the process's CPU time sends SIGXCPU half a second before.
constexpr std::int64_t kCpuWarningNs = 500'000'000;
void warnBeforeTheCpuLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_max == RLIM_INFINITY || limit.rlim_cur < limit.rlim_max) {
    return;
  }
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGXCPU;
  timer_t timer{};
  if (::timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer) != 0) return;
  const std::int64_t atNs = static_cast<std::int64_t>(limit.rlim_max) * 1'000'000'000 - kCpuWarningNs;
  itimerspec when{};
  when.it_value = {static_cast<time_t>(atNs / 1'000'000'000), static_cast<long>(atNs % 1'000'000'000)};
  (void)::timer_settime(timer, TIMER_ABSTIME, &when, nullptr);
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
  for (const int signal : kInterrupting) handleWithInfo(signal, onInterrupt, SA_RESTART, interrupting);
  sigset_t none;
  sigemptyset(&none);
  for (const int signal : kFatal) {
    if (handle(signal, onFatal, SA_NODEFER | SA_ONSTACK, none) && signal == SIGXCPU) warnBeforeTheCpuLimit();
  }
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
