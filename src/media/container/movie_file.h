#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "media/base/error.h"
#include "media/muxer.h"
#include "media/output/output_file.h"
#include "media/video_format.h"

namespace media {

// The QuickTime file on disk: our own descriptor under libavformat's mov
// muxer, so that every write, seek and close is checked with errno's text.
// The movie appears at its path only when finish() succeeds. Every error it
// gives names the movie's path.
class MovieFile final : private MuxerOutput {
 public:
  MovieFile() = default;
  MovieFile(const MovieFile&) = delete;
  MovieFile& operator=(const MovieFile&) = delete;
  ~MovieFile();

  // A ProRes 4444 track with alpha of the format's size and colour, of
  // `rate` frames a second where it is known (else 0).
  ErrorRef create(const std::filesystem::path& path, const VideoFormat& format, std::int32_t rate);
  // The track's time scale is the frames' timescale, so this waits for the
  // first frame; a run without frames makes no movie. Each frame lasts
  // `frameDuration` of it (see Muxer::writeHeader).
  ErrorRef writeHeader(std::int32_t timescale, std::int32_t frameDuration);
  bool headerWritten() const { return headerWritten_; }
  // A frame's packet at `pts`, in units of 1/timescale, and then the record
  // of where it is and of its checksum (checksumOf its bytes), beside it.
  ErrorRef writePacket(const std::uint8_t* data, std::size_t size, std::int64_t pts, std::uint64_t checksum);
  // Trailer, flush, and the file put at its path, each checked.
  ErrorRef finish();
  // See OutputFile::unflushedFolder.
  ErrorRef unflushedFolder() const { return aboutFile(output_.unflushedFolder(), path_); }
  // Removes the unfinished file; safe while a packet is being written. Both
  // name what they could not remove (see OutputFile::discard).
  std::string discard() { return output_.discard(); }
  // Releases the muxer after a failure and removes the file.
  std::string abandon();

 private:
  int write(const std::uint8_t* data, int size) override;
  std::int64_t seek(std::int64_t offset, int whence) override;
  std::int64_t size() override;
  void startWriteback(int written);
  // The muxer does not look at every answer of ours, so a call of ours that
  // failed fails the step, whatever the muxer said.
  ErrorRef checked(ErrorRef fromMuxer, const char* what) const;
  // Keeps the first failure of a call of ours; the muxer's code for it.
  int failed(int cause);

  std::string path_;  // as it was given
  OutputFile output_;
  std::unique_ptr<Muxer> muxer_;
  bool headerWritten_ = false;
  int lastErrno_ = 0;  // of the first call of ours that failed
  std::int64_t unflushed_ = 0;  // written since the disk was last asked to take it
  std::int64_t position_ = 0;   // in the file, where the next write goes
};

}  // namespace media
