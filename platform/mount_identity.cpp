/*
 * Decides whether two open descriptors share a mount by reading each one's device and, where statx
 * reports it, its mount id. When statx fails, fstat supplies the device alone and no mount id is
 * reported.
 */
#include "platform/mount_identity.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace tw::platform {
namespace {

struct Identity {
  unsigned long long device = 0;
  unsigned long long mount = 0;
  bool hasMount = false;
  bool ok = false;
};

Identity identityOf(int fd) {
  Identity id;
  struct statx stx {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &stx) == 0) {
    id.ok = true;
    id.device = (static_cast<unsigned long long>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    id.hasMount = (stx.stx_mask & STATX_MNT_ID) != 0;
    id.mount = stx.stx_mnt_id;
    return id;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) return id;
  id.ok = true;
  id.device = st.st_dev;
  return id;
}

}  // namespace

bool onSameMount(int a, int b) {
  Identity x = identityOf(a), y = identityOf(b);
  if (!x.ok || !y.ok || x.device != y.device) return false;
  // Mount ids decide only when both sides report one; otherwise equal devices are enough.
  return !(x.hasMount && y.hasMount) || x.mount == y.mount;
}

}  // namespace tw::platform
