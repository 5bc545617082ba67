#!/bin/sh
# The Debian package that cpack makes: the program, its desktop entry and
# icon, and the packages it needs.
#   package_test.sh CPACK CPACK_CONFIG
set -eu
cpack=$1
config=$2
out=$(mktemp -d "${TMPDIR:-/tmp}/morvil-package-XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$config" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
set -- "$out"/morvil_*.deb
[ -f "$1" ] || { cat "$out/cpack.log" >&2; fail "no morvil_*.deb in $out"; }
deb=$1

dpkg-deb -c "$deb" | awk '{print $6}' >"$out/files"
for f in ./usr/bin/morvil ./usr/bin/morvil-plot ./usr/share/applications/morvil.desktop \
         ./usr/share/icons/hicolor/scalable/apps/morvil.svg \
         ./usr/share/morvil/run-record.schema.json; do
  grep -qx "$f" "$out/files" || { cat "$out/files" >&2; fail "$f is not in the package"; }
done
mode=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/bin/morvil" {print $1}')
[ "$mode" = "-rwxr-xr-x" ] || fail "usr/bin/morvil has mode $mode"

depends=$(dpkg-deb -f "$deb" Depends)
for p in libqt6widgets6 libqt6gui6 libqt6core6 libqt6svg6 qt6-qpa-plugins fonts-liberation; do
  echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$p" || fail "Depends lacks $p: $depends"
done
[ "$(dpkg-deb -f "$deb" Maintainer)" = "Morvil developers" ] || fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"
[ "$(dpkg-deb -f "$deb" Package)" = "morvil" ] || fail "Package: $(dpkg-deb -f "$deb" Package)"

# The desktop entry as installed.
dpkg-deb -x "$deb" "$out/root"
entry="$out/root/usr/share/applications/morvil.desktop"
for line in "Name=Morvil" "Exec=morvil" "Icon=morvil" "Categories=Utility;" "Type=Application"; do
  grep -qx "$line" "$entry" || fail "morvil.desktop lacks $line"
done
if command -v desktop-file-validate >/dev/null 2>&1; then desktop-file-validate "$entry"; fi
echo "ok: $(basename "$deb"), $(wc -l <"$out/files") entries, Depends: $depends"
