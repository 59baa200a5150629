#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need.
# Idempotent: asks apt only for what is missing, and does nothing when all is present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libyaml-cpp-dev libssl-dev libsqlite3-dev libplist-dev libicu-dev libexpat1-dev
  libcli11-dev libfmt-dev nlohmann-json3-dev
  publicsuffix
)
# Extra packages a subsystem declares in scripts/packages.d/*.list (one name a line).
here=$(cd "$(dirname "$0")" && pwd)
if compgen -G "$here/packages.d/*.list" >/dev/null; then
  while read -r name; do
    [[ -n "$name" && "$name" != \#* ]] && packages+=("$name")
  done < <(cat "$here"/packages.d/*.list)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
