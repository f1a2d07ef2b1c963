#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace farm {

// A program of tabrisk's installed beside the one that runs (tabrisk,
// render-chunk, tabrisk-farm), by its whole path.
std::string besideThisProgram(const std::string& name);

// Starts `argv` (its first word found on PATH, as a shell finds a command,
// where it names no path) with `environment` ("NAME=value") added to this
// process's own, its standard input, output and error from `in`, `out` and
// `err` where they are not -1; -1, with errno, where it could not fork.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int in, int out,
            int err = -1);

// The status of `pid` as a shell gives it: its exit status, or 128 + the
// signal that ended it; waits through signals that interrupt the wait.
int statusOf(pid_t pid);

// `argv` run to its end, with `input` on its standard input: its status
// (127 where it could not start), its output and its errors.
struct Ran {
  int status = 127;
  std::string out;
  std::string err;
};
Ran run(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace farm
