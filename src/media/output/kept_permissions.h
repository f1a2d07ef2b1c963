#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "media/base/error.h"

namespace media {

// Who may use the file a movie replaces: its permission bits, its group and
// its access ACL, which the movie takes as cp -p gives them to a copy.
struct KeptPermissions {
  mode_t mode = 0;
  gid_t group = 0;
  // As the kernel keeps it (system.posix_acl_access); empty for none.
  std::string acl;
};

// Those of the regular file at `path` (`name` in the open `folder`), or the
// one it links to; none where nothing or anything else stands there, or the
// link leads nowhere. A link whose target the caller may not examine gives
// the owner's bits alone. An ACL that cannot be read leaves the group's bits
// out.
std::optional<KeptPermissions> permissionsToKeep(int folder, const char* name, const char* path);

// Gives them to the file open as `fd`, which was made with the owner's bits
// alone: its group first, then its ACL or its mode. What cannot be kept is
// left out, never granted: a group the caller may not give takes the
// group's bits with it, and others get no more than that group had, as its
// members are others now; an ACL the file system cannot hold leaves what its
// owner, group and others had, the group and others no more than any of its
// named users and groups may; an ACL the file inherited from its folder
// goes. A file system without modes keeps the owner's bits.
ErrorRef givePermissions(int fd, const KeptPermissions& kept);

}  // namespace media
