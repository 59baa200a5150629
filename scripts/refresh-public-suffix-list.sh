#!/usr/bin/env bash
# Refreshes resources/public_suffix_list.dat, the Public Suffix List the library uses
# to find the organisation of a reverse-domain identifier.
#
#   scripts/refresh-public-suffix-list.sh          from the installed Debian package
#   scripts/refresh-public-suffix-list.sh --online from publicsuffix.org
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
target="$here/../resources/public_suffix_list.dat"
package_copy=/usr/share/publicsuffix/public_suffix_list.dat
url=https://publicsuffix.org/list/public_suffix_list.dat

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
if [[ "${1:-}" == "--online" ]]; then
  curl --fail --silent --show-error --location --proto '=https' "$url" -o "$tmp"
else
  [[ -r "$package_copy" ]] || { echo "no $package_copy: install the 'publicsuffix' package or use --online" >&2; exit 1; }
  cp "$package_copy" "$tmp"
fi
# Sanity checks before replacing the shipped copy: the markers of the published
# file and a reasonable number of rules.
grep -q '===BEGIN ICANN DOMAINS===' "$tmp" || { echo "not a public suffix list" >&2; exit 1; }
rules=$(grep -cv '^\s*\(//.*\)\?$' "$tmp" || true)
(( rules > 5000 )) || { echo "only $rules rules: refusing to replace the list" >&2; exit 1; }
chmod 644 "$tmp"
mv "$tmp" "$target"
trap - EXIT
echo "public_suffix_list.dat: $rules rules"
