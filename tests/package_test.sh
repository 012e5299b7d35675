#!/usr/bin/env bash
# Checks the Debian package that scripts/build-package made as Debian would,
# without installing anything, beside the release build of the same tree:
#   package_test.sh PACKAGE BUILD_LOG RELEASE_BUILD_DIR
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
deb=$1
build_log=$2
build=$3
release_binary=$build/src/tessera
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

ls "$(dirname "$deb")"/tessera-dbgsym_*.*deb >/dev/null || { echo "no -dbgsym package"; exit 1; }
# tessera-grid, which brings GDAL, in a package of its own beside it.
grid_deb=$(ls "$(dirname "$deb")"/tessera-grid_*.deb)

# Debian's own checks: any error or warning fails (overrides carry their reason).
for package in "$deb" "$grid_deb"; do
    lintian --fail-on error,warning "$package" ||
        { echo "lintian found faults in $(basename "$package")"; exit 1; }
done

# The dependencies Debian's tools computed, and that apt can meet.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libfreeimage3 libc6 libstdc++6 libgcc-s1; do
    grep -qE "(^|, )${library//+/\\+} \(>= [^)]+\)" <<<"$depends" ||
        { echo "no versioned $library in Depends: $depends"; exit 1; }
done
apt-get install --simulate "$deb" >"$out/apt.log" 2>&1 || { cat "$out/apt.log"; exit 1; }
# tessera-view's helpers are recommended, not needed: tessera runs without them.
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "libvips-tools, libjs-leaflet" ] || { echo "Recommends: $recommends"; exit 1; }
grep -qE 'vips|leaflet|gdal' <<<"$depends" && { echo "vips, Leaflet or GDAL in Depends: $depends"; exit 1; }
grid_depends=$(dpkg-deb -f "$grid_deb" Depends)
grep -qE '(^|, )libgdal[0-9]+ \(>= [^)]+\)' <<<"$grid_depends" ||
    { echo "no versioned libgdal in tessera-grid's Depends: $grid_depends"; exit 1; }
apt-get install --simulate "$deb" "$grid_deb" >"$out/apt.log" 2>&1 || { cat "$out/apt.log"; exit 1; }

contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/tessera ./usr/share/man/man1/tessera.1.gz \
    ./usr/share/bash-completion/completions/tessera ./usr/bin/tessera-view \
    ./usr/share/man/man1/tessera-view.1.gz ./usr/share/bash-completion/completions/tessera-view \
    ./usr/bin/tessera-rules ./usr/share/man/man1/tessera-rules.1.gz \
    ./usr/share/bash-completion/completions/tessera-rules \
    ./usr/share/doc/tessera/copyright \
    ./usr/share/doc/tessera/changelog.gz; do
    grep -q " $file\$" <<<"$contents" || { echo "not packaged: $file"; exit 1; }
done
grep -q tessera-grid <<<"$contents" && { echo "tessera-grid in the tessera package"; exit 1; }
grid_contents=$(dpkg-deb -c "$grid_deb")
for file in ./usr/bin/tessera-grid ./usr/share/man/man1/tessera-grid.1.gz \
    ./usr/share/bash-completion/completions/tessera-grid ./usr/share/doc/tessera-grid/copyright; do
    grep -q " $file\$" <<<"$grid_contents" || { echo "not packaged: $file"; exit 1; }
done

# The packaged binary, unpacked, draws an example.
dpkg-deb -x "$deb" "$out/root"
"$out/root/usr/bin/tessera" "$source/examples/level.csv" -o "$out/level.png" \
    -c "$(cat "$source/examples/level.rules")" >/dev/null
[ -s "$out/level.png" ] || { echo "the packaged tessera wrote no picture"; exit 1; }
"$out/root/usr/bin/tessera-view" -c "$(cat "$source/examples/level.rules")" "$out/level.png" \
    "$out/page" >/dev/null
[ -s "$out/page/tiles/0/0/0.js" ] || { echo "the packaged tessera-view made no page"; exit 1; }

dpkg-deb -x "$grid_deb" "$out/root"
grid=$(printf '1,"a b"\n' | "$out/root/usr/bin/tessera-grid" --from=csv /dev/stdin)
[ "$grid" = $',\n1,a_b' ] || { echo "the packaged tessera-grid wrote: $grid"; exit 1; }

rules=$("$out/root/usr/bin/tessera-rules" "$source/examples/level.csv")
[ "${rules#<default>=808080;}" != "$rules" ] || { echo "the packaged tessera-rules wrote: $rules"; exit 1; }

# Both the packaged binary and the ordinary release build carry the protections.
for binary in "$out/root/usr/bin/tessera" "$out/root/usr/bin/tessera-view" \
    "$out/root/usr/bin/tessera-rules" "$out/root/usr/bin/tessera-grid" "$release_binary" \
    "$build/src/tessera-view" "$build/src/tessera-rules" "$build/src/tessera-grid"; do
    report=$(hardening-check "$binary" || true)
    echo "$report"
    for protection in "Position Independent Executable" "Stack protected" \
        "Read-only relocations" "Immediate binding"; do
        grep -qE "^ $protection: yes" <<<"$report" ||
            { echo "$binary: no $protection"; exit 1; }
    done
done
# hardening-check finds fortified calls only where a buffer's size is known at
# the call and its length is not; tessera has no such call, so it reports
# "only unprotected functions" whatever the flags. The flag itself must reach
# every compilation.
if grep -E '/c\+\+ .* -c ' "$build_log" | grep -v -- '-D_FORTIFY_SOURCE=2'; then
    echo "compiled without _FORTIFY_SOURCE in the package build"
    exit 1
fi
for flags in "$build"/src/CMakeFiles/tessera*.dir/flags.make; do
    grep -q -- '-D_FORTIFY_SOURCE=2' "$flags" || { echo "no _FORTIFY_SOURCE in $flags"; exit 1; }
done
echo "package ok: $(basename "$deb")"
