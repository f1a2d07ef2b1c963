#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Seccomp filters that a forked child puts on itself before it runs the
// tool, so that the tool meets a system call's failure, or the test's look
// at what it has done, as it would meet them from the kernel; no exec lifts
// them.

// Whether this machine lets a process put such filters on itself, and what
// a test that needs them says when it does not.
bool systemCallsCanBeFiltered();
std::string whySystemCallsCannotBeFiltered();

// The type and mode bits of the file that descriptor `fd` of process
// `caller` stands for, as an answer may want to know; 0 when it is gone.
mode_t modeOfDescriptor(pid_t caller, std::uint64_t fd);

// The path of the file that descriptor `fd` of process `caller` stands
// for; empty when it is gone.
std::string pathOfDescriptor(pid_t caller, std::uint64_t fd);

// The text at `address` in process `caller`'s memory, up to its zero byte
// (a path a call was given); empty when it cannot be read.
std::string textAt(pid_t caller, std::uint64_t address);

// Every later call of `number` fails with `error` instead of doing anything.
// False when the kernel refuses the filter.
bool failSystemCall(long number, int error);

// Every call of one system call by the child waits, the child held in it,
// until the test has answered it: it goes on, or fails with an errno of the
// test's choosing. The test answers on a thread of its own, from the child's
// first call until the child has ended.
class SupervisedSystemCall {
 public:
  // 0 for the call to go on, or the errno it fails with.
  using Answer = std::function<int(pid_t caller, const std::uint64_t (&arguments)[6])>;
  // Before the fork.
  SupervisedSystemCall(long number, Answer answer);
  ~SupervisedSystemCall() { waitUntilTheChildHasEnded(); }
  SupervisedSystemCall(const SupervisedSystemCall&) = delete;
  SupervisedSystemCall& operator=(const SupervisedSystemCall&) = delete;

  // In the child: the filter, and its listener handed to the test.
  bool superviseInChild();
  // Once the child has ended: what the answers found is the test's to read.
  void waitUntilTheChildHasEnded();
  // Calls answered so far.
  int calls() const { return calls_; }

 private:
  void answerEveryCall();

  const long number_;
  const Answer answer_;
  int socket_[2] = {-1, -1};
  std::atomic<int> calls_{0};
  std::thread answering_;
};
