#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/video_format.h"

namespace salvage {

// What a file holds of tabrisk's: a run's hidden file, which a killed run
// leaves without an index, or a finished movie of tabrisk's; their frames
// are read the same way, from the start of the movie's data. A frame is
// taken only when it is proved to be the one the run wrote: whole, of the
// track's size, every code of it as the format's syntax has it, and, where
// the run's checksums stand beside its file, the frame its record names.
// The first frame that is not, a torn, zeroed or damaged tail as a kill or
// a power cut leaves, ends them; so does the first one without its record
// where the checksums stand. A size read from the file is never trusted
// beyond the file, nor beyond the largest frame of the track's size, and a
// failed read is a failure, never an end.
class RunFile {
 public:
  // How much of each frame is read: all of it, proved as above; or its start
  // alone, its size and its header, for what counts the frames of a movie
  // rather than take them (a farm's view of its chunks): checked as far as
  // that goes, it cannot tell a damaged frame from a whole one.
  enum class Reading { Proving, Counting };
  // Opens and reads `path`; failure() says why it holds nothing of ours,
  // or could not be read.
  explicit RunFile(const std::string& path, Reading reading = Reading::Proving);
  ~RunFile();
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  const std::string& failure() const { return failure_; }
  // Whether a run that is still alive holds it, or its checksums (see
  // media::OutputFile); nothing more is read of it then.
  bool live() const { return live_; }
  std::size_t frames() const { return frames_.size(); }
  off_t bytes() const { return bytes_; }
  // Of the first frame; that of every other is the same.
  const media::VideoFormat& format() const { return format_; }
  // Frames a second, as the run's file name or the movie's index says; 0
  // where neither does.
  std::int32_t rate() const { return rate_; }
  // Whether the run's checksums stood beside it: each frame was proved by
  // its record.
  bool checksummed() const { return checksums_ >= 0; }
  // Frame `n`'s bytes, read again, and its checksum; empty, with why in
  // `why`, when it cannot be read or is no longer what was checked. Of a
  // file read to prove its frames.
  std::vector<std::uint8_t> frame(std::size_t n, std::uint64_t* checksum, std::string* why) const;

 private:
  struct Span {
    off_t offset;
    std::uint32_t size;
    std::uint64_t checksum;
  };
  void openChecksums();
  void readAtoms();
  void readFrames(off_t from, off_t end);
  // Whether frame `n`, at `at`, is the one its record names, where the
  // checksums stand.
  bool proved(std::size_t n, off_t at, std::size_t size, std::uint64_t checksum);
  bool readRate(off_t movieAtom, off_t end);
  // False, with the failure kept, where not all of it could be read.
  bool read(int fd, off_t offset, void* to, std::size_t size);

  std::string path_;
  Reading reading_;
  int fd_ = -1;
  int checksums_ = -1;  // the run's, beside its file, where they stand
  off_t checksumBytes_ = 0;
  bool live_ = false;
  off_t bytes_ = 0;
  std::vector<Span> frames_;
  media::VideoFormat format_;
  std::int32_t rate_ = 0;
  std::string failure_;
};

}  // namespace salvage
