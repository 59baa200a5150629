// The helper's system maintenance work, on the system it serves: the programs and
// the resolvers' sockets are those of its root (a prepared root's own, never the
// host's), and a program is run only when only root can change it.
#pragma once

namespace tw::helper {

// Flushes the resolver cache: systemd-resolved's when it runs, else nscd's host
// cache. False when neither is there or the flush failed.
bool flushDNSCache();
// Rebuilds the system's file-name index when the machine keeps one (the locate
// database). With no index to rebuild there is nothing to do, which counts as done.
bool rebuildFileIndex();

}  // namespace tw::helper
