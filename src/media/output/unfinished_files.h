#pragma once

#include <initializer_list>

namespace media {

// The hidden files that movies are being written into, so that whatever ends
// the process can remove them: the process's way out calls
// discardUnfinishedMovies(), from a signal handler too. Room for a fixed
// number of files; one beyond it is only removed by its own writer.
class UnfinishedFiles {
 public:
  // Records the files of one movie in the folder open as `folder`: its
  // hidden file and what goes with it; -1 when there is no room.
  static constexpr int kMostNames = 2;
  static int add(int folder, std::initializer_list<const char*> names);
  // Forgets a file that its writer removes.
  static void forget(int slot);
  // Before the file is put at its path. False when a handler is removing it
  // already; from true on, no signal can take the movie away any more.
  static bool beginCommit(int slot);
  // After the file was put at its path (it is forgotten), or when that failed
  // (it is unfinished again, for its writer to remove).
  static void endCommit(int slot);
  static void abortCommit(int slot);
};

// Removes every hidden file that is still unfinished. False when a movie is
// being put at its path or is there already: the process must then go on to
// report it. Async-signal-safe.
bool discardUnfinishedMovies() noexcept;

}  // namespace media
