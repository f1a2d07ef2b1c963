/*
 * Lets a process put a seccomp filter on itself that makes one system call fail, or that passes
 * each such call to a listener for the test to decide. For the second, the child sends the
 * listener's descriptor over a socket pair to a thread in the test, which answers call by call
 * while the child is held. The order matters: construct before the fork, supervise in the child,
 * and wait in the test once the child has ended. The /proc readers let an answer look at the
 * caller's descriptors and memory.
 */
#include "system_call_filters.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "emulation.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
// Marks a machine the filter is not written for; putFilter then returns false.
constexpr unsigned kArchitecture = 0;
#endif

// A filter that answers `action` to `number` and lets every other call pass.
bool putFilter(long number, unsigned action, unsigned flags, long* result) {
  if (kArchitecture == 0) return false;
  // The last two numbers of a jump say how many instructions to skip when equal and when not. A
  // foreign architecture skips 3 and another call number skips 1, and both land on the final
  // ALLOW.
  sock_filter program[] = {
      // Another architecture's calls have other numbers: those pass.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, action),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  // Without this the kernel refuses a filter from an unprivileged process. It cannot be undone and
  // passes to children.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  *result = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter);
  // 0 for a plain filter, the listener's descriptor when one was asked for, -1 when refused.
  return *result >= 0;
}

// A message of one byte that carries one descriptor.
struct DescriptorMessage {
  // A stream socket carries a descriptor only along with at least one byte of ordinary data.
  char byte = 0;
  iovec one{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr header{};
  DescriptorMessage() {
    header.msg_iov = &one;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
  // header points at this object's own members, so a copy would still point into the original.
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

}  // namespace

bool systemCallsCanBeFiltered() {
  // Tried once, in a forked child, because a filter cannot be taken off again and would stay on
  // the test itself.
  static const bool can = [] {
    const pid_t child = ::fork();
    // _exit skips the exit handlers and stream buffers inherited from the test, which would
    // otherwise run or be written twice.
    if (child == 0) ::_exit(failSystemCall(SYS_getpriority, EPERM) ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return can;
}

std::string whySystemCallsCannotBeFiltered() {
  if (emulator().empty()) return "this machine does not let the test filter system calls";
  return "under " + emulator() + " the tool's system calls are the emulator's, which takes no filter of the test's";
}

mode_t modeOfDescriptor(pid_t caller, std::uint64_t fd) {
  struct stat st {};
  const std::string file = "/proc/" + std::to_string(caller) + "/fd/" + std::to_string(fd);
  return ::stat(file.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::string pathOfDescriptor(pid_t caller, std::uint64_t fd) {
  char path[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(caller) + "/fd/" + std::to_string(fd);
  // readlink adds no terminating zero, so the returned length sets the end.
  const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

std::string textAt(pid_t caller, std::uint64_t address) {
  const int memory = ::open(("/proc/" + std::to_string(caller) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (memory < 0) return {};
  std::string text(PATH_MAX, '\0');
  // May return fewer bytes than asked when the readable memory ends first; what came is kept and
  // then cut at the first zero byte.
  const ssize_t got = ::pread(memory, text.data(), text.size(), static_cast<off_t>(address));
  ::close(memory);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text.substr(0, text.find('\0'));
}

bool failSystemCall(long number, int error) {
  long ignored = 0;
  // The action sits in the high bits and the errno in the low 16.
  return putFilter(number, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA), 0, &ignored);
}

SupervisedSystemCall::SupervisedSystemCall(long number, Answer answer)
    : number_(number), answer_(std::move(answer)) {
  // If this fails no thread starts and both ends stay -1, so superviseInChild cannot send and
  // returns false.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket_) == 0) {
    answering_ = std::thread([this] { answerEveryCall(); });
  }
}

void SupervisedSystemCall::waitUntilTheChildHasEnded() {
  // A child that never handed its listener over leaves the thread waiting.
  if (socket_[0] >= 0) ::shutdown(socket_[0], SHUT_RDWR);
  // The thread must be done before its socket is closed below.
  if (answering_.joinable()) answering_.join();
  for (int& fd : socket_) {
    // Leaves -1 behind, so the destructor can repeat an explicit wait without closing anything
    // twice.
    if (fd >= 0) ::close(std::exchange(fd, -1));
  }
}

bool SupervisedSystemCall::superviseInChild() {
  long listener = -1;
  // The filter holds from here on, before the test has the listener: a supervised sendmsg would
  // block below with nobody to answer it.
  if (!putFilter(number_, SECCOMP_RET_USER_NOTIF, SECCOMP_FILTER_FLAG_NEW_LISTENER, &listener)) return false;
  DescriptorMessage message;
  cmsghdr* rights = CMSG_FIRSTHDR(&message.header);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = static_cast<int>(listener);
  std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  const bool sent = ::sendmsg(socket_[1], &message.header, 0) == 1;
  ::close(fd);  // the test's alone: a child that held it would wait on itself
  return sent;
}

// Until no process is left under the filter, when the listener hangs up.
void SupervisedSystemCall::answerEveryCall() {
  DescriptorMessage message;
  if (::recvmsg(socket_[0], &message.header, MSG_CMSG_CLOEXEC) != 1 || !CMSG_FIRSTHDR(&message.header)) return;
  int listener = -1;
  std::memcpy(&listener, CMSG_DATA(CMSG_FIRSTHDR(&message.header)), sizeof listener);
  for (;;) {
    pollfd wait{listener, POLLIN, 0};
    // Once the last filtered process is gone, poll reports a hang-up without POLLIN, which ends
    // the loop.
    if (::poll(&wait, 1, -1) != 1 || !(wait.revents & POLLIN)) break;
    // Fresh for each round, as the kernel wants this structure zeroed before it fills it.
    seccomp_notif call{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;  // the caller is gone
    std::uint64_t arguments[6];
    std::copy(std::begin(call.data.args), std::end(call.data.args), arguments);
    const int error = answer_(static_cast<pid_t>(call.pid), arguments);
    // Counted before the reply lets the child go on, so the count is never behind what the child
    // has done.
    ++calls_;
    seccomp_notif_resp response{};
    response.id = call.id;
    response.error = -error;
    // An answer of 0 has the kernel carry out the held call; otherwise the caller gets the errno,
    // sent negated, and the call is not carried out.
    response.flags = error == 0 ? SECCOMP_USER_NOTIF_FLAG_CONTINUE : 0;
    (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
  }
  ::close(listener);
}
