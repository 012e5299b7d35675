#!/usr/bin/env bash
# scripts/test-on stops, naming the mount, where a tree it would remove or
# copy has something mounted inside it, and what is mounted keeps its files.
# Needs no network: the stop comes before anything is installed or fetched.
#   test_on_guard_test.sh SOURCE_DIR
set -euo pipefail
source=$1
skip=77
[ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to make a mount"; exit $skip; }
# In a mount namespace of its own, so that nothing stays mounted whatever happens.
if [ "${2:-}" != --inside ]; then
    unshare --mount --propagation private true 2>/dev/null ||
        { echo "skipped: no mount namespace can be made here"; exit $skip; }
    exec unshare --mount --propagation private "$0" "$source" --inside
fi

work=$(mktemp -d)
trap 'umount -R "$work"/*/build/os 2>/dev/null || true; rm -rf --one-file-system "$work"' EXIT
mkdir -p "$work/scratch"
echo "a file of the user's" >"$work/scratch/precious"

# A checkout's path as it may be, a backslash in it too; the trees' last three
# as mountinfo escapes them: a blank, a tab, a backslash.
for checkout in repo 'back\tick'; do
    repo=$work/$checkout
    mkdir -p "$repo/scripts"
    cp "$source/scripts/test-on" "$source/scripts/install-deps" "$repo/scripts/"
    for tree in guard.base/proc guard/home/user 'guard/home/a b' $'guard/home/t\tab' 'guard/home/back\slash'; do
        mkdir -p "$repo/build/os/$tree"
        mount --bind "$work/scratch" "$repo/build/os/$tree" ||
            { echo "skipped: no bind mount can be made here"; exit $skip; }
        status=0
        said=$("$repo/scripts/test-on" guard 2>&1) || status=$?
        [ "$status" -eq 1 ] || { echo "$repo, $tree: status $status, not 1: $said"; exit 1; }
        grep -qF "mounted inside build/os/${tree%%/*}, which would be removed: $repo/build/os/$tree" \
            <<<"$said" || { echo "$repo, $tree: the mount is not named: $said"; exit 1; }
        [ "$(cat "$work/scratch/precious")" = "a file of the user's" ] ||
            { echo "$repo, $tree: the mounted directory lost its file"; exit 1; }
        umount "$repo/build/os/$tree"
        rmdir "$repo/build/os/$tree"
    done
done
echo "test-on stops at a mount inside its trees, and leaves what is mounted alone"
