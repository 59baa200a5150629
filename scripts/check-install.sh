#!/usr/bin/env bash
# check-install.sh BUILD: installs BUILD into a scratch prefix and builds the example
# program against that install twice, with find_package and with pkg-config, then
# runs both, a program that needs the installed data documents, and the installed
# command-line tool. Fails on the first thing that does not work.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
# Outside the build tree, so the installed library cannot take the build's documents.
work=$(mktemp -d "${TMPDIR:-/tmp}/tidewell-install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
# The plaintext documents stay in the source tree; the encrypted ones are installed.
for file in ruleInfo.txt linuxRuleInfo.txt scripts.txt app_vender.yaml app_group.yaml public_suffix_list.dat; do
  [ -f "$prefix/share/tidewell/$file" ] || { echo "check-install: $file is not installed" >&2; exit 1; }
done
if find "$prefix" -name 'ruleInfo.yaml' -o -name 'linuxRuleInfo.yaml' -o -name 'scripts.xml' | grep -q .; then
  echo "check-install: a plaintext document was installed" >&2; exit 1
fi

# find_package(TidewellCore)
cmake -S "$root/examples" -B "$work/cmake-example" -DCMAKE_PREFIX_PATH="$prefix" >"$work/example-configure.log"
cmake --build "$work/cmake-example" >"$work/example-build.log"
"$work/cmake-example/disk_usage" "$prefix"

# pkg-config
pc_dir=$(dirname "$(find "$prefix" -name tidewell-core.pc | head -1)")
PKG_CONFIG_PATH="$pc_dir" make -s -C "$root/examples" OUT="$work/pkg-config-example"
"$work/pkg-config-example" "$prefix/share" >/dev/null

# The installed library finds its documents by itself: the vendor document answers.
cat >"$work/vendor.cpp" <<'CPP'
#include <cstdio>
#include "core/tidewell_core.h"
int main() {
  // Without the vendor document every identifier belongs to "other".
  tw::AppVender vendor = tw::AppGroupManager::shared().getVender(tw::CaseInsensitiveString("com.microsoft.Word"));
  std::printf("vendor of com.microsoft.Word: %s\n", std::string(tw::rawValue(vendor)).c_str());
  return vendor == tw::AppVender::microsoft ? 0 : 1;
}
CPP
PKG_CONFIG_PATH="$pc_dir" bash -c 'c++ -std=c++20 $(pkg-config --cflags tidewell-core) -o "$1/vendor" "$1/vendor.cpp" \
  $(pkg-config --libs tidewell-core) -Wl,-rpath,$(pkg-config --variable=libdir tidewell-core)' _ "$work"
"$work/vendor"

# The installed tool, with the installed documents.
"$prefix/bin/tidewell" --help >/dev/null
"$prefix/bin/tidewell" rules --help >/dev/null
echo "check-install: the install at $prefix works"
