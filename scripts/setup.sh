#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Morvil
# needs. Packages already present are skipped; apt runs only when something
# is missing.
#   scripts/setup.sh         everything: the tests, the fuzzer, the Windows build
#   scripts/setup.sh --run   only what building and running the program needs
set -euo pipefail

only_run=false
if [ "${1:-}" = "--run" ]; then only_run=true; fi

# Building and running the program.
packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl1-mesa-dev
  fonts-liberation
)
if ! $only_run; then
  packages+=(
    # tests and the fuzzer
    googletest libgtest-dev libgmock-dev clang libclang-rt-14-dev
    # window tests and the font of the Delay message
    xvfb xauth x11-utils fonts-noto-cjk
  )
fi

# Extra package lists that parts of the build add: one name per line, and
# "run" after the name when the program itself needs it to build or run.
here=$(cd "$(dirname "$0")" && pwd)
for list in "$here"/packages.d/*.txt; do
  [ -f "$list" ] || continue
  while read -r name tag _; do
    case "$name" in ''|'#'*) continue ;; esac
    if $only_run && [ "${tag:-}" != run ]; then continue; fi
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
