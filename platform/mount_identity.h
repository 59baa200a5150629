// Whether two open files live on the same mount. The device number alone cannot
// tell: a bind mount of a folder of the same file system keeps its device, so a walk
// that compares devices would enter it and work on the folder it shows.
#pragma once

namespace tw::platform {

// True when `a` and `b` (open descriptors) are on the same file system and the same
// mount. Where the kernel does not report mount identities, the device numbers decide.
bool onSameMount(int a, int b);

}  // namespace tw::platform
