/*
 * Runs a program, or a function of the test itself, in a forked child and gathers its exit status
 * and output. A thread feeds the child's input while the caller polls for its end against a
 * deadline; the output goes to files in a temporary folder, read once the child is reaped.
 * Programs can also be started in the background, where the caller has to stop them. The small
 * file, socket and folder helpers serve the tests as well as these runs.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "movie_reader.h"

namespace {

// A pipe may take only part of the bytes at once, so it writes on from where the last write
// stopped. With SIGPIPE ignored, a reader that is gone shows as an error here and does not kill
// the tests.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the child has gone; what is left is not wanted
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// A death by signal is told as a shell tells it: SIGKILL, 9, gives 137.
int statusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// Forks; the child gets the pipe as standard input and the two files as its
// output, then runs `child`, which must not return.
Outcome runForked(const std::function<void()>& child, const RunOptions& options) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  // Files rather than pipes: a child that writes much cannot block on output that nobody reads
  // until it ends.
  const std::string outPath = dir.path("out"), errPath = dir.path("err");
  int pipeFds[2];
  // Close-on-exec, or the program would hold a write end of its own input and never see it end.
  // The copies dup2 makes do not carry the flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Text still buffered here would be copied by the fork and written a second time by a child that
  // leaves through std::exit.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    // As a shell's foreground command has them, whatever ran the tests
    // (a background job ignores SIGINT and SIGQUIT).
    for (const int signal : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    // The mask is inherited through fork and exec: a signal blocked in the tests would stay
    // blocked in the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = options.inputPath.empty() ? pipeFds[0] : ::open(options.inputPath.c_str(), O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(127);
    }
    // Without exec nothing closes these: the write end would keep the input open.
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::close(out);
    ::close(err);
    if (options.inChild) options.inChild();
    child();
    ::_exit(127);
  }
  ::close(pipeFds[0]);
  // A thread of its own, since a write blocks while the pipe is full and the deadline below must
  // still be kept. It starts after the fork, so the child has no part of it.
  std::thread feeder([&] {
    if (options.drive) {
      options.drive(pid, pipeFds[1]);
      return;
    }
    if (options.feed) options.feed(pipeFds[1]);
    ::close(pipeFds[1]);
  });
  Outcome outcome;
  int raw = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  for (;;) {
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      outcome.status = statusOf(raw);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &raw, 0);
      // Not 137, so that a test can tell a missed deadline from a child that another SIGKILL
      // ended.
      outcome.status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Joined only after the child is reaped: a write still blocked then fails, as this process
  // closed its own read end, and the feeder can return.
  feeder.join();
  // The drive had charge of the write end; it is closed here unless the drive left it negative.
  if (options.drive && pipeFds[1] >= 0) ::close(pipeFds[1]);
  outcome.out = readFile(outPath);
  outcome.err = readFile(errPath);
  return outcome;
}

}  // namespace

Feeder bytesFeeder(std::string bytes) {
  return [bytes = std::move(bytes)](int fd) { writeAll(fd, bytes.data(), bytes.size()); };
}

// Ten bytes in pieces of 4 go out as 4, 4 and 2, with a pause after each, the last too. `piece`
// must be above 0, or the loop never advances.
Feeder trickleFeeder(std::string bytes, std::size_t piece, int pauseMs) {
  return [bytes = std::move(bytes), piece, pauseMs](int fd) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      writeAll(fd, bytes.data() + at, std::min(piece, bytes.size() - at));
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
  };
}

// The body works on the child's copy of memory: what it changes is not seen by the caller, who
// gets only the status and the output.
Outcome runInChild(const std::function<void()>& body, const Feeder& feed) {
  RunOptions options;
  options.feed = feed;
  options.timeoutSeconds = 120;
  return runForked(
      [&] {
        body();
        std::exit(0);
      },
      options);
}

Outcome runProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  const std::vector<std::string>* environment = options.environment;
  std::vector<char*> args;
  // Only pointers are kept, so the strings of `argv` must outlive the run; they do, as runForked
  // returns after the child's end.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  if (environment) {
    for (const auto& e : *environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
  }
  return runForked(
      [&] {
        if (environment) {
          ::execve(args[0], args.data(), env.data());
        } else {
          ::execv(args[0], args.data());
        }
      },
      options);
}

// Returns without waiting for the exec, so a program that cannot be started shows only as an exit
// with 127. The child gets a process group of its own, apart from signals sent to that of the
// tests.
pid_t startInBackground(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = ::open("/dev/null", O_RDONLY);
    if (out < 0 || none < 0 || ::dup2(none, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
    ::setpgid(0, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

// Gives the program ten seconds to end on SIGTERM before SIGKILL; either way it is reaped, and no
// zombie is left.
void stopInBackground(pid_t pid) {
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::waitpid(pid, nullptr, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads to the end without asking the size, which files in /proc give as 0. A file that cannot be
// opened gives an empty string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int socketAt(const std::string& path) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
  if (s >= 0) ::close(s);
  return -1;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tabrisk-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  root_ = pattern;
}

TempDir::~TempDir() {
  // Has to come before the removal, which takes the movies away.
  readEveryMovieIn(root_);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::path(const std::string& name) const {
  return name.empty() ? root_ : root_ + "/" + name;
}
