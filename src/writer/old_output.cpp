#include "writer/old_output.h"

#include <sys/stat.h>
#include <unistd.h>

void removeOldOutput(const std::filesystem::path& path) {
  if (path.empty()) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return;
  // unlink never removes a directory, whatever stands there by now.
  (void)::unlink(path.c_str());
}
