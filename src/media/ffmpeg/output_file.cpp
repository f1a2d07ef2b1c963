/*
 * Writes a movie under a hidden name beside its destination and renames it into place once it is
 * complete. create() opens the folder, refuses a destination that is neither a regular file nor a
 * link, and makes the hidden file; commit() flushes, closes and renames it. Until the rename
 * succeeds, unfinished_ stays set and discard() removes the hidden file. UnfinishedFiles holds the
 * same file in slot_, so that a process that ends early can remove it too.
 */
#include "media/ffmpeg/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "media/ffmpeg/av_error.h"
#include "media/ffmpeg/unfinished_files.h"

namespace media {

namespace {

constexpr const char* kOpening = "opening the output file";
constexpr std::size_t kSuffixLetters = 8;
constexpr int kNameAttempts = 64;

const char* kindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// ".<name>.tabrisk-<random letters>", shortened so that it stays a valid name.
std::string hiddenName(const std::string& name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kSuffixLetters] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    for (auto& r : random) r = static_cast<unsigned char>(::rand());
  }
  std::string suffix = ".tabrisk-";
  // sizeof counts the terminating null, so one less leaves the 62 letters and digits.
  for (const unsigned char r : random) suffix += kLetters[r % (sizeof kLetters - 1)];
  std::string hidden = ".";
  // Cuts the name in bytes: with a NAME_MAX of 255 and a suffix of 9 + 8 = 17, at most 237 of them
  // stay, and the leading dot brings the whole to 255.
  hidden.append(name, 0, NAME_MAX - 1 - suffix.size());
  return hidden + suffix;
}

}  // namespace

OutputFile::~OutputFile() {
  // Has to come before folder_ is closed: the removal is relative to that descriptor, and so is
  // the one recorded in UnfinishedFiles.
  discard();
  if (fd_ >= 0) ::close(fd_);
  if (folder_ >= 0) ::close(folder_);
}

ErrorRef OutputFile::create(const std::filesystem::path& path) {
  if (auto e = openFolder(path)) return e;
  struct stat st {};
  // A link is looked at itself, not its target, so commit() replaces the link and leaves the
  // target as it was. Where nothing can be examined, the creation below decides.
  if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return systemError(EISDIR, kOpening);
    // A pipe or a device is never replaced: something may be reading from it.
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return makeError(EEXIST, kOpening, std::string("the output location is ") + kindOf(st.st_mode));
    }
  }
  return createHidden();
}

ErrorRef OutputFile::openFolder(const std::filesystem::path& path) {
  if (path.empty()) return systemError(ENOENT, kOpening);
  name_ = path.filename().string();
  // "x/" and "." name folders.
  if (name_.empty() || name_ == "." || name_ == "..") return systemError(EISDIR, kOpening);
  const std::filesystem::path parent = path.parent_path();
  folder_ = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return systemError(errno, kOpening);
  return nullptr;
}

// The permissions are those of a plain create under the caller's umask.
ErrorRef OutputFile::createHidden() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    hidden_ = hiddenName(name_);
    // O_EXCL makes a name already taken fail with EEXIST, which draws another name; any other
    // error ends the attempts at once.
    fd_ = ::openat(folder_, hidden_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      slot_ = UnfinishedFiles::add(folder_, hidden_.c_str());
      unfinished_ = true;
      return nullptr;
    }
    if (errno != EEXIST) return systemError(errno, kOpening);
  }
  return systemError(EEXIST, kOpening);
}

ErrorRef OutputFile::commit() {
  // The data goes to disk before the rename, or a crash could leave the final name on a movie with
  // missing contents.
  if (::fsync(fd_) != 0) return systemError(errno, "flushing the movie to disk");
  if (auto e = closeFile()) return e;
  // Both names are in the same open folder, so the rename replaces an earlier movie in one step,
  // even if the folder has been moved meanwhile.
  if (::renameat(folder_, hidden_.c_str(), folder_, name_.c_str()) != 0) {
    return systemError(errno, "putting the movie at its path");
  }
  unfinished_ = false;
  UnfinishedFiles::forget(slot_);
  // Without this the rename itself may not survive a power cut. Some file
  // systems cannot flush a folder; the movie is whole there as well.
  if (::fsync(folder_) != 0 && errno != EINVAL) return systemError(errno, "flushing the output folder");
  return nullptr;
}

ErrorRef OutputFile::closeFile() {
  // fd_ is cleared before the result is known, so the destructor does not close the same number
  // again when close() reports an error.
  if (::close(std::exchange(fd_, -1)) != 0) return systemError(errno, "closing the output file");
  return nullptr;
}

void OutputFile::discard() {
  // The exchange lets one call do the removal; after a commit or an earlier discard there is
  // nothing left to do.
  if (!unfinished_.exchange(false)) return;
  UnfinishedFiles::forget(slot_);
  (void)::unlinkat(folder_, hidden_.c_str(), 0);
}

}  // namespace media
