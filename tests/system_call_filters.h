#pragma once

#include <thread>

// Seccomp filters that a forked child puts on itself before it runs the
// tool, so that the tool meets a system call's failure, or a pause in it, as
// it would meet them from the kernel; no exec lifts them.

// Every later call of `number` fails with `error` instead of doing anything.
// False when the kernel refuses the filter.
bool failSystemCall(long number, int error);

// Holds the child in its first call of `number` until the test lets it go
// on, so that the test can look at what the child has done just before;
// every later call goes on at once. Made before the fork.
class HeldSystemCall {
 public:
  explicit HeldSystemCall(long number);
  // Lets every call go on until the child has ended, which it waits for.
  ~HeldSystemCall();
  HeldSystemCall(const HeldSystemCall&) = delete;
  HeldSystemCall& operator=(const HeldSystemCall&) = delete;

  // In the child: the filter, and its listener handed to the test.
  bool holdInChild();
  // In the test: true once the child is held in the call; false when it
  // does not come within `seconds`.
  bool waitForTheCall(int seconds);
  // The held call goes on, and every later one.
  void letGo();

 private:
  long number_;
  int socket_[2] = {-1, -1};
  int listener_ = -1;
  bool holding_ = false;
  unsigned long long held_ = 0;  // the held call's notification
  std::thread answering_;
};
