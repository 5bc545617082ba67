#!/usr/bin/env bash
# Measures the morvil program on the simulated board, on Qt's offscreen
# platform, and prints each figure beside its target:
#   - CPU time over wall time of a whole automatic run;
#   - CPU over 10 s with the window open and no run (manual mode);
#   - the width of every OPEN pulse, from the port trace;
#   - the spread of the poll intervals (every read is traced with
#     --trace-reads all; the input port is set to 4B9 so that each poll
#     reads 4B8 exactly once);
#   - time to the first painted frame (on Xvfb where it is installed) and
#     peak memory, beside a bare Qt window of the same size
#     (bench/bare_window.cpp), and for reference
#     beside that window with one label and one line edit: the first text
#     a window draws costs Qt the font database and a font.
# Run on demand; not part of the tests.
#
#   scripts/benchmark.sh              # builds the default preset (build/default)
#   scripts/benchmark.sh BUILD_DIR    # builds and measures that build folder
#   RUNS=11 scripts/benchmark.sh      # start-up runs per program (default 9)
#
# Exit status 0 when every target is met, 1 when one is missed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-9}

if [ $# -ge 1 ]; then
  build=$(cd "$1" 2>/dev/null && pwd || echo "$1")
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target morvil -j"$(nproc)" >/dev/null
else
  build=$root/build/default
  (cd "$root" && cmake --preset default >/dev/null && cmake --build --preset default --target morvil -j"$(nproc)" >/dev/null)
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
cmake -S "$root/bench" -B "$build/bench" -DCMAKE_BUILD_TYPE="${build_type:-RelWithDebInfo}" >/dev/null
cmake --build "$build/bench" -j"$(nproc)" >/dev/null
morvil_built=$build/bin/morvil
bare=$build/bench/bare_window

for tool in /usr/bin/time awk; do
  command -v "$tool" >/dev/null || { echo "benchmark: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/morvil-bench-XXXXXX")
child=
xvfb_pid=
cleanup() {
  if [ -n "$child" ]; then kill "$child" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
cp "$morvil_built" "$work/bin/morvil"
morvil=$work/bin/morvil

export QT_QPA_PLATFORM=offscreen TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/runtime LC_ALL=C
unset DISPLAY WAYLAND_DISPLAY MORVIL_REPORT_FIRST_PAINT
hz=$(getconf CLK_TCK)

settings() {  # Autorun value
  printf '[DIOsetup]\r\nDioAddress=4B8\r\nDioAddress2=4B9\r\nAutorun=%s\r\n' "$1" >"$work/bin/Morvil.ini"
}

# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

wait_for_line() {  # file pattern seconds
  local i
  for ((i = 0; i < $3 * 100; i++)); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  return 1
}

fails=0
row() {  # what figure target verdict
  printf '%-50s %-17s %-14s %s\n' "$1" "$2" "$3" "$4"
  [ "$4" != MISS ] || fails=$((fails + 1))
}
verdict() { if awk "BEGIN { exit !($1) }"; then echo PASS; else echo MISS; fi; }

# --- the automatic run -------------------------------------------------
settings 1
# bash's time gives CPU times to the millisecond (GNU time rounds them to
# 10 ms); GNU time gives the peak resident memory.
TIMEFORMAT='%3R %3U %3S'
{ time /usr/bin/time -f '%M' -o "$work/auto.rss" \
    "$morvil" --simulate --trace "$work/auto.trace" --trace-reads all 2>"$work/auto.err"; } 2>"$work/auto.time" || {
  echo "benchmark: the automatic run failed:" >&2
  cat "$work/auto.err" >&2
  exit 2
}
read -r auto_wall auto_user auto_sys <"$work/auto.time"
auto_rss_kb=$(tail -n 1 "$work/auto.rss")
auto_ratio=$(awk -v w="$auto_wall" -v u="$auto_user" -v s="$auto_sys" 'BEGIN { printf "%.4f", (u + s) / w }')

# --- idle with the window open -------------------------------------------
settings 0
MORVIL_REPORT_FIRST_PAINT=1 "$morvil" --simulate 2>"$work/idle.err" &
child=$!
wait_for_line "$work/idle.err" "first paint" 10 || { echo "benchmark: no first paint" >&2; exit 2; }
sleep 1  # activation and the first polls
t0=$(cpu_ticks "$child")
w0=$EPOCHREALTIME
sleep 10
t1=$(cpu_ticks "$child")
w1=$EPOCHREALTIME
kill -TERM "$child"
wait "$child" || true
child=
idle_ratio=$(awk -v a="$t0" -v b="$t1" -v w0="$w0" -v w1="$w1" -v hz="$hz" \
  'BEGIN { printf "%.4f", (b - a) / hz / (w1 - w0) }')

# --- first paint and memory beside the bare window -----------------------
: >"$work/paint.morvil"
: >"$work/paint.bare"
: >"$work/paint.text"
: >"$work/rss.bare"
first_paint() {  # file program args...: the start-up time it reports
  local out=$1
  shift
  MORVIL_REPORT_FIRST_PAINT=$EPOCHREALTIME "$@" 2>"$work/start.err" &
  child=$!
  wait_for_line "$work/start.err" "first paint" 10 || { echo "benchmark: no first paint from $1" >&2; exit 2; }
  kill -TERM "$child" 2>/dev/null || true  # the bare window has ended by itself
  wait "$child" || true
  child=
  if [ -n "$out" ]; then sed -n 's/.*first paint \([0-9.]*\) ms.*/\1/p' "$work/start.err" >>"$out"; fi
}
# Start-up is measured on a real X server (Xvfb) where there is one: that
# is the window a person sees, and there a bare window too pays for its
# platform and fonts. Qt's offscreen platform skips both for a window that
# draws no text, so its figures are shown for reference only.
start_up() {  # suffix: one interleaved series of all three programs
  local i counted
  for ((i = 0; i <= runs; i++)); do  # run 0 warms the caches and is not counted
    counted=$([ "$i" -gt 0 ] && echo yes || true)
    first_paint "${counted:+$work/paint.morvil$1}" "$morvil" --simulate
    first_paint "${counted:+$work/paint.bare$1}" "$bare"
    first_paint "${counted:+$work/paint.text$1}" "$bare" --with-text
  done
}
: >"$work/paint.morvil.off"
: >"$work/paint.bare.off"
: >"$work/paint.text.off"
start_up .off
platform=offscreen
if command -v Xvfb >/dev/null; then
  for ((d = 90; d < 100; d++)); do [ -e "/tmp/.X11-unix/X$d" ] || break; done
  Xvfb ":$d" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 200; i++)); do [ -e "/tmp/.X11-unix/X$d" ] && break; sleep 0.02; done
  if [ -e "/tmp/.X11-unix/X$d" ]; then
    platform=xcb
    DISPLAY=":$d" QT_QPA_PLATFORM=xcb start_up ""
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
fi
if [ "$platform" = offscreen ]; then
  cp "$work/paint.morvil.off" "$work/paint.morvil"
  cp "$work/paint.bare.off" "$work/paint.bare"
  cp "$work/paint.text.off" "$work/paint.text"
fi
for ((i = 0; i < 3; i++)); do
  /usr/bin/time -f '%M' -o "$work/bare.time" "$bare" 2>/dev/null
  tail -n 1 "$work/bare.time" >>"$work/rss.bare"
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
paint_morvil=$(median "$work/paint.morvil")
paint_bare=$(median "$work/paint.bare")
paint_text=$(median "$work/paint.text")
paint_morvil_off=$(median "$work/paint.morvil.off")
paint_bare_off=$(median "$work/paint.bare.off")
rss_bare_kb=$(median "$work/rss.bare")
paint_ratio=$(awk -v a="$paint_morvil" -v b="$paint_bare" 'BEGIN { printf "%.2f", a / b }')
rss_ratio=$(awk -v a="$auto_rss_kb" -v b="$rss_bare_kb" 'BEGIN { printf "%.2f", a / b }')

# --- print --------------------------------------------------------------
echo "Morvil benchmark: $(basename "$build") build, simulated board, runs on Qt's offscreen platform, start-up on $platform, $(nproc) CPUs"
row "" "figure" "target" ""
row "CPU / wall, automatic run ($auto_wall s wall)" "$auto_ratio" "<= 0.02" "$(verdict "$auto_ratio <= 0.02")"
row "CPU / wall, idle 10 s with the window open" "$idle_ratio" "<= 0.005" "$(verdict "$idle_ratio <= 0.005")"

n=0
while read -r mask width; do
  n=$((n + 1))
  row "OPEN pulse $n (out $mask to out 00)" "$width ms" "500-510 ms" "$(verdict "$width >= 500 && $width <= 510")"
done < <(awk '$2 == "out" { if ($4 != "00") { start = $1; mask = $4 } else if (start != "") { printf "%s %.1f\n", mask, $1 - start; start = "" } }' "$work/auto.trace")
[ "$n" -gt 0 ] || row "OPEN pulses" "none in the trace" "2" MISS
# A release solenoid overheats when held: the longest any output port stayed
# non-zero, over every traced run, from its first non-zero byte to its 0.
longest=$(cat "$work"/*.trace | awk '$2 == "out" {
    if ($4 != "00" && !($3 in since)) since[$3] = $1
    if ($4 == "00" && ($3 in since)) { d = $1 - since[$3]; if (d > max) max = d; delete since[$3] }
  }
  END { for (p in since) max = 1e9; printf "%.1f", max }')
row "longest drive of any output, all runs" "$longest ms" "<= 510 ms" "$(verdict "$longest <= 510")"

awk '$2 == "in" && $3 == "04B8" { if (n++) print $1 - last; last = $1 }' "$work/auto.trace" | sort -n >"$work/intervals"
read -r polls pmin pmed p95 pmax pmean psd < <(awk '{ d[NR] = $1; s += $1; q += $1 * $1 }
  END {
    m = NR; mean = s / m; sd = sqrt(q / m - mean * mean)
    printf "%d %.1f %.1f %.1f %.1f %.1f %.1f\n", m + 1, d[1], d[int((m + 1) / 2)], d[int(m * 0.95 + 0.5)], d[m], mean, sd
  }' "$work/intervals")
row "poll intervals, $polls polls: min / median" "$pmin / $pmed ms" "200 ms timer" "INFO"
row "poll intervals: 95th percentile / max" "$p95 / $pmax ms" "" "INFO"
row "poll intervals: mean / standard deviation" "$pmean / $psd ms" "" "INFO"

row "first paint on $platform, median of $runs: morvil" "$paint_morvil ms" "" ""
row "first paint: bare window" "$paint_bare ms" "" ""
row "first paint: morvil / bare window" "${paint_ratio}x" "<= 1.3x" "$(verdict "$paint_ratio <= 1.3")"
text_ratio=$(awk -v a="$paint_text" -v b="$paint_bare" 'BEGIN { printf "%.2f", a / b }')
morvil_text_ratio=$(awk -v a="$paint_morvil" -v b="$paint_text" 'BEGIN { printf "%.2f", a / b }')
row "first paint: bare window with a label and an edit" "$paint_text ms" "" ""
row "  ... / bare window (what drawing text costs)" "${text_ratio}x" "" "INFO"
row "  morvil / bare window with text" "${morvil_text_ratio}x" "" "INFO"
if [ "$platform" != offscreen ]; then
  off_ratio=$(awk -v a="$paint_morvil_off" -v b="$paint_bare_off" 'BEGIN { printf "%.2f", a / b }')
  row "first paint offscreen: morvil / bare window" "$paint_morvil_off / $paint_bare_off ms" "" "INFO"
  row "  ... ratio (no platform, no fonts for the bare one)" "${off_ratio}x" "" "INFO"
fi
row "peak RSS: morvil (automatic run)" "$((auto_rss_kb / 1024)) MB" "" ""
row "peak RSS: bare window" "$((rss_bare_kb / 1024)) MB" "" ""
row "peak RSS: morvil / bare window" "${rss_ratio}x" "<= 1.3x" "$(verdict "$rss_ratio <= 1.3")"

[ "$fails" -eq 0 ]
