#!/usr/bin/env bash
# check-package.sh BUILD: installs the Debian package of BUILD with apt as a user would,
# runs the installed tidewell (its help, then a real scan of the sample volume), checks
# the helper and its service unit, the page's server program, the manual page, the
# shell completions and the documentation folder are in place, installs and starts the
# helper, then removes the package (the helper must stop with it) and purges it
# (nothing of the helper may stay behind, the unit `helper install` wrote included).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
debs=("$build"/tidewell_*.deb)
deb=${debs[-1]}
[ -f "$deb" ] || { echo "check-package: no tidewell_*.deb in $build (run make package)" >&2; exit 1; }
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

dpkg-deb --field "$deb" Package Version Architecture Depends
if dpkg-deb --field "$deb" Description | grep -q '^ *;'; then
  echo "check-package: a line of the description begins with ';'" >&2
  exit 1
fi
purge() { $sudo apt-get purge -y -qq tidewell >/dev/null 2>&1 || true; }
trap purge EXIT
$sudo apt-get install -y -qq --no-install-recommends "$deb" >/dev/null

tidewell=$(command -v tidewell)
[ "$tidewell" = /usr/bin/tidewell ] || { echo "check-package: tidewell is $tidewell, not the package's" >&2; exit 1; }
helper=$(dpkg -L tidewell | grep '^/usr/libexec/tidewell/.*PrivilegedHelperTool$' | head -1)
[ -x "$helper" ] || { echo "check-package: the helper tool is not installed" >&2; exit 1; }
[ -f "/usr/lib/systemd/system/$(basename "$helper").service" ] || { echo "check-package: no service unit" >&2; exit 1; }
"$helper" --version

tidewell --help
# What a command-line tool brings along: its manual page, completion for bash, zsh and
# fish, and /usr/share/doc/tidewell with the copyright notice.
fail() { echo "check-package: $*" >&2; exit 1; }
page=/usr/share/man/man1/tidewell.1.gz
[ -f "$page" ] || fail "no manual page at $page"
gzip -dc "$page" | grep -q '^\.SS "tidewell usage"' || fail "the manual page does not describe tidewell usage"
if command -v man >/dev/null; then man -w tidewell >/dev/null || fail "man does not find tidewell(1)"; fi
for completion in /usr/share/bash-completion/completions/tidewell /usr/share/zsh/vendor-completions/_tidewell \
                  /usr/share/fish/vendor_completions.d/tidewell.fish; do
  [ -s "$completion" ] || fail "no shell completion at $completion"
done
bash -c "source /usr/share/bash-completion/completions/tidewell && complete -p tidewell" >/dev/null ||
  fail "the bash completion does not load"
[ -f /usr/share/doc/tidewell/copyright ] || fail "no /usr/share/doc/tidewell/copyright"
[ -f /usr/share/doc/tidewell/README.md ] || fail "no /usr/share/doc/tidewell/README.md"
volume="$build/sample-volume"
python3 "$root/scripts/make-sample-volume.py" "$volume" 1 >/dev/null
# A real command: the application scan reads the installed rule and vendor documents.
tidewell apps --root "$volume" --home "$volume/Users/alex"
tidewell helper status
# The page's server program `tidewell ui` hands its command line to.
[ -x /usr/libexec/tidewell/tidewell-ui ] || fail "the page's server program is not installed"
/usr/libexec/tidewell/tidewell-ui ui --help >/dev/null || fail "the page's server program does not start"

# The helper as `tidewell helper install` sets it up, then the package removed under it.
label=$(basename "$helper")
$sudo "$helper" install >/dev/null
pid=$(cat "/run/$label.pid")
[ "$(readlink "/proc/$pid/exe")" = "$helper" ] || { echo "check-package: the helper does not run" >&2; exit 1; }
helper_running() {
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in "$helper"|"$helper (deleted)") return 0 ;; esac
  done
  return 1
}
$sudo apt-get remove -y -qq tidewell >/dev/null
if helper_running; then
  echo "check-package: the helper still runs after the package was removed" >&2
  exit 1
fi
$sudo apt-get purge -y -qq tidewell >/dev/null
for left in "/etc/systemd/system/$label.service" "/etc/systemd/system/multi-user.target.wants/$label.service" \
            "/var/lib/$label" "/run/$label.socket" "/run/$label.pid"; do
  if [ -e "$left" ] || [ -L "$left" ]; then
    echo "check-package: $left is left after the purge" >&2
    exit 1
  fi
done
echo "check-package: $(basename "$deb") installs a working tidewell, and its removal takes the helper with it"
