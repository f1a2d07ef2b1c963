#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/video_format.h"

namespace salvage {

// What a file holds of tabrisk's: a run's hidden file, which a killed run
// leaves without an index, or a finished movie of tabrisk's; their frames
// are read the same way, from the start of the movie's data, each checked
// whole (see checkFrame). The first frame that is not whole, a torn or
// zeroed tail as a kill or a power cut leaves, ends them.
class RunFile {
 public:
  // Opens and reads `path`; failure() says why it holds nothing of ours.
  explicit RunFile(const std::string& path);
  ~RunFile();
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  const std::string& failure() const { return failure_; }
  // Whether a run that is still alive holds it (see media::OutputFile).
  bool live() const { return live_; }
  std::size_t frames() const { return frames_.size(); }
  off_t bytes() const { return bytes_; }
  // Of the first frame; that of every other is the same.
  const media::VideoFormat& format() const { return format_; }
  // Frames a second, as the run's file name or the movie's index says; 0
  // where neither does.
  std::int32_t rate() const { return rate_; }
  // Frame `n`'s bytes, read again from the file; empty when that fails.
  std::vector<std::uint8_t> frame(std::size_t n) const;

 private:
  struct Span {
    off_t offset;
    std::uint32_t size;
  };
  void readAtoms();
  void readFrames(off_t from, off_t end);
  bool readRate(off_t movieAtom, off_t end);
  bool read(off_t offset, void* to, std::size_t size) const;

  std::string path_;
  int fd_ = -1;
  bool live_ = false;
  off_t bytes_ = 0;
  std::vector<Span> frames_;
  media::VideoFormat format_;
  std::int32_t rate_ = 0;
  std::string failure_;
};

}  // namespace salvage
