#include "media/container/movie_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "media/base/write_fully.h"
#include "media/container/muxer_module.h"

namespace media {

MovieFile::~MovieFile() { (void)abandon(); }

// The muxer first: a process that cannot load it makes no file.
ErrorRef MovieFile::create(const std::filesystem::path& path, const VideoFormat& format, std::int32_t rate) {
  path_ = path.string();
  ErrorRef failure;
  muxer_ = openMuxer(format, *this, failure);
  if (failure) return failure;
  return aboutFile(output_.create(path, rate), path_);
}

ErrorRef MovieFile::writeHeader(std::int32_t timescale, std::int32_t frameDuration) {
  headerWritten_ = true;
  return aboutFile(checked(muxer_->writeHeader(timescale, frameDuration), kWritingTheHeader), path_);
}

// The muxer hands every packet on to the file whole before it returns, so
// that the packet ends where the file's writes do.
ErrorRef MovieFile::writePacket(const std::uint8_t* data, std::size_t size, std::int64_t pts,
                                std::uint64_t checksum) {
  if (auto e = checked(muxer_->writePacket(data, size, pts), kWritingAFrame)) return aboutFile(e, path_);
  const auto end = static_cast<std::uint64_t>(position_);
  return aboutFile(output_.recordFrame({end - size, size, checksum}), path_);
}

ErrorRef MovieFile::finish() {
  if (auto e = checked(muxer_->writeTrailer(), kWritingTheIndex)) return aboutFile(e, path_);
  muxer_.reset();
  return aboutFile(output_.commit(), path_);
}

std::string MovieFile::abandon() {
  muxer_.reset();
  return output_.discard();
}

// The muxer does not look at what every seek answers (the index's sizes
// are written back through them). The system's own words first: the muxer
// only sees a generic I/O failure.
ErrorRef MovieFile::checked(ErrorRef fromMuxer, const char* what) const {
  if (lastErrno_ != 0) return systemError(lastErrno_, what);
  return fromMuxer;
}

int MovieFile::failed(int cause) {
  if (lastErrno_ == 0) lastErrno_ = cause;
  return -cause;
}

int MovieFile::write(const std::uint8_t* data, int size) {
  if (const int cause = writeFully(output_.descriptor(), data, static_cast<std::size_t>(size))) return failed(cause);
  position_ += size;
  startWriteback(size);
  return size;
}

// The disk takes the movie while it is being written, so that the flush
// before the rename has little left to wait for. Only a start: a file system
// that cannot is flushed at the end as well.
void MovieFile::startWriteback(int written) {
  constexpr std::int64_t kEvery = 16 << 20;
  unflushed_ += written;
  if (unflushed_ < kEvery) return;
  unflushed_ = 0;
  (void)::sync_file_range(output_.descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

std::int64_t MovieFile::seek(std::int64_t offset, int whence) {
  const off_t at = ::lseek(output_.descriptor(), offset, whence);
  if (at < 0) return failed(errno);
  position_ = at;
  return at;
}

std::int64_t MovieFile::size() {
  struct stat st {};
  if (::fstat(output_.descriptor(), &st) != 0) return failed(errno);
  return st.st_size;
}

}  // namespace media
