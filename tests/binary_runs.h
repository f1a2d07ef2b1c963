#pragma once

#include <string>
#include <vector>

#include "child_process.h"

// Where the tool's binary is, and the salvage's beside it.
std::string tabriskBinary();
std::string salvageBinary();
// A copy of it, with its muxer's module, in `folder` that every user can
// run, wherever the build is.
std::string reachableCopyOfTabrisk(const std::string& folder);
// The tool's binary on `args` after its own path.
Outcome runTabrisk(const std::vector<std::string>& args, RunOptions options = {});
// `stream` piped into a run at 30 fps.
Outcome encodeStream(const std::string& path, int width, int height, const std::string& stream,
                     RunOptions options = {});

// One line that ends in a newline.
bool isOneLine(const std::string& text);
// Whether the run's file at `path` holds a whole frame: a run records each
// frame beside its file, in its checksums, once the frame is in the file.
bool holdsAWholeFrame(const std::string& path);
// The names in a folder, hidden ones too, sorted.
std::vector<std::string> folderEntries(const std::string& folder);
// Returns once the reader of the pipe at `fd` has taken everything written,
// or is gone.
void waitUntilRead(int fd);
// Returns once the process's main thread has been seen waiting on a futex
// several times in a row, as the tool's does while its movie is finished;
// false when that did not happen within seconds.
bool waitUntilFinishing(pid_t pid);
