#include "salvage/run_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "media/base/checksum.h"
#include "media/output/frame_checksums.h"
#include "media/output/run_file_name.h"
#include "salvage/frame_check.h"

namespace salvage {

namespace {

constexpr std::size_t kAtomHeader = 8;
// What every movie of tabrisk's begins with: its file type atom.
constexpr std::uint8_t kFileType[kAtomHeader] = {0, 0, 0, 0x14, 'f', 't', 'y', 'p'};
constexpr const char* kNoFrameOfOurs = "its movie data holds no frame of tabrisk's";
constexpr int kReadOnly = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::uint32_t bigEndian32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
         static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}
std::uint64_t bigEndian64(const std::uint8_t* at) {
  return static_cast<std::uint64_t>(bigEndian32(at)) << 32 | bigEndian32(at + 4);
}

bool sameTrack(const media::VideoFormat& a, const media::VideoFormat& b) {
  return a.width == b.width && a.height == b.height && std::memcmp(a.colour.codes, b.colour.codes, sizeof a.colour.codes) == 0;
}

// All of `size` bytes at `offset`, or false with why not: an error, or an
// end before them, as a file that shrinks while it is read meets.
bool readFully(int fd, off_t offset, void* to, std::size_t size, std::string* why) {
  auto* at = static_cast<char*>(to);
  while (size > 0) {
    const ssize_t got = ::pread(fd, at, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = "reading it: " + std::generic_category().message(errno);
      return false;
    }
    if (got == 0) {
      *why = "it grew shorter while it was read";
      return false;
    }
    at += got;
    offset += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string sizeOf(const media::VideoFormat& format) {
  return std::to_string(format.width) + "x" + std::to_string(format.height);
}

}  // namespace

RunFile::RunFile(const std::string& path, Reading reading) : path_(path), reading_(reading) {
  fd_ = ::open(path.c_str(), kReadOnly);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    failure_ = std::generic_category().message(errno);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    failure_ = "not a regular file";
    return;
  }
  bytes_ = st.st_size;
  live_ = ::flock(fd_, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  const auto name = media::parseRunFileName(std::filesystem::path(path).filename().string());
  if (name) {
    rate_ = name->rate;
    openChecksums();
    if (!failure_.empty() || live_) return;
  }
  // A run killed before its first frame leaves an empty file, or the start
  // of one. A power cut may lose the start of a run's file, whose
  // checksums say that it is one: no frame of it is proved then.
  std::uint8_t start[kAtomHeader] = {};
  const std::size_t head = static_cast<std::size_t>(std::min<off_t>(bytes_, kAtomHeader));
  if (!read(fd_, 0, start, head)) return;
  if (std::memcmp(start, kFileType, head) != 0) {
    if (!checksummed()) failure_ = "neither a movie of tabrisk's nor a file a run of it was writing";
  } else if (head == kAtomHeader) {
    readAtoms();
  } else if (!name) {
    failure_ = "too short to be a movie of tabrisk's, and not named as a run's file";
  }
}

RunFile::~RunFile() {
  if (fd_ >= 0) ::close(fd_);
  if (checksums_ >= 0) ::close(checksums_);
}

// A run's file of an older tabrisk has none: its frames are held to the
// syntax alone. One whose header a power cut lost or zeroed proves no frame.
void RunFile::openChecksums() {
  const std::string path = media::checksumsNameOf(path_);
  checksums_ = ::open(path.c_str(), kReadOnly | O_NOFOLLOW);
  struct stat st {};
  if (checksums_ < 0 && errno == ENOENT) return;
  if (checksums_ < 0 || ::fstat(checksums_, &st) != 0) {
    failure_ = "its checksums (" + path + ") cannot be read: " + std::generic_category().message(errno);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    failure_ = "its checksums (" + path + ") are not a regular file";
    return;
  }
  // A run holds them locked from before its file had a name.
  live_ = live_ || (::flock(checksums_, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK);
  checksumBytes_ = st.st_size;
  char header[media::kChecksumsHeader.size()] = {};
  if (checksumBytes_ < static_cast<off_t>(sizeof header)) {
    checksumBytes_ = 0;
  } else if (read(checksums_, 0, header, sizeof header) &&
             std::string_view(header, sizeof header) != media::kChecksumsHeader) {
    checksumBytes_ = 0;
  }
}

// The top level: the file type, the movie's data, its index once it is
// finished. The data of a run that is still open (or was killed) runs to
// the end of the file: its size is written at the finish.
void RunFile::readAtoms() {
  for (off_t at = 0; at + static_cast<off_t>(kAtomHeader) <= bytes_ && failure_.empty();) {
    std::uint8_t header[16];
    if (!read(fd_, at, header, kAtomHeader)) return;
    std::uint64_t size = bigEndian32(header);
    off_t body = at + static_cast<off_t>(kAtomHeader);
    if (size == 1) {
      if (body + 8 > bytes_ || !read(fd_, body, header + 8, 8)) return;
      size = bigEndian64(header + 8);
      body += 8;
    }
    // A size past what off_t holds is past the file.
    if (size > static_cast<std::uint64_t>(bytes_)) size = static_cast<std::uint64_t>(bytes_) + 1;
    const off_t end = size == 0 ? bytes_ : at + static_cast<off_t>(size);
    if (size != 0 && end < body) return;
    if (std::memcmp(header + 4, "mdat", 4) == 0) readFrames(body, std::min(end, bytes_));
    if (std::memcmp(header + 4, "moov", 4) == 0 && end <= bytes_ && !readRate(body, end)) return;
    at = end;
  }
}

// Each frame's start first, so that no size it gives is read, nor
// allocated, before it is known to fit in the file and in a frame of the
// track's size. A frame that lies so at the start makes the file one that
// cannot be salvaged; anywhere else, as any damage, it ends the frames.
void RunFile::readFrames(off_t from, off_t end) {
  std::vector<std::uint8_t> bytes;
  for (off_t at = from; failure_.empty();) {
    const std::size_t n = frames_.size();
    std::uint8_t start[kFrameStartBytes];
    if (at + static_cast<off_t>(sizeof start) > end || !read(fd_, at, start, sizeof start)) return;
    const std::optional<FrameStart> frame = readFrameStart(start);
    // The first frame decides whether the file is ours, where no checksums
    // say so already.
    const bool first = n == 0 && !checksummed();
    if (!frame) {
      if (first) failure_ = kNoFrameOfOurs;
      return;
    }
    if (n > 0 && !sameTrack(frame->format, format_)) return;
    const std::size_t largest = largestFrame(frame->format);
    if (frame->size > largest) {
      if (n == 0) {
        failure_ = "its first frame says it has " + std::to_string(frame->size) + " bytes, more than a frame of " +
                   sizeOf(frame->format) + " can (" + std::to_string(largest) + ")";
      }
      return;
    }
    // Cut short, as a kill in the middle of it leaves it.
    if (at + static_cast<off_t>(frame->size) > end) return;
    if (reading_ == Reading::Counting) {
      if (n == 0) format_ = frame->format;
      frames_.push_back({at, frame->size, 0});
      at += static_cast<off_t>(frame->size);
      continue;
    }
    bytes.resize(frame->size);
    if (!read(fd_, at, bytes.data(), bytes.size())) return;
    const std::uint64_t checksum = media::checksumOf(bytes.data(), bytes.size());
    if (!proved(n, at, bytes.size(), checksum)) return;
    if (!followsTheSyntax(bytes.data(), bytes.size())) {
      if (first) failure_ = kNoFrameOfOurs;
      return;
    }
    if (n == 0) format_ = frame->format;
    frames_.push_back({at, frame->size, checksum});
    at += static_cast<off_t>(frame->size);
  }
}

bool RunFile::proved(std::size_t n, off_t at, std::size_t size, std::uint64_t checksum) {
  if (!checksummed()) return true;
  const std::uint64_t where = media::checksumRecordAt(n);
  std::uint8_t bytes[media::kChecksumRecordBytes];
  if (where + sizeof bytes > static_cast<std::uint64_t>(checksumBytes_)) return false;
  if (!read(checksums_, static_cast<off_t>(where), bytes, sizeof bytes)) return false;
  const std::optional<media::FrameRecord> record = media::decodeRecord(bytes);
  return record && record->offset == static_cast<std::uint64_t>(at) && record->size == size &&
         record->checksum == checksum;
}

// The movie header's time scale, which tabrisk makes the frame rate.
bool RunFile::readRate(off_t movieAtom, off_t end) {
  for (off_t at = movieAtom; at + 8 <= end;) {
    std::uint8_t header[8 + 24];
    if (!read(fd_, at, header, 8)) return false;
    const std::uint32_t size = bigEndian32(header);
    if (size < 8 || at + size > end) return false;
    if (std::memcmp(header + 4, "mvhd", 4) == 0 && size >= sizeof header) {
      if (!read(fd_, at, header, sizeof header)) return false;
      const std::uint8_t* timescale = header + 8 + (header[8] == 1 ? 20 : 12);
      const std::int64_t rate = bigEndian32(timescale);
      if (rate > 0 && rate <= INT32_MAX && rate_ == 0) rate_ = static_cast<std::int32_t>(rate);
      return true;
    }
    at += size;
  }
  return true;
}

std::vector<std::uint8_t> RunFile::frame(std::size_t n, std::uint64_t* checksum, std::string* why) const {
  const Span& span = frames_[n];
  std::vector<std::uint8_t> bytes(span.size);
  if (!readFully(fd_, span.offset, bytes.data(), bytes.size(), why)) return {};
  if (media::checksumOf(bytes.data(), bytes.size()) != span.checksum) {
    *why = "its frame " + std::to_string(n) + " changed after it was read";
    return {};
  }
  *checksum = span.checksum;
  return bytes;
}

bool RunFile::read(int fd, off_t offset, void* to, std::size_t size) {
  std::string why;
  if (readFully(fd, offset, to, size, &why)) return true;
  failure_ = fd == fd_ ? why : "its checksums: " + why;
  return false;
}

}  // namespace salvage
