#!/usr/bin/env bash
# Installs a build tree into a staging prefix and checks what lands there:
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/usr" >/dev/null
for file in bin/tessera share/man/man1/tessera.1 share/bash-completion/completions/tessera \
    bin/tessera-view share/man/man1/tessera-view.1 \
    share/bash-completion/completions/tessera-view bin/tessera-rules \
    share/man/man1/tessera-rules.1 share/bash-completion/completions/tessera-rules \
    bin/tessera-grid share/man/man1/tessera-grid.1 share/bash-completion/completions/tessera-grid; do
    [ -f "$stage/usr/$file" ] || { echo "not installed: $file"; exit 1; }
done

# The installed binary does the whole job.
printf 'a,b\n1,2\n' >"$stage/in.csv"
echo=$("$stage/usr/bin/tessera" "$stage/in.csv" -o "$stage/out.png" -c "=00FF00;1=FF0000")
[ "$echo" = $' 65280\n1 16711680' ] || { echo "unexpected echo: $echo"; exit 1; }
[ -s "$stage/out.png" ] || { echo "no picture written"; exit 1; }
"$stage/usr/bin/tessera" --help | grep -q '^Usage: ' || { echo "no usage text"; exit 1; }

# The installed tessera-view makes a page of that picture.
page=$("$stage/usr/bin/tessera-view" -c "=00FF00;1=FF0000" "$stage/out.png" "$stage/view")
[ "$page" = "$stage/view/index.html" ] || { echo "tessera-view printed: $page"; exit 1; }
for file in index.html picture.js tessera-view.js leaflet/leaflet.js tiles/0/0/0.png \
    tiles/0/0/0.js .tessera-view; do
    [ -s "$stage/view/$file" ] || { echo "not in the page: $file"; exit 1; }
done
"$stage/usr/bin/tessera-view" --help | grep -q '^Usage: ' || { echo "no usage text"; exit 1; }

# The installed tessera-grid writes a CSV export as a grid.
printf '"x","y"\r\n"1,0",2\r\n' >"$stage/export.csv"
grid=$("$stage/usr/bin/tessera-grid" --header "$stage/export.csv")
[ "$grid" = $',\n1_0,2' ] || { echo "tessera-grid printed: $grid"; exit 1; }

# The installed tessera-rules writes the rule text of that grid.
rules=$("$stage/usr/bin/tessera-rules" "$stage/in.csv")
[ "$rules" = "<default>=808080;1=F3C300;2=875692" ] || { echo "tessera-rules printed: $rules"; exit 1; }

# The manuals render without a single warning.
for manual in tessera tessera-view tessera-rules tessera-grid; do
    warnings=$(groff -ww -z -man "$stage/usr/share/man/man1/$manual.1" 2>&1)
    [ -z "$warnings" ] || { echo "groff warnings in $manual.1: $warnings"; exit 1; }
    man -l "$stage/usr/share/man/man1/$manual.1" 2>/dev/null | grep -q 'EXIT STATUS' || {
        echo "man -l does not render the manual $manual.1"
        exit 1
    }
done

# The completion offers the options, and directories and image names after
# -o, with the bash-completion package's extglob and in a plain bash without it.
complete_words() {
    bash -c 'shopt '"$shell_option"' extglob; source "$1"; shift; COMP_WORDS=("$@");
             COMP_CWORD=$(($# - 1)); _tessera; printf "%s\n" "${COMPREPLY[@]}"' _ \
        "$stage/usr/share/bash-completion/completions/tessera" "$@"
}
cd "$stage"
mkdir -p pictures
touch picture.png PHOTO.JPG notes.txt "pale map.bmp"
for shell_option in -s -u; do
    [ "$(complete_words tessera --c)" = "--colors" ] || { echo "no option completion"; exit 1; }
    got=$(complete_words tessera in.csv -o p | sort | tr '\n' '|')
    [ "$got" = "pale map.bmp|picture.png|pictures|" ] || { echo "-o p completes to: $got"; exit 1; }
    got=$(complete_words tessera in.csv -o P)
    [ "$got" = "PHOTO.JPG" ] || { echo "-o P completes to: $got"; exit 1; }
    got=$(complete_words tessera in.csv -o n)
    [ -z "$got" ] || { echo "-o n offers: $got"; exit 1; }
    got=$(complete_words tessera in.csv -o map.t | sort | tr '\n' ' ')
    [ "$got" = "map.targa map.tga map.tif map.tiff " ] || { echo "extensions offered: $got"; exit 1; }
    got=$(complete_words tessera in.csv -o map.p | sort | tr '\n' ' ')
    [ "$got" = "map.png map.ppm map.psb map.psd " ] || { echo "extensions offered: $got"; exit 1; }
    # --output=, as bash cuts it at "=" and as a word whole, and shortened.
    for words in "--output = p" "--out = p" "--output=p"; do
        # shellcheck disable=SC2086 # the words are meant to be split
        got=$(complete_words tessera in.csv $words | sort | tr '\n' '|')
        want="pale map.bmp|picture.png|pictures|"
        [[ $words == *=p ]] && want="--output=pale map.bmp|--output=picture.png|--output=pictures|"
        [ "$got" = "$want" ] || { echo "$words completes to: $got"; exit 1; }
    done
    got=$(complete_words tessera in.csv --output = | LC_ALL=C sort | tr '\n' '|')
    [ "$got" = "PHOTO.JPG|out.png|pale map.bmp|picture.png|pictures|usr|view|" ] ||
        { echo "--output= offers: $got"; exit 1; }
done
view_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tessera_view
             printf "%s\n" "${COMPREPLY[@]}"' _ \
        "$stage/usr/share/bash-completion/completions/tessera-view" "$@"
}
[ "$(view_words tessera-view --c)" = "--colors" ] || { echo "no tessera-view option completion"; exit 1; }
got=$(view_words tessera-view pic | sort | tr '\n' '|')
[ "$got" = "picture.png|pictures|" ] || { echo "tessera-view pic completes to: $got"; exit 1; }
[ -z "$(view_words tessera-view -c p)" ] || { echo "tessera-view offers names for rules"; exit 1; }
rules_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tessera_rules
             printf "%s\n" "${COMPREPLY[@]}"' _ \
        "$stage/usr/share/bash-completion/completions/tessera-rules" "$@"
}
[ "$(rules_words tessera-rules --cou)" = "--counts" ] || { echo "no tessera-rules option completion"; exit 1; }
got=$(rules_words tessera-rules pic | sort | tr '\n' '|')
[ "$got" = "picture.png|pictures|" ] || { echo "tessera-rules pic completes to: $got"; exit 1; }
[ -z "$(rules_words tessera-rules -c p)" ] || { echo "tessera-rules offers names for rules"; exit 1; }
grid_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tessera_grid
             printf "%s\n" "${COMPREPLY[@]}"' _ \
        "$stage/usr/share/bash-completion/completions/tessera-grid" "$@"
}
[ "$(grid_words tessera-grid --row)" = "--row-names" ] || { echo "no tessera-grid option completion"; exit 1; }
[ "$(grid_words tessera-grid --from r)" = "raster" ] || { echo "no tessera-grid kind completion"; exit 1; }
got=$(grid_words tessera-grid pic | sort | tr '\n' '|')
[ "$got" = "picture.png|pictures|" ] || { echo "tessera-grid pic completes to: $got"; exit 1; }
[ -z "$(grid_words tessera-grid --nodata p)" ] || { echo "tessera-grid offers names for a value"; exit 1; }
echo "install ok"
