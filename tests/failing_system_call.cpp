/*
 * Installs a seccomp filter that makes one system call fail with a chosen error for the calling
 * thread and whatever it starts afterwards; the filter cannot be taken off again, so it belongs in
 * a child process.
 */
#include "failing_system_call.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>

namespace {

#if defined(__x86_64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
// Makes failSystemCall return false without installing anything.
constexpr unsigned kArchitecture = 0;
#endif

}  // namespace

bool failSystemCall(long number, int error) {
  if (kArchitecture == 0) return false;
  // Jump offsets count the instructions to skip: a mismatch skips 3 or 1, and both land on the
  // final ALLOW.
  sock_filter program[] = {
      // Another architecture's calls have other numbers: those pass.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  // Without privileges the kernel accepts a filter only after PR_SET_NO_NEW_PRIVS, hence the
  // order.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
