/*
 * Drives a private one-node cluster through a command-line tool: construction runs its start,
 * destruction its stop, both on the same temporary folder. Between them, client commands run
 * against that folder's configuration, and the wait for jobs to end polls the queue through them.
 */
#include "slurm_cluster.h"

#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "build_settings.h"

namespace {

const std::string kTool = TABRISK_SOURCE_DIR "/tools/one-node-slurm";

// Tests the condition before the clock, so it runs at least once even for zero seconds; a slow
// condition can overrun the deadline.
bool waitFor(int seconds, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace

OneNodeCluster::OneNodeCluster() {
  RunOptions patient;
  patient.timeoutSeconds = 120;
  const Outcome o = runProgram({kTool, "start", dir_.path()}, patient);
  // The fallback text keeps the failure non-empty when start fails silently, since empty means
  // success.
  if (o.status != 0) failure_ = o.err.empty() ? "tools/one-node-slurm start failed" : o.err;
}

// By the stop that start writes into the folder, as a user stops it from
// wherever; where start failed before it, by the tool.
OneNodeCluster::~OneNodeCluster() {
  RunOptions patient;
  patient.timeoutSeconds = 120;
  const std::string stop = dir_.path("stop");
  (void)runProgram(::access(stop.c_str(), X_OK) == 0 ? std::vector<std::string>{stop}
                                                      : std::vector<std::string>{kTool, "stop", dir_.path()},
                   patient);
}

std::string OneNodeCluster::ask(const std::vector<std::string>& argv) const {
  const std::vector<std::string> environment = {"SLURM_CONF=" + configuration(), "PATH=/usr/bin:/bin"};
  RunOptions options;
  options.environment = &environment;
  options.timeoutSeconds = 30;
  std::vector<std::string> command = argv;
  // Callers pass a bare name, so `argv` must not be empty: "squeue" becomes "/usr/bin/squeue".
  command[0] = "/usr/bin/" + command[0];
  return runProgram(command, options).out;
}

bool OneNodeCluster::waitUntilSettled(int seconds) const {
  return waitFor(seconds, [&] {
    std::istringstream jobs(ask({"squeue", "-h", "-o", "%T %r"}));
    for (std::string job; std::getline(jobs, job);) {
      // The format prints state and reason: "PENDING Dependency" keeps the wait going, while an
      // empty queue counts as settled.
      if (job != "PENDING DependencyNeverSatisfied") return false;
    }
    return true;
  });
}

std::string OneNodeCluster::logs() const {
  std::string all;
  for (const char* log : {"munged.log", "slurmctld.out", "slurmctld.log", "slurmd.out", "slurmd.log"}) {
    all += std::string("\n--- ") + log + "\n" + readFile(dir_.path(log));
  }
  return all;
}
