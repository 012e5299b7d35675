#!/usr/bin/env bash
# Builds the Debian package of a build tree and checks its contents:
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls "$out"/*.deb)
dpkg-deb -f "$deb" Depends | grep -q libfreeimage3 || { echo "no FreeImage dependency"; exit 1; }
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/tessera ./usr/share/man/man1/tessera.1 \
    ./usr/share/bash-completion/completions/tessera; do
    grep -q " $file\$" <<<"$contents" || { echo "not packaged: $file"; exit 1; }
done
echo "package ok: $(basename "$deb")"
