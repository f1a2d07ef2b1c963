#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "farm/chunk_files.h"

namespace farm {

// What tabrisk is given for a chunk.
struct ChunkSettings {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int32_t fps = 0;
};

// One task of a render farm: a renderer's frames `first` to first + count - 1
// into tabrisk, kept at the chunk's path only when the movie holds every
// one of them, and put there as tabrisk puts a movie. A renderer that fails
// or ends early fails the task, with a line that names the range, and keeps
// the whole frames tabrisk had for the next run; so does a signal (INT, TERM,
// HUP, as a scheduler's cancel, a time limit or Ctrl-C sends them), which
// stops the renderer and tabrisk. SIGKILL leaves them in tabrisk's file. The
// next run of the range takes what runs left and has the renderer render
// only the frames after: it finds where to start in RENDER_FIRST and how
// many in RENDER_COUNT. What runs left of other settings is set aside,
// never joined.
class ChunkTask {
 public:
  ChunkTask(std::filesystem::path chunk, ChunkSettings settings, std::int64_t first, std::int64_t count);

  // Its status: 0 with the chunk at its path; 1 with a line on standard
  // error; 128 + n when signal n stopped it.
  int run(const std::vector<std::string>& renderer);

 private:
  struct Rendered {
    int toolStatus = 0;
    int rendererStatus = 0;
    std::string said;  // tabrisk's line, without its newline
    // As a pipeline's: tabrisk's where it failed, else the renderer's.
    int status() const { return toolStatus != 0 ? toolStatus : rendererStatus; }
  };
  Rendered render(const std::vector<std::string>& renderer);
  void takeWhatRunsLeft();
  void dropUnfinishedJoins() const;
  void findKept();
  bool take(const std::filesystem::path& file);
  void dropStagedBefore(std::int64_t from) const;
  // Why `file`'s frames are not of the range's settings, if they are not,
  // as words that follow "it holds n frames".
  std::string otherSettingsOf(const std::filesystem::path& file, std::int64_t* frames) const;
  void setAside(const std::filesystem::path& file, std::int64_t frames, const std::string& why);
  int place();
  void say(const std::string& what) const;
  [[noreturn]] void fail(const std::string& what) const;

  const ChunkFiles files_;
  const ChunkSettings settings_;
  const std::int64_t first_;
  const std::int64_t count_;
  std::int64_t kept_ = 0;  // frames of the range kept, from its first
};

}  // namespace farm
