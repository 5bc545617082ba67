#!/usr/bin/env bash
# Builds the profile fuzzer with the fuzz preset and runs it for a number of
# seconds (default 30) over the seed corpus in fuzz/corpus/. Exits non-zero
# when the fuzzer finds a crash; the crashing input is kept under
# build/fuzz/artifacts/.
set -euo pipefail

seconds=${1:-30}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target profile_fuzzer -j8

build=$root/build/fuzz
artifacts=$build/artifacts
mkdir -p "$artifacts"
# New inputs go to a scratch folder so the committed seeds stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rc=0
"$build/fuzz/profile_fuzzer" \
  -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work" "$root/fuzz/corpus" || rc=$?

if [ "$rc" -ne 0 ]; then
  echo "fuzz-profile: the fuzzer failed (exit $rc); inputs in $artifacts" >&2
  exit "$rc"
fi
echo "fuzz-profile: no crash in ${seconds}s"
