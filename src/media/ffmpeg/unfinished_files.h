#pragma once

namespace media {

// The hidden files that movies are being written into, so that whatever ends
// the process can remove them: exit() does so by itself, and a signal handler
// may call discardUnfinishedMovies(). Room for a fixed number of files; one
// beyond it is only removed by its own writer.
class UnfinishedFiles {
 public:
  // Records `name` in the folder open as `folder`; -1 when there is no room.
  static int add(int folder, const char* name);
  // Forgets a file that has become the movie or that its writer removes.
  static void forget(int slot);
};

// Removes every hidden file that is still unfinished. Async-signal-safe.
void discardUnfinishedMovies() noexcept;

}  // namespace media
