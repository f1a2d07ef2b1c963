#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// What a child process left: its exit status (128 + signal when killed, -1
// when it had to be stopped for hanging), its standard output and error.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Writes the child's standard input, then returns; the pipe is closed after.
using Feeder = std::function<void(int fd)>;
Feeder bytesFeeder(std::string bytes);
// Writes `bytes` in pieces of `piece` bytes with `pauseMs` between them.
Feeder trickleFeeder(std::string bytes, std::size_t piece, int pauseMs);
// Feeds a running child and acts on it. Its input stays open until the child
// ends, as a producer's that never ends, unless the driver closes it and sets
// `fd` to -1.
using Driver = std::function<void(pid_t child, int& fd)>;

// Runs `body` in a forked child, as main would: a normal return is status 0.
Outcome runInChild(const std::function<void()>& body, const Feeder& feed = {});

struct RunOptions {
  Feeder feed;
  Driver drive;           // instead of feed
  std::string inputPath;  // standard input from this path instead of the feeder's pipe
  const std::vector<std::string>* environment = nullptr;  // replaces the environment
  std::function<void()> inChild;  // in the child, just before exec: limits, descriptors, user
  int timeoutSeconds = 60;
};
Outcome runProgram(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program started in the background, in a process group of its own so
// that no signal meant for the tests reaches it, with no input and its
// output and errors in the file `log`; -1 when it could not be forked.
pid_t startInBackground(const std::vector<std::string>& argv, const std::string& log);
// Stops one by its PID: SIGTERM, then SIGKILL if it has not gone within
// ten seconds.
void stopInBackground(pid_t pid);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
// A Unix socket bound at `path`, as what stands there; -1 where it cannot
// be. Its descriptor is the caller's to close.
int socketAt(const std::string& path);

// A fresh directory, removed with everything in it at the end of the test,
// once every movie in it has been read (see readEveryMovieIn).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name = "") const;

 private:
  std::string root_;
};
