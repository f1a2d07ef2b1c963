#include "common/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "common/way_out.h"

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

// Whatever of the three arrives within this time of the first belongs to
// the same request, whoever sends it and whichever it is: supervisors such
// as timeout and schedulers signal the process and then its group, a
// closing terminal brings the kernel's hangup and the shell's copy (a
// quarter of a millisecond apart, measured on a loaded machine as on an
// idle one), a service manager may send TERM and HUP at once, and a sender
// outside the process's PID namespace reads as no process at all. A
// person's second Ctrl-C comes later.
constexpr std::int64_t kOneRequestNs = 100'000'000;

// When the first interrupting signal arrived (0 before it), and the input's
// state; lock-free atomics and plain descriptors, which the handlers read.
std::atomic<int> cut{kReading};
std::atomic<std::int64_t> firstAtNs{0};
int wakeRead = -1;
int wakeWrite = -1;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free);

// A handler for a stack overflow needs a stack of its own.
alignas(16) char alternateStack[1 << 16];

std::int64_t nowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void endInput(int signal) {
  int reading = kReading;
  const char byte = 0;
  if (cut.compare_exchange_strong(reading, signal)) (void)!::write(wakeWrite, &byte, 1);
}

// Async-signal-safe work only.
extern "C" void onInterrupt(int signal) {
  const int saved = errno;
  const std::int64_t atNs = std::max<std::int64_t>(nowNs(), 1);
  std::int64_t first = 0;  // becomes the first's time when there was one
  if (firstAtNs.compare_exchange_strong(first, atNs)) {
    endInput(signal);
  } else if (atNs - first >= kOneRequestNs) {
    if (discardUnfinished()) ::_exit(128 + signal);
  }
  errno = saved;
}

// The same death as without the handler, core included, once the unfinished
// file is gone.
extern "C" void onFatal(int signal) {
  (void)discardUnfinished();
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
bool handle(int signal, void (*handler)(int), int flags, const sigset_t& mask) {
  if (!untouchedAtStart(signal)) return false;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  action.sa_mask = mask;
  return ::sigaction(signal, &action, nullptr) == 0;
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

void setUpSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = wake[0];
    wakeWrite = wake[1];
  }
  setUpAlternateStack();
  sigset_t interrupting;
  sigemptyset(&interrupting);
  for (const int signal : kInterrupting) sigaddset(&interrupting, signal);
  // A mask inherited from the parent would keep a handled signal waiting
  // forever: a supervisor's TERM never heard.
  sigset_t handled;
  sigemptyset(&handled);
  for (const int signal : kInterrupting) {
    if (handle(signal, onInterrupt, SA_RESTART, interrupting)) sigaddset(&handled, signal);
  }
  sigset_t none;
  sigemptyset(&none);
  for (const int signal : kFatal) {
    if (!handle(signal, onFatal, SA_NODEFER | SA_ONSTACK, none)) continue;
    sigaddset(&handled, signal);
    if (signal == SIGXCPU) warnBeforeTheCpuLimit();
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    if (handle(signal, onFatal, SA_NODEFER, none)) sigaddset(&handled, signal);
  }
  (void)::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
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
