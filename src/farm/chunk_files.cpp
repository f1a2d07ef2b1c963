/*
 * Builds the hidden names that stand beside a chunk and finds them again by listing its folder.
 * The constructor splits the chunk's path into folder and base name; one set of methods composes
 * names from these, the other matches each folder entry against the same prefixes and reads the
 * frame number back out. Nothing is cached, so each call sees the folder as it is then. Whether a
 * run still holds a file is asked of the kernel, through its lock.
 */
#include "farm/chunk_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "media/output/run_file_name.h"

namespace farm {

namespace {

// The whole number that `text` is, digits alone.
std::optional<std::int64_t> numberIn(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The parse must end where the text does, so "12" gives 12 while "12x", an empty text or a
  // number past 64 bits gives none.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// A shared lock is refused with EWOULDBLOCK only while another open file holds an exclusive one.
// If it is granted, the close drops it again. A path that cannot be opened, a symbolic link among
// them, counts as not held.
bool held(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}

// These words both build and match names that outlive a run: change one and files left earlier are
// no longer found.
constexpr std::string_view kKept = ".kept-";
constexpr std::string_view kFrom = ".from-";
constexpr std::string_view kRendering = ".rendering";
constexpr std::string_view kSetAside = ".set-aside-";

}  // namespace

ChunkFiles::ChunkFiles(std::filesystem::path chunk)
    : chunk_(std::move(chunk)), folder_(chunk_.parent_path()), base_(chunk_.filename().string()) {
  // A bare file name has no parent path, and an empty path cannot be listed.
  if (folder_.empty()) folder_ = ".";
}

std::filesystem::path ChunkFiles::named(const std::string& suffix) const { return folder_ / ("." + base_ + suffix); }

std::filesystem::path ChunkFiles::kept(std::int64_t frames) const {
  return named(std::string(kKept) + std::to_string(frames));
}

std::filesystem::path ChunkFiles::staged(std::int64_t from) const {
  return named(std::string(kFrom) + std::to_string(from) + std::string(kRendering));
}

std::filesystem::path ChunkFiles::setAside(std::int64_t frames) const {
  return named(std::string(kSetAside) + std::to_string(frames));
}

// Names are collected before any is returned, so callers may remove or rename files as they go
// through them. A folder that cannot be read gives no names instead of an exception.
std::vector<std::string> ChunkFiles::entries() const {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
       entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  return names;
}

std::vector<ChunkFiles::Kept> ChunkFiles::keptFiles() const {
  const std::string prefix = "." + base_ + std::string(kKept);
  std::vector<Kept> kept;
  for (const std::string& name : entries()) {
    if (!name.starts_with(prefix)) continue;
    if (const auto frames = numberIn(std::string_view(name).substr(prefix.size()))) {
      kept.push_back({*frames, folder_ / name});
    }
  }
  return kept;
}

std::vector<std::filesystem::path> ChunkFiles::runFilesOf(const std::filesystem::path& movie) const {
  const std::string prefix = std::string(".").append(movie.filename().string()).append(".");
  std::vector<std::filesystem::path> files;
  for (const std::string& name : entries()) {
    // Kept and staged names of a chunk begin with this prefix too; the parse tells them from run
    // files.
    if (name.starts_with(prefix) && media::parseRunFileName(name)) files.push_back(folder_ / name);
  }
  return files;
}

std::vector<ChunkFiles::Staged> ChunkFiles::stagedFiles() const {
  const std::string prefix = "." + base_ + std::string(kFrom);
  std::vector<Staged> staged;
  for (const std::string& name : entries()) {
    // Its own, or tabrisk's for it (one dot more), or the checksums of that.
    const std::string_view rest = name.starts_with("." + prefix) ? std::string_view(name).substr(prefix.size() + 1)
                                  : name.starts_with(prefix)      ? std::string_view(name).substr(prefix.size())
                                                                  : std::string_view();
    // For a chunk a.mov, ".a.mov.from-48.rendering" leaves "48.rendering": the digits end at the
    // first dot, giving 48.
    const std::size_t digits = rest.find('.');
    if (rest.empty() || digits == std::string_view::npos) continue;
    if (const auto from = numberIn(rest.substr(0, digits))) staged.push_back({*from, folder_ / name});
  }
  return staged;
}

std::vector<std::filesystem::path> ChunkFiles::all() const {
  // The closing dot keeps out a neighbour such as a.mov2.
  const std::string mine = "." + base_ + ".", tabrisks = ".." + base_ + ".";
  std::vector<std::filesystem::path> files;
  for (const std::string& name : entries()) {
    if (name.starts_with(mine) || name.starts_with(tabrisks)) files.push_back(folder_ / name);
  }
  return files;
}

bool heldByALiveRun(const std::filesystem::path& path) {
  return held(path) || held(media::checksumsNameOf(path.string()));
}

}  // namespace farm
