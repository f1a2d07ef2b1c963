#pragma once

#include <string>
#include <vector>

#include "child_process.h"

// A Slurm cluster of one node on this machine, for as long as the object
// lives: the one tools/one-node-slurm makes, in a temporary folder with a
// configuration, a key and ports of its own, its jobs cancelled and its
// daemons stopped by their PIDs at the end, whatever the outcome. Needs root
// and Debian's slurm-wlm and munge; no system file is read or changed.
class OneNodeCluster {
 public:
  OneNodeCluster();
  ~OneNodeCluster();
  OneNodeCluster(const OneNodeCluster&) = delete;
  OneNodeCluster& operator=(const OneNodeCluster&) = delete;

  // Empty once the node takes jobs; otherwise why it does not.
  const std::string& failure() const { return failure_; }
  // What a client command needs to find the cluster.
  std::string configuration() const { return dir_.path("slurm.conf"); }
  // A Slurm client command's output, with this cluster's configuration.
  std::string ask(const std::vector<std::string>& argv) const;
  // Waits until every job has ended, but those that wait for a dependency
  // that can never be met; false after `seconds`.
  bool waitUntilSettled(int seconds) const;
  // The daemons' logs, for a failure's message.
  std::string logs() const;

 private:
  TempDir dir_;
  std::string failure_;
};
