// A file system for the tests that loses power: a folder of another, the
// disk, seen through FUSE, whose files' data stays in memory, as in a page
// cache, until fsync takes it to the disk or more than `lag` bytes written
// after it push it there, oldest first, as the kernel's writeback does.
// What names a file (create, rename, unlink, a mode) reaches the disk at
// once. At the `cut`-th write it cuts the power: the writer is killed with
// SIGKILL, what the cache held is lost as the `mode` says, and every later
// write fails with EIO:
//   forget  the disk keeps what it had
//   zero    each file keeps the size it had, what the disk lacks as zeros
//   some    the size too, and of each 512-byte sector the cache held a random
//           half reaches the disk, from `seed`
//   tail    all of it, but of each file, at random, the last sector reads
//           as zeros: the size reached the disk, not the block the disk
//           was writing
// Unmounted, it writes the number of writes it saw into `count`, and on a
// second line the number of folder flushes, so that a test can learn how
// many a whole run makes (a `cut` of 0 never cuts).
// Options after those, each to make a call of the tests' choosing fail or
// wait, as a filter of system calls would where none can be put:
//   hold-close=<folder>   the close that follows the first fsync of a file
//                         is held (below)
//   hold-chmods=<folder>  every chmod is held before it is done
//   hold-exclusive-locks=<folder>  every exclusive flock, likewise
//   hold-opens=<folder>   every open of a file that stands, likewise; a
//                         signal its caller handles does not end the wait
//   reads-fail-from=<n>   a read of any byte from offset n on fails with EIO;
//                         reads reach the file system as the reader made them
//   folder-flushes=<e,..> the folder flushes answer these errno values in
//                         turn, the last for the rest (0 for success)
//   acls=read-only        extended attributes (ACLs) read as the disk has
//                         them; none can be set, as on a file system
//                         without them
// The n-th held call makes `held-<n>` in the folder, which holds the path
// of the file it was called for, and waits until `go-<n>` stands there or the caller's
// signal interrupts it (EINTR), while the rest of the file system goes on:
// a run held as it closes its flushed movie, or as it widens a file it made,
// as long as the test needs. (A held fsync would keep the file locked in the
// kernel, where removing it would wait too; a close's flush reaches the file
// system unlocked.) It checks permissions as the kernel would (from the
// modes alone), lets other users in, and makes a file or folder its
// caller's.
//
//   power_cut_fs <disk> <mountpoint> <cut> <forget|zero|some|tail> <seed> <lag> <count> [<option>...]

#define FUSE_USE_VERSION 29
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

enum class Loss { Forget, Zero, Some, Tail };

struct Write {
  ino_t file;
  off_t offset;
  std::string bytes;
};

struct State {
  std::string disk;
  long cut = 0;
  Loss loss = Loss::Forget;
  std::mt19937 random;
  std::size_t lag = 0;
  std::string countFile;
  long writes = 0;
  bool off = false;  // the power is cut
  std::deque<Write> cached;
  std::size_t cachedBytes = 0;
  std::map<ino_t, int> files;  // a descriptor of each file with cached writes, for the writeback
  std::string hold;  // where calls are held, if they are
  enum class Held { TheCloseAfterTheFirstFsync, Chmods, ExclusiveLocks, Opens } held = Held::TheCloseAfterTheFirstFsync;
  std::atomic<ino_t> flushed{0};  // the first file fsync took to the disk
  std::atomic<bool> closeHeld{false};
  std::atomic<int> holds{0};
  off_t readsFailFrom = -1;  // none, where negative
  bool aclsReadOnly = false;
  std::vector<int> folderFlushAnswers;
  long folderFlushes = 0;
  // Calls are taken one at a time: FUSE's threads, where a call may be held,
  // serve the others.
  std::mutex oneAtATime;
};

State state;

std::string onDisk(const char* path) { return state.disk + path; }

// The disk under the test's file system failed: nothing it says holds now.
[[noreturn]] void lostTheDisk(const char* what) {
  std::perror(what);
  std::abort();
}

int errorOf(int result) { return result < 0 ? -errno : result; }

ino_t inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// Where a descriptor's file stands in the file system, as its caller names it.
std::string pathOf(int fd) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
  if (length < 0) return "";
  const std::string onTheDisk(path, static_cast<std::size_t>(length));
  return onTheDisk.rfind(state.disk, 0) == 0 ? onTheDisk.substr(state.disk.size()) : onTheDisk;
}

void toDisk(const Write& write) {
  const auto it = state.files.find(write.file);
  if (it == state.files.end()) return;
  if (::pwrite(it->second, write.bytes.data(), write.bytes.size(), write.offset) !=
      static_cast<ssize_t>(write.bytes.size())) {
    lostTheDisk("writing to the disk");
  }
}

// The disk takes the oldest writes while more than the lag wait.
void writeBack() {
  while (state.cachedBytes > state.lag && !state.cached.empty()) {
    toDisk(state.cached.front());
    state.cachedBytes -= state.cached.front().bytes.size();
    state.cached.pop_front();
  }
}

// fsync: every cached write of the file, in order.
void flushFile(ino_t file) {
  std::deque<Write> left;
  for (Write& write : state.cached) {
    if (write.file == file) {
      toDisk(write);
      state.cachedBytes -= write.bytes.size();
    } else {
      left.push_back(std::move(write));
    }
  }
  state.cached.swap(left);
}

off_t cachedEnd(ino_t file) {
  off_t end = 0;
  for (const Write& write : state.cached) {
    if (write.file == file) end = std::max<off_t>(end, write.offset + static_cast<off_t>(write.bytes.size()));
  }
  return end;
}

void cutThePower() {
  state.off = true;
  for (const auto& [file, fd] : state.files) {
    const off_t end = cachedEnd(file);
    struct stat st {};
    if (state.loss != Loss::Forget && ::fstat(fd, &st) == 0 && end > st.st_size && ::ftruncate(fd, end) != 0) {
      lostTheDisk("keeping a file's size");
    }
  }
  constexpr off_t kSector = 512;
  if (state.loss == Loss::Tail) {
    for (const Write& write : state.cached) toDisk(write);
    for (const auto& [file, fd] : state.files) {
      struct stat st {};
      if (state.random() % 2) continue;
      if (::fstat(fd, &st) != 0) lostTheDisk("finding a file's size");
      const off_t last = st.st_size == 0 ? 0 : (st.st_size - 1) / kSector * kSector;
      const std::string zeros(static_cast<std::size_t>(st.st_size - last), '\0');
      if (::pwrite(fd, zeros.data(), zeros.size(), last) != static_cast<ssize_t>(zeros.size())) {
        lostTheDisk("zeroing a file's last sector");
      }
    }
  }
  if (state.loss == Loss::Some) {
    constexpr off_t kBlock = kSector;
    for (const Write& write : state.cached) {
      for (off_t block = write.offset / kBlock * kBlock; block < write.offset + static_cast<off_t>(write.bytes.size());
           block += kBlock) {
        if (state.random() % 2) continue;
        const off_t from = std::max(block, write.offset);
        const off_t to = std::min(block + kBlock, write.offset + static_cast<off_t>(write.bytes.size()));
        toDisk(Write{write.file, from, write.bytes.substr(static_cast<std::size_t>(from - write.offset),
                                                           static_cast<std::size_t>(to - from))});
      }
    }
  }
  state.cached.clear();
  state.cachedBytes = 0;
}

}  // namespace

// What FUSE calls, by the names of its operations.
namespace op {

// Made known to the test, and waits until it says go, or the caller is
// interrupted where that ends the wait.
int holdCall(const std::string& path, bool interruptible = true) {
  const std::string n = std::to_string(++state.holds);
  // Whole once it has its name.
  std::ofstream(state.hold + "/making-" + n) << path;
  if (::rename((state.hold + "/making-" + n).c_str(), (state.hold + "/held-" + n).c_str()) != 0) {
    lostTheDisk("telling the test of a held call");
  }
  while (::access((state.hold + "/go-" + n).c_str(), F_OK) != 0) {
    if (interruptible && fuse_interrupted()) return -EINTR;
    ::usleep(1000);
  }
  return 0;
}

bool holding(State::Held what) { return !state.hold.empty() && state.held == what; }

int getattr(const char* path, struct stat* st) {
  if (::lstat(onDisk(path).c_str(), st) != 0) return -errno;
  if (S_ISREG(st->st_mode)) st->st_size = std::max(st->st_size, cachedEnd(st->st_ino));
  return 0;
}

// A folder is read through the descriptor its opening took, as calls on an
// open file or folder are given no path.
int opendir(const char* path, fuse_file_info* info) {
  const int fd = ::open(onDisk(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int readdir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* info) {
  const int fd = ::dup(static_cast<int>(info->fh));
  if (fd < 0) return -errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) fill(buffer, entry->d_name, nullptr, 0);
  ::closedir(dir);
  return 0;
}

int releasedir(const char*, fuse_file_info* info) {
  ::close(static_cast<int>(info->fh));
  return 0;
}

// Held first where opens are; taken beside the other calls.
int open(const char* path, fuse_file_info* info) {
  if (holding(State::Held::Opens)) (void)holdCall(path, false);
  const std::lock_guard<std::mutex> one(state.oneAtATime);
  const int fd = ::open(onDisk(path).c_str(), info->flags & ~O_TRUNC);
  if (fd < 0) return -errno;
  if (info->flags & O_TRUNC) {
    flushFile(inodeOf(fd));
    if (::ftruncate(fd, 0) != 0) return -errno;
  }
  info->fh = static_cast<std::uint64_t>(fd);
  info->direct_io = state.readsFailFrom >= 0;
  return 0;
}

// A new file or folder is its caller's, as the kernel would make it.
int asTheCallers(int result, const std::string& onTheDisk) {
  if (result < 0) return result;
  const fuse_context* caller = fuse_get_context();
  if (::lchown(onTheDisk.c_str(), caller->uid, caller->gid) != 0) lostTheDisk("giving a new file to its caller");
  return result;
}

int create(const char* path, mode_t mode, fuse_file_info* info) {
  const int fd = asTheCallers(::open(onDisk(path).c_str(), info->flags, mode), onDisk(path));
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  info->direct_io = state.readsFailFrom >= 0;
  return 0;
}

// The disk's bytes, and over them the cache's.
int read(const char*, char* to, std::size_t size, off_t offset, fuse_file_info* info) {
  const int fd = static_cast<int>(info->fh);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -errno;
  const off_t end = std::max(st.st_size, cachedEnd(st.st_ino));
  if (offset >= end) return 0;
  size = std::min<std::size_t>(size, static_cast<std::size_t>(end - offset));
  if (state.readsFailFrom >= 0 && offset + static_cast<off_t>(size) > state.readsFailFrom) return -EIO;
  std::memset(to, 0, size);
  const ssize_t got = ::pread(fd, to, size, offset);
  if (got < 0) return -errno;
  for (const Write& write : state.cached) {
    if (write.file != st.st_ino) continue;
    const off_t from = std::max(offset, write.offset);
    const off_t until = std::min(offset + static_cast<off_t>(size), write.offset + static_cast<off_t>(write.bytes.size()));
    if (from < until) {
      std::memcpy(to + (from - offset), write.bytes.data() + (from - write.offset), static_cast<std::size_t>(until - from));
    }
  }
  return static_cast<int>(size);
}

int write(const char*, const char* from, std::size_t size, off_t offset, fuse_file_info* info) {
  if (state.off) return -EIO;
  if (++state.writes == state.cut) {
    ::kill(fuse_get_context()->pid, SIGKILL);
    cutThePower();
    return -EIO;
  }
  const int fd = static_cast<int>(info->fh);
  const ino_t file = inodeOf(fd);
  if (!state.files.count(file)) state.files[file] = ::dup(fd);
  state.cached.push_back(Write{file, offset, std::string(from, size)});
  state.cachedBytes += size;
  writeBack();
  return static_cast<int>(size);
}

int fsync(const char*, int, fuse_file_info* info) {
  const int fd = static_cast<int>(info->fh);
  if (state.off) return -EIO;
  flushFile(inodeOf(fd));
  ino_t none = 0;
  if (!state.hold.empty()) state.flushed.compare_exchange_strong(none, inodeOf(fd));
  return errorOf(::fdatasync(fd));
}

// A close; held the first time it follows an fsync, where closes are.
// Taken beside the other calls.
int flush(const char*, fuse_file_info* info) {
  if (!holding(State::Held::TheCloseAfterTheFirstFsync) || state.flushed.load() == 0 ||
      inodeOf(static_cast<int>(info->fh)) != state.flushed.load() || state.closeHeld.exchange(true)) {
    return 0;
  }
  return holdCall(pathOf(static_cast<int>(info->fh)));
}

// Held first where exclusive locks are; taken beside the other calls.
int flock(const char*, fuse_file_info* info, int operation) {
  const int fd = static_cast<int>(info->fh);
  if (holding(State::Held::ExclusiveLocks) && (operation & LOCK_EX)) {
    if (const int interrupted = holdCall(pathOf(fd))) return interrupted;
  }
  return errorOf(::flock(fd, operation));
}

int release(const char*, fuse_file_info* info) {
  ::close(static_cast<int>(info->fh));
  return 0;
}

int truncate(const char* path, off_t size) {
  struct stat st {};
  if (::stat(onDisk(path).c_str(), &st) == 0) flushFile(st.st_ino);
  return errorOf(::truncate(onDisk(path).c_str(), size));
}

int ftruncate(const char*, off_t size, fuse_file_info* info) {
  const int fd = static_cast<int>(info->fh);
  flushFile(inodeOf(fd));
  return errorOf(::ftruncate(fd, size));
}

// What is cached of a file nobody can name any more never reaches the disk.
int unlink(const char* path) {
  struct stat st {};
  const bool known = ::lstat(onDisk(path).c_str(), &st) == 0;
  if (::unlink(onDisk(path).c_str()) != 0) return -errno;
  if (known && st.st_nlink == 1) {
    state.cached.erase(std::remove_if(state.cached.begin(), state.cached.end(),
                                      [&](const Write& write) {
                                        if (write.file != st.st_ino) return false;
                                        state.cachedBytes -= write.bytes.size();
                                        return true;
                                      }),
                       state.cached.end());
  }
  return 0;
}

int rename(const char* from, const char* to) { return errorOf(::rename(onDisk(from).c_str(), onDisk(to).c_str())); }
int mkdir(const char* path, mode_t mode) { return asTheCallers(errorOf(::mkdir(onDisk(path).c_str(), mode)), onDisk(path)); }

// ACLs read as the disk holds them; a new one is refused, as by a file
// system that has none (the call is not there: the kernel says
// EOPNOTSUPP).
int getxattr(const char* path, const char* name, char* value, std::size_t size) {
  const ssize_t got = ::lgetxattr(onDisk(path).c_str(), name, value, size);
  return got < 0 ? -errno : static_cast<int>(got);
}
int listxattr(const char* path, char* names, std::size_t size) {
  const ssize_t got = ::llistxattr(onDisk(path).c_str(), names, size);
  return got < 0 ? -errno : static_cast<int>(got);
}
int rmdir(const char* path) { return errorOf(::rmdir(onDisk(path).c_str())); }
// Held first, where chmods are; taken beside the other calls.
int chmod(const char* path, mode_t mode) {
  if (holding(State::Held::Chmods)) {
    if (const int interrupted = holdCall(path)) return interrupted;
  }
  return errorOf(::chmod(onDisk(path).c_str(), mode));
}
int chown(const char* path, uid_t user, gid_t group) { return errorOf(::lchown(onDisk(path).c_str(), user, group)); }
int utimens(const char* path, const timespec times[2]) {
  return errorOf(::utimensat(AT_FDCWD, onDisk(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}
int statfs(const char* path, struct statvfs* st) { return errorOf(::statvfs(onDisk(path).c_str(), st)); }
int fsyncdir(const char*, int, fuse_file_info*) {
  const std::vector<int>& answers = state.folderFlushAnswers;
  const std::size_t turn = static_cast<std::size_t>(state.folderFlushes++);
  if (state.off) return -EIO;
  return answers.empty() ? 0 : -answers[std::min(turn, answers.size() - 1)];
}

void destroy(void*) { std::ofstream(state.countFile) << state.writes << "\n" << state.folderFlushes << "\n"; }

}  // namespace op

// An operation, taken while no other is.
template <auto F>
struct OneAtATime;
template <class Result, class... Arguments, Result (*F)(Arguments...)>
struct OneAtATime<F> {
  static Result call(Arguments... arguments) {
    const std::lock_guard<std::mutex> one(state.oneAtATime);
    return F(arguments...);
  }
};

// The options after the positional arguments; false for one it does not know.
bool takeOption(const std::string& option) {
  const std::size_t equals = option.find('=');
  const std::string name = option.substr(0, equals), value = equals == std::string::npos ? "" : option.substr(equals + 1);
  if (value.empty()) return false;
  const std::map<std::string, State::Held> holds{{"hold-close", State::Held::TheCloseAfterTheFirstFsync},
                                                  {"hold-chmods", State::Held::Chmods},
                                                  {"hold-exclusive-locks", State::Held::ExclusiveLocks},
                                                  {"hold-opens", State::Held::Opens}};
  if (holds.count(name)) {
    state.hold = value;
    state.held = holds.at(name);
  } else if (name == "acls" && value == "read-only") {
    state.aclsReadOnly = true;
  } else if (name == "reads-fail-from") {
    state.readsFailFrom = static_cast<off_t>(std::atoll(value.c_str()));
  } else if (name == "folder-flushes") {
    std::size_t from = 0;
    for (std::size_t comma; (comma = value.find(',', from)) != std::string::npos; from = comma + 1) {
      state.folderFlushAnswers.push_back(std::atoi(value.substr(from, comma - from).c_str()));
    }
    state.folderFlushAnswers.push_back(std::atoi(value.substr(from).c_str()));
  } else {
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  bool understood = argc >= 8;
  for (int i = 8; understood && i < argc; ++i) understood = takeOption(argv[i]);
  if (!understood) {
    std::fprintf(stderr,
                 "usage: power_cut_fs <disk> <mountpoint> <cut> <forget|zero|some|tail> <seed> <lag> <count> "
                 "[hold-<close|chmods|exclusive-locks|opens>=<folder>] [reads-fail-from=<offset>] [acls=read-only] "
                 "[folder-flushes=<errno>,...]\n");
    return 2;
  }
  state.disk = argv[1];
  state.cut = std::atol(argv[3]);
  const std::string loss = argv[4];
  state.loss = loss == "zero"   ? Loss::Zero
               : loss == "some" ? Loss::Some
               : loss == "tail" ? Loss::Tail
                                : Loss::Forget;
  state.random.seed(static_cast<unsigned>(std::atol(argv[5])));
  state.lag = static_cast<std::size_t>(std::atol(argv[6]));
  state.countFile = argv[7];
  const bool holdsCalls = !state.hold.empty();
  fuse_operations operations{};
  operations.getattr = OneAtATime<op::getattr>::call;
  operations.opendir = OneAtATime<op::opendir>::call;
  operations.readdir = OneAtATime<op::readdir>::call;
  operations.releasedir = OneAtATime<op::releasedir>::call;
  operations.open = op::open;
  operations.create = OneAtATime<op::create>::call;
  operations.read = OneAtATime<op::read>::call;
  operations.write = OneAtATime<op::write>::call;
  operations.fsync = OneAtATime<op::fsync>::call;
  operations.flush = op::flush;
  operations.release = OneAtATime<op::release>::call;
  operations.truncate = OneAtATime<op::truncate>::call;
  operations.ftruncate = OneAtATime<op::ftruncate>::call;
  operations.unlink = OneAtATime<op::unlink>::call;
  operations.rename = OneAtATime<op::rename>::call;
  operations.mkdir = OneAtATime<op::mkdir>::call;
  operations.rmdir = OneAtATime<op::rmdir>::call;
  operations.chmod = op::chmod;
  operations.flock = op::flock;
  if (state.aclsReadOnly) {
    operations.getxattr = OneAtATime<op::getxattr>::call;
    operations.listxattr = OneAtATime<op::listxattr>::call;
  }
  operations.chown = OneAtATime<op::chown>::call;
  operations.utimens = OneAtATime<op::utimens>::call;
  operations.statfs = OneAtATime<op::statfs>::call;
  operations.fsyncdir = OneAtATime<op::fsyncdir>::call;
  operations.destroy = OneAtATime<op::destroy>::call;
  // The calls on an open file name none: one held would otherwise keep
  // its path locked, and removing the file would wait for it.
  operations.flag_nopath = 1;
  // The caller's umask is the kernel's to apply, once.
  ::umask(0);
  // In the foreground, each write of a program in as few as it takes
  // (128 KiB) rather than a page at a time; on one thread, unless a call may
  // be held.
  std::vector<char*> fuseArgs{argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-o"),
                              const_cast<char*>("big_writes,default_permissions,allow_other")};
  if (!holdsCalls) fuseArgs.push_back(const_cast<char*>("-s"));
  return fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &operations, nullptr);
}
