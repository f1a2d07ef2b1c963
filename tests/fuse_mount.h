#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A FUSE file system's daemon, started by a test as a child in the
// foreground (`daemon`, its output in `log`), that mounts `folder`: waited
// for until the folder is mounted over, and at the end unmounted and
// stopped by its PID, whatever the outcome.
class FuseMount {
 public:
  FuseMount(const std::vector<std::string>& daemon, const std::string& folder, const std::string& log);
  ~FuseMount() { unmount(); }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Empty once the folder is mounted; otherwise what the daemon said.
  const std::string& failure() const { return failure_; }
  // Returns once the daemon has gone.
  void unmount();

 private:
  std::string folder_;
  pid_t daemon_ = -1;
  std::string failure_;
};
