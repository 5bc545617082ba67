#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Morvil
# needs. Packages already present are skipped; apt runs only when something
# is missing.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  # tests and the fuzzer
  googletest libgtest-dev libgmock-dev clang libclang-rt-14-dev
  # the window
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl1-mesa-dev
  # window tests and fonts the window names
  xvfb xauth x11-utils fonts-liberation fonts-noto-cjk
)

# Extra package lists (one name per line) that parts of the build add.
here=$(cd "$(dirname "$0")" && pwd)
for list in "$here"/packages.d/*.txt; do
  [ -f "$list" ] || continue
  while read -r name; do
    case "$name" in ''|'#'*) continue ;; esac
    packages+=("$name")
  done < "$list"
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
