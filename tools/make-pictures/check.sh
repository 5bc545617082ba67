#!/usr/bin/env bash
# Regenerates the drawer pictures into a temporary folder and checks that the
# fresh and the committed pictures have the pixel sizes the window needs, and
# that the resource file lists each of them. Bytes are not compared: the JPEG
# encoder's output may differ from one Qt build to the next.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
committed="$repo/tester/qt/pictures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$here" -B "$work/build" >/dev/null
cmake --build "$work/build" >/dev/null
tool="$work/build/make_pictures"
"$tool" "$work/out"

size_of() {
  local line
  line=$("$tool" --sizes "$1") || return 1
  echo "${line##* }"
}

status=0
for entry in drawer_closed.jpg=252x176 drawer_open1.jpg=184x116 drawer_open2.jpg=184x116 drawer_open3.jpg=184x116; do
  name=${entry%%=*}
  want=${entry#*=}
  fresh=$(size_of "$work/out/$name" || echo missing)
  kept=$(size_of "$committed/$name" || echo missing)
  if [ "$fresh" != "$want" ] || [ "$kept" != "$want" ]; then
    echo "$name: wanted $want, generated $fresh, committed $kept" >&2
    status=1
  fi
  if ! grep -q "<file alias=\"$name\">$name</file>" "$committed/pictures.qrc"; then
    echo "$name: not listed in pictures.qrc" >&2
    status=1
  fi
done

if [ "$status" -eq 0 ]; then
  echo "drawer pictures: sizes match"
fi
exit "$status"
