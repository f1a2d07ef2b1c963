#include "media/output/kept_permissions.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "media/output/output_path.h"

namespace media {

namespace {

constexpr const char* kAccessAcl = "system.posix_acl_access";

// The ACL's entries, as the kernel lays them out: little-endian, after a
// version.
std::size_t entryCount(const std::string& acl) {
  return (acl.size() - sizeof(posix_acl_xattr_header)) / sizeof(posix_acl_xattr_entry);
}

posix_acl_xattr_entry entryAt(const std::string& acl, std::size_t i) {
  posix_acl_xattr_entry entry{};
  std::memcpy(&entry, acl.data() + sizeof(posix_acl_xattr_header) + i * sizeof entry, sizeof entry);
  return entry;
}

// The permission of the entry tagged `tag` (an object's: there is one), or
// all of them where there is none.
mode_t permissionOf(const std::string& acl, std::uint16_t tag) {
  for (std::size_t i = 0; i < entryCount(acl); ++i) {
    const posix_acl_xattr_entry entry = entryAt(acl, i);
    if (le16toh(entry.e_tag) == tag) return le16toh(entry.e_perm) & 07;
  }
  return 07;
}

// The entry tagged `tag` keeps no more than `most` of its permission.
void limitPermission(std::string& acl, std::uint16_t tag, mode_t most) {
  for (std::size_t i = 0; i < entryCount(acl); ++i) {
    posix_acl_xattr_entry entry = entryAt(acl, i);
    if (le16toh(entry.e_tag) != tag) continue;
    entry.e_perm = htole16(static_cast<std::uint16_t>(le16toh(entry.e_perm) & most));
    std::memcpy(acl.data() + sizeof(posix_acl_xattr_header) + i * sizeof entry, &entry, sizeof entry);
  }
}

// What the owning group may do, its entry within the mask where an ACL
// stands.
mode_t groupsPermission(const KeptPermissions& kept) {
  if (kept.acl.empty()) return kept.mode >> 3 & 07;
  return permissionOf(kept.acl, ACL_GROUP_OBJ) & permissionOf(kept.acl, ACL_MASK);
}

// What every named user and group of the ACL may do at least: the bits
// that none of them lacks.
mode_t namedEntriesShare(const std::string& acl) {
  mode_t share = 07;
  for (std::size_t i = 0; i < entryCount(acl); ++i) {
    const posix_acl_xattr_entry entry = entryAt(acl, i);
    const std::uint16_t tag = le16toh(entry.e_tag);
    if (tag == ACL_USER || tag == ACL_GROUP) share &= le16toh(entry.e_perm) & permissionOf(acl, ACL_MASK);
  }
  return share;
}

mode_t withGroupAndOthersWithin(mode_t mode, mode_t most) {
  return (mode & ~(S_IRWXG | S_IRWXO)) | (mode & (most << 3 | most));
}

bool wellFormed(const std::string& acl) {
  posix_acl_xattr_header header{};
  if (acl.size() < sizeof header || (acl.size() - sizeof header) % sizeof(posix_acl_xattr_entry) != 0) return false;
  std::memcpy(&header, acl.data(), sizeof header);
  return le32toh(header.a_version) == POSIX_ACL_XATTR_VERSION;
}

// What the owner, the group and others have without the ACL's named users
// and groups, which the bits cannot hold: the group no more than the mask.
mode_t bitsWithout(const std::string& acl) {
  return permissionOf(acl, ACL_USER_OBJ) << 6 |
         (permissionOf(acl, ACL_GROUP_OBJ) & permissionOf(acl, ACL_MASK)) << 3 | permissionOf(acl, ACL_OTHER);
}

// False when the file may have an ACL that could not be read.
bool readAcl(const char* path, bool followLink, std::string& acl) {
  const auto get = followLink ? ::getxattr : ::lgetxattr;
  for (;;) {
    const ssize_t size = get(path, kAccessAcl, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == EOPNOTSUPP;
    acl.resize(static_cast<std::size_t>(size));
    const ssize_t got = size == 0 ? 0 : get(path, kAccessAcl, acl.data(), acl.size());
    if (got >= 0) {
      acl.resize(static_cast<std::size_t>(got));
      return acl.empty() || wellFormed(acl);
    }
    if (errno != ERANGE) return false;  // else it grew meanwhile
  }
}

// A file system without modes (FAT, some network and FUSE ones) cannot keep
// them: the movie is written without, as cp -p does. The file is our own,
// so a refusal can only be the file system's.
ErrorRef setMode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) == 0 || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) return nullptr;
  return systemError(errno, kOpeningTheOutput);
}

bool cannotHoldAcl(int cause) { return cause == EOPNOTSUPP || cause == ENOSYS || cause == EINVAL || cause == EPERM; }

}  // namespace

std::optional<KeptPermissions> permissionsToKeep(int folder, const char* name, const char* path) {
  struct stat entry {};
  if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  const bool link = S_ISLNK(entry.st_mode);
  if (link && ::fstatat(folder, name, &entry, 0) != 0) {
    // A link that leads nowhere is only replaced; one whose target the
    // caller may not examine may have led to what few could read.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
    return KeptPermissions{S_IRUSR | S_IWUSR, static_cast<gid_t>(-1), {}};
  }
  if (!S_ISREG(entry.st_mode)) return std::nullopt;
  KeptPermissions kept{entry.st_mode & 0777, entry.st_gid, {}};
  // The group's bits of a file with an ACL are its mask: what they grant
  // the group itself is in the ACL alone.
  if (!readAcl(path, link, kept.acl)) {
    kept.mode &= ~S_IRWXG;
    kept.acl.clear();
  }
  return kept;
}

// Who falls from a class kept out into a wider one is held to what the
// narrower gave: the old group's members, where the group cannot be kept,
// into "other"; the ACL's named users and groups, where it cannot be kept,
// into the group and "other".
ErrorRef givePermissions(int fd, const KeptPermissions& kept) {
  KeptPermissions given = kept;
  if (::fchown(fd, static_cast<uid_t>(-1), kept.group) != 0) {
    const mode_t groupHad = groupsPermission(kept);
    given.mode = (given.mode & ~(S_IRWXG | S_IRWXO)) | (given.mode & S_IRWXO & groupHad);
    if (!given.acl.empty()) {
      limitPermission(given.acl, ACL_GROUP_OBJ, 0);
      limitPermission(given.acl, ACL_OTHER, groupHad);
    }
  }
  if (!given.acl.empty()) {
    if (::fsetxattr(fd, kAccessAcl, given.acl.data(), given.acl.size(), 0) == 0) return nullptr;
    if (!cannotHoldAcl(errno)) return systemError(errno, kOpeningTheOutput);
    given.mode = withGroupAndOthersWithin(bitsWithout(given.acl), namedEntriesShare(given.acl));
  }
  // An ACL inherited from the folder that stayed would take the group's
  // bits as its mask, for its named users and groups.
  if (::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != EOPNOTSUPP) given.mode &= ~S_IRWXG;
  return setMode(fd, given.mode);
}

}  // namespace media
