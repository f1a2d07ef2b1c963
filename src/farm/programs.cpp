/*
 * Starts child programs and collects what they print and how they end. The child's side of a fork
 * sets up signals, descriptors and environment before it becomes the program, and a failure there
 * comes back as an exit status. A full run joins three pipes to such a child, serves them from one
 * poll loop until both outputs end, then reaps it.
 */
#include "farm/programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "media/base/this_program.h"
#include "media/base/write_fully.h"

extern char** environ;

namespace farm {

namespace {

constexpr int kCannotStart = 127;

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string besideThisProgram(const std::string& name) {
  const std::optional<std::filesystem::path> folder = media::folderOfThisProgram();
  return folder ? (*folder / name).string() : name;
}

pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int in, int out,
            int err) {
  // The pointers borrow the strings of `argv`, and execvp needs the null that ends them.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // What the parent takes or ignores is the child's own again.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The copies dup2 makes lose close-on-exec, so the child keeps its end of a pipe as 0, 1 or 2
  // while the O_CLOEXEC originals close at the exec.
  if ((in >= 0 && ::dup2(in, STDIN_FILENO) < 0) || (out >= 0 && ::dup2(out, STDOUT_FILENO) < 0) ||
      (err >= 0 && ::dup2(err, STDERR_FILENO) < 0)) {
    ::_exit(kCannotStart);
  }
  // putenv keeps the pointer itself, so the strings must last until the exec.
  for (const std::string& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
  ::execvp(args[0], args.data());
  // execvp returns only when it fails.
  const std::string why = argv[0] + ": " + std::strerror(errno) + "\n";
  (void)media::writeFully(STDERR_FILENO, why.data(), why.size());
  ::_exit(kCannotStart);
}

int statusOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kCannotStart;
  }
  // An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Both of the child's outputs read as they come, so that neither fills
// while the other is waited on, and its input written as it reads it.
Ran run(const std::vector<std::string>& argv, const std::string& input) {
  Ran ran;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  const auto closeAll = [&] {
    for (int* p : {in, out, err}) {
      closeIfOpen(p[0]);
      closeIfOpen(p[1]);
    }
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ran.err = std::strerror(errno);
    closeAll();
    return ran;
  }
  const pid_t pid = start(argv, {}, in[0], out[1], err[1]);
  // While the parent held a write end of `out` or `err`, reading it would never meet its end.
  closeIfOpen(in[0]);
  closeIfOpen(out[1]);
  closeIfOpen(err[1]);
  if (pid < 0) {
    ran.err = std::strerror(errno);
    closeAll();
    return ran;
  }
  (void)::fcntl(in[1], F_SETFL, O_NONBLOCK);
  std::size_t written = 0;
  if (input.empty()) closeIfOpen(in[1]);
  while (out[0] >= 0 || err[0] >= 0) {
    // poll passes over a negative descriptor and leaves its revents 0, so a closed pipe needs no
    // case of its own.
    pollfd polled[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (::poll(polled, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts too: the read then drains what is left and at last gives 0, which closes
      // the pipe.
      if (!polled[i].revents) continue;
      char buffer[4096];
      const ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        closeIfOpen(i == 0 ? out[0] : err[0]);
      } else {
        (i == 0 ? ran.out : ran.err).append(buffer, static_cast<std::size_t>(got));
      }
    }
    if (polled[2].revents) {
      const ssize_t put = ::write(in[1], input.data() + written, input.size() - written);
      if (put > 0) written += static_cast<std::size_t>(put);
      // A full pipe or an interruption leaves `written` for the next round; another error gives up
      // the rest of the input.
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) closeIfOpen(in[1]);
    }
  }
  // The input may still be open here; closing it before the wait lets a child that still reads it
  // meet its end.
  closeAll();
  ran.status = statusOf(pid);
  return ran;
}

}  // namespace farm
