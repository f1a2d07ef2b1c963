// How long after exec tabrisk takes SIGTERM as it should (the input ends,
// "ok 0", status 143) rather than dying by the default action: each delay
// after the exec, so many runs, and how many of them had their handler.
//
//   handlers_ready <tabrisk> [runs per delay]        (default 200)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

extern char** environ;

namespace {

// Whether a run signalled `delay` after its exec had its handler then.
bool handledAfter(const char* tool, std::chrono::microseconds delay) {
  int input[2];
  if (::pipe2(input, O_CLOEXEC) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string path = "/tmp/handlers-ready-" + std::to_string(::getpid()) + ".mov";
  char* argv[] = {const_cast<char*>(tool), const_cast<char*>(path.c_str()), const_cast<char*>("16"),
                  const_cast<char*>("8"), const_cast<char*>("24"), nullptr};
  pid_t child = 0;
  // glibc's posix_spawn returns once the child has called exec.
  if (::posix_spawn(&child, tool, &actions, nullptr, argv, environ) != 0) std::exit(1);
  const auto started = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  std::this_thread::sleep_until(started + delay);
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(input[1]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: handlers_ready <tabrisk> [runs per delay]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 200;
  std::printf("delay after exec   handled\n");
  for (const int us : {0, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 35000, 50000, 100000}) {
    int handled = 0;
    for (int run = 0; run < runs; ++run) handled += handledAfter(argv[1], std::chrono::microseconds(us));
    std::printf("%8.1f ms        %4d of %d\n", us / 1000.0, handled, runs);
  }
}
