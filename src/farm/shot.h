#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace farm {

// A shot as its file describes it, one setting a line, "key=value" (the
// value runs to the line's end; a line that begins with # is a comment):
//   name    what its movie, chunks and jobs are named after: <name>.mov,
//           <name>-<task>.mov, render-<name> and join-<name>
//   frames  its frames, chunk those a task renders (the last one fewer)
//   width, height, fps   its frames', as tabrisk takes them
//   render  the command, a line of sh's run in the shot's folder, that
//           writes frames $RENDER_FIRST to $RENDER_FIRST + $RENDER_COUNT - 1
//           as raw RGBA on its standard output
//   sbatch  an option for sbatch, one a line, given to each of its jobs
//           (--time=30, --partition=render, --account=...)
// Its movies go into the file's folder, where its jobs run.
struct Shot {
  std::filesystem::path file;    // as it was given
  std::filesystem::path folder;  // the file's, whole
  std::string name;
  std::int64_t frames = 0;
  std::int64_t chunk = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t fps = 0;
  std::string render;
  std::vector<std::string> sbatch;
};

// Why the file at `path` describes no shot, naming the line; empty when
// it does.
std::string readShot(const std::filesystem::path& path, Shot* shot);

// The frames a task renders.
struct Range {
  int task = 0;
  std::int64_t first = 0;
  std::int64_t count = 0;
};
std::vector<Range> rangesOf(const Shot& shot);
// "first-last".
std::string framesOf(const Range& range);

std::filesystem::path movieOf(const Shot& shot);
std::filesystem::path chunkOf(const Shot& shot, int task);

}  // namespace farm
