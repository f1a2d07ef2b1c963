#include "system_call_filters.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArchitecture = 0;
#endif

// A filter that answers `action` to `number` and lets every other call pass.
bool putFilter(long number, unsigned action, unsigned flags, long* result) {
  if (kArchitecture == 0) return false;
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
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  *result = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &filter);
  return *result >= 0;
}

// A message of one byte that carries one descriptor.
struct DescriptorMessage {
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
  DescriptorMessage(const DescriptorMessage&) = delete;
  DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

bool readable(int fd, int milliseconds) {
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, milliseconds) == 1 && (wait.revents & POLLIN);
}

}  // namespace

bool failSystemCall(long number, int error) {
  long ignored = 0;
  return putFilter(number, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA), 0, &ignored);
}

HeldSystemCall::HeldSystemCall(long number) : number_(number) {
  (void)::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, socket_);
}

HeldSystemCall::~HeldSystemCall() {
  if (listener_ >= 0 && !answering_.joinable()) letGo();
  if (answering_.joinable()) answering_.join();
  for (const int fd : {socket_[0], socket_[1], listener_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool HeldSystemCall::holdInChild() {
  long listener = -1;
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

bool HeldSystemCall::waitForTheCall(int seconds) {
  if (listener_ < 0) {
    if (!readable(socket_[0], seconds * 1000)) return false;
    DescriptorMessage message;
    if (::recvmsg(socket_[0], &message.header, MSG_CMSG_CLOEXEC) != 1 || !CMSG_FIRSTHDR(&message.header)) {
      return false;
    }
    std::memcpy(&listener_, CMSG_DATA(CMSG_FIRSTHDR(&message.header)), sizeof listener_);
  }
  if (!readable(listener_, seconds * 1000)) return false;
  seccomp_notif call{};
  if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) return false;
  held_ = call.id;
  holding_ = true;
  return true;
}

void HeldSystemCall::letGo() {
  const auto goOn = [listener = listener_](unsigned long long id) {
    seccomp_notif_resp answer{};
    answer.id = id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  };
  if (holding_) goOn(held_);
  holding_ = false;
  // Until no process is left under the filter, when the listener hangs up.
  answering_ = std::thread([this, goOn] {
    for (;;) {
      pollfd wait{listener_, POLLIN, 0};
      if (::poll(&wait, 1, -1) != 1 || !(wait.revents & POLLIN)) return;
      seccomp_notif call{};
      if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0) goOn(call.id);
    }
  });
}
