#include "slurm_cluster.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr const char* kNode = "tabrisknode";

// A port that no one listens on now (the kernel's choice for port 0).
int freePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(s);
  return port;
}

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
  if (::geteuid() != 0) {
    failure_ = "a one-node cluster of the test's own needs root";
  } else if (!fs::exists("/usr/sbin/slurmctld") || !fs::exists("/usr/sbin/slurmd") ||
             !fs::exists("/usr/sbin/munged")) {
    failure_ = "Slurm and munge are not installed (tools/setup-debian tests installs them)";
  } else if (startMunge()) {
    startSlurm();
  }
}

OneNodeCluster::~OneNodeCluster() {
  if (failure_.empty()) {
    ask({"scancel", "--full", "--user=root"});
    waitFor(20, [&] { return ask({"squeue", "-h"}).empty(); });
  }
  for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) stopInBackground(*it);
}

pid_t OneNodeCluster::start(const std::vector<std::string>& argv, const std::string& log) {
  const pid_t pid = startInBackground(argv, dir_.path(log));
  if (pid > 0) daemons_.push_back(pid);
  return pid;
}

// munged wants every user able to reach its socket's folder.
bool OneNodeCluster::startMunge() {
  fs::permissions(dir_.path(), fs::perms(0755));
  std::string key(1024, '\0');
  std::random_device random;
  for (char& c : key) c = static_cast<char>(random());
  writeFile(dir_.path("munge.key"), key);
  fs::permissions(dir_.path("munge.key"), fs::perms::owner_read | fs::perms::owner_write);
  start({"/usr/sbin/munged", "--foreground", "--key-file=" + dir_.path("munge.key"),
         "--socket=" + dir_.path("munge.socket"), "--pid-file=" + dir_.path("munged.pid"),
         "--log-file=" + dir_.path("munged.log"), "--seed-file=" + dir_.path("munge.seed")},
        "munged.out");
  if (!waitFor(10, [&] { return fs::exists(dir_.path("munge.socket")); })) {
    failure_ = "munged did not start: " + readFile(dir_.path("munged.out")) + readFile(dir_.path("munged.log"));
    return false;
  }
  return true;
}

bool OneNodeCluster::startSlurm() {
  fs::create_directories(dir_.path("state"));
  fs::create_directories(dir_.path("spool"));
  const unsigned cpus = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::ofstream(configuration()) << "ClusterName=tabrisktest\n"
                                 << "SlurmctldHost=localhost(127.0.0.1)\n"
                                 << "SlurmUser=root\nSlurmdUser=root\n"
                                 << "SlurmctldPort=" << freePort() << "\nSlurmdPort=" << freePort() << "\n"
                                 << "AuthType=auth/munge\nCredType=cred/munge\n"
                                 << "AuthInfo=socket=" << dir_.path("munge.socket") << "\n"
                                 << "StateSaveLocation=" << dir_.path("state") << "\n"
                                 << "SlurmdSpoolDir=" << dir_.path("spool") << "\n"
                                 << "SlurmctldPidFile=" << dir_.path("slurmctld.pid") << "\n"
                                 << "SlurmdPidFile=" << dir_.path("slurmd.pid") << "\n"
                                 << "SlurmctldLogFile=" << dir_.path("slurmctld.log") << "\n"
                                 << "SlurmdLogFile=" << dir_.path("slurmd.log") << "\n"
                                 << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                                 << "JobAcctGatherType=jobacct_gather/none\n"
                                 << "AccountingStorageType=accounting_storage/none\nJobCompType=jobcomp/none\n"
                                 << "SchedulerType=sched/builtin\nSelectType=select/cons_tres\n"
                                 << "SelectTypeParameters=CR_Core\nReturnToService=2\nMpiDefault=none\n"
                                 << "NodeName=" << kNode << " NodeAddr=127.0.0.1 NodeHostname=localhost CPUs=" << cpus
                                 << " State=UNKNOWN\n"
                                 << "PartitionName=tabrisk Nodes=" << kNode << " Default=YES MaxTime=INFINITE State=UP\n";
  start({"/usr/sbin/slurmctld", "-D", "-i", "-f", configuration()}, "slurmctld.out");
  start({"/usr/sbin/slurmd", "-D", "-N", kNode, "-f", configuration()}, "slurmd.out");
  if (!waitFor(30, [&] { return ask({"sinfo", "-h", "-o", "%T"}) == "idle\n"; })) {
    failure_ = "the node did not come up: " + logs();
    return false;
  }
  return true;
}

std::string OneNodeCluster::ask(const std::vector<std::string>& argv) const {
  const std::vector<std::string> environment = {"SLURM_CONF=" + configuration(), "PATH=/usr/bin:/bin"};
  RunOptions options;
  options.environment = &environment;
  options.timeoutSeconds = 30;
  std::vector<std::string> command = argv;
  command[0] = "/usr/bin/" + command[0];
  return runProgram(command, options).out;
}

bool OneNodeCluster::waitUntilSettled(int seconds) const {
  return waitFor(seconds, [&] {
    std::istringstream jobs(ask({"squeue", "-h", "-o", "%T %r"}));
    for (std::string job; std::getline(jobs, job);) {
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
