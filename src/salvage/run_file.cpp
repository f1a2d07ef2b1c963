#include "salvage/run_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "media/output/run_file_name.h"
#include "salvage/frame_check.h"

namespace salvage {

namespace {

constexpr std::size_t kAtomHeader = 8;
// What every movie of tabrisk's begins with: its file type atom.
constexpr std::uint8_t kFileType[kAtomHeader] = {0, 0, 0, 0x14, 'f', 't', 'y', 'p'};
constexpr const char* kNoFrameOfOurs = "its movie data holds no frame of tabrisk's";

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

}  // namespace

RunFile::RunFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
  if (name) rate_ = name->rate;
  // A run killed before its first frame leaves an empty file, or the start
  // of one.
  std::uint8_t start[kAtomHeader] = {};
  const std::size_t head = static_cast<std::size_t>(std::min<off_t>(bytes_, kAtomHeader));
  if (!read(0, start, head) || std::memcmp(start, kFileType, head) != 0) {
    failure_ = "neither a movie of tabrisk's nor a file a run of it was writing";
  } else if (head == kAtomHeader) {
    readAtoms();
  } else if (!name) {
    failure_ = "too short to be a movie of tabrisk's, and not named as a run's file";
  }
}

RunFile::~RunFile() {
  if (fd_ >= 0) ::close(fd_);
}

// The top level: the file type, the movie's data, its index once it is
// finished. The data of a run that is still open (or was killed) runs to
// the end of the file: its size is written at the finish.
void RunFile::readAtoms() {
  for (off_t at = 0; at + static_cast<off_t>(kAtomHeader) <= bytes_;) {
    std::uint8_t header[16];
    if (!read(at, header, kAtomHeader)) break;
    std::uint64_t size = bigEndian32(header);
    off_t body = at + static_cast<off_t>(kAtomHeader);
    if (size == 1) {
      if (!read(at + 8, header + 8, 8)) break;
      size = bigEndian64(header + 8);
      body += 8;
    }
    const off_t end = size == 0 ? bytes_ : at + static_cast<off_t>(size);
    if (size != 0 && end < body) break;
    if (std::memcmp(header + 4, "mdat", 4) == 0) readFrames(body, std::min(end, bytes_));
    if (std::memcmp(header + 4, "moov", 4) == 0 && end <= bytes_ && !readRate(body, end)) break;
    at = end;
  }
}

void RunFile::readFrames(off_t from, off_t end) {
  std::vector<std::uint8_t> frame;
  for (off_t at = from; at + static_cast<off_t>(kSmallestFrame) <= end;) {
    std::uint8_t prefix[kFramePrefixBytes];
    if (!read(at, prefix, sizeof prefix)) return;
    const std::uint32_t size = bigEndian32(prefix);
    // A frame cut short is a torn tail; one that is whole but not ours, at
    // the start, makes the file another's.
    const bool cut = at + static_cast<off_t>(size) > end && std::memcmp(prefix + 4, "icpf", 4) == 0;
    if (size < kSmallestFrame || cut) {
      if (frames_.empty() && !cut) failure_ = kNoFrameOfOurs;
      return;
    }
    frame.resize(size);
    if (!read(at, frame.data(), size)) return;
    const std::optional<media::VideoFormat> format = checkFrame(frame.data(), size);
    if (frames_.empty() && !format) failure_ = kNoFrameOfOurs;
    if (!format || (!frames_.empty() && !sameTrack(*format, format_))) return;
    if (frames_.empty()) format_ = *format;
    frames_.push_back({at, size});
    at += size;
  }
}

// The movie header's time scale, which tabrisk makes the frame rate.
bool RunFile::readRate(off_t movieAtom, off_t end) {
  for (off_t at = movieAtom; at + 8 <= end;) {
    std::uint8_t header[8 + 24];
    if (!read(at, header, 8)) return false;
    const std::uint32_t size = bigEndian32(header);
    if (size < 8 || at + size > end) return false;
    if (std::memcmp(header + 4, "mvhd", 4) == 0 && size >= sizeof header && read(at, header, sizeof header)) {
      const std::uint8_t* timescale = header + 8 + (header[8] == 1 ? 20 : 12);
      const std::int64_t rate = bigEndian32(timescale);
      if (rate > 0 && rate <= INT32_MAX && rate_ == 0) rate_ = static_cast<std::int32_t>(rate);
      return true;
    }
    at += size;
  }
  return true;
}

std::vector<std::uint8_t> RunFile::frame(std::size_t n) const {
  std::vector<std::uint8_t> bytes(frames_[n].size);
  if (!read(frames_[n].offset, bytes.data(), bytes.size())) bytes.clear();
  return bytes;
}

bool RunFile::read(off_t offset, void* to, std::size_t size) const {
  auto* at = static_cast<char*>(to);
  while (size > 0) {
    const ssize_t got = ::pread(fd_, at, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    offset += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace salvage
