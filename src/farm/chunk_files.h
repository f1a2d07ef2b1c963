#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace farm {

// What stands beside a chunk while its range is rendered, under names that
// no join takes:
//   .<chunk>.kept-<n>            the range's first n frames, which runs cut
//                                short left (a finished movie)
//   .<chunk>.from-<f>.rendering  the movie of a run from frame f, until its
//                                frames are known whole; tabrisk's hidden
//                                file and its checksums beside it meanwhile
//   .<chunk>.joining             a movie of kept frames being made
//   .<chunk>.set-aside-<n>       kept frames of settings not the range's
// and tabrisk's hidden files of each, and of the chunk itself.
class ChunkFiles {
 public:
  explicit ChunkFiles(std::filesystem::path chunk);

  const std::filesystem::path& chunk() const { return chunk_; }
  std::filesystem::path kept(std::int64_t frames) const;
  std::filesystem::path staged(std::int64_t from) const;
  std::filesystem::path joining() const { return named(".joining"); }
  std::filesystem::path setAside(std::int64_t frames) const;

  // Every kept file, by its frames.
  struct Kept {
    std::int64_t frames;
    std::filesystem::path path;
  };
  std::vector<Kept> keptFiles() const;
  // The run files of tabrisk's for `movie` (one of the names above, or the
  // chunk), their checksums left out.
  std::vector<std::filesystem::path> runFilesOf(const std::filesystem::path& movie) const;
  // Every staged movie and tabrisk's files for it, by the frame its run
  // started from.
  struct Staged {
    std::int64_t from;
    std::filesystem::path path;
  };
  std::vector<Staged> stagedFiles() const;
  // Everything above but the chunk itself.
  std::vector<std::filesystem::path> all() const;

 private:
  std::filesystem::path named(const std::string& suffix) const;
  std::vector<std::string> entries() const;

  std::filesystem::path chunk_;
  std::filesystem::path folder_;
  std::string base_;
};

// Whether a live run of tabrisk holds `path` (its file, or its checksums).
bool heldByALiveRun(const std::filesystem::path& path);

}  // namespace farm
