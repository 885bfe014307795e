#!/usr/bin/env bash
# The desktop window under a private X server: memory of every process with the guide page
# shown (the first page after start) and after visiting all three pages through real clicks
# on the sidebar, with and without compositing.
#   bench/parts/memory.sh BUILD_DIR   (inside a private network namespace; prints markdown)
# ZA_MEMORY_RUNS=N repeats each mode N times (default 3) and reports the median total.
set -euo pipefail
build=$1
exe=$build/zephal-assistant
runs=${ZA_MEMORY_RUNS:-3}
[[ "${ZA_NETNS_INNER:-}" == 1 ]] || { echo "run through bench/run" >&2; exit 2; }
if ! command -v Xvfb >/dev/null || ! command -v xdotool >/dev/null; then
  echo "## Window memory"; echo; echo "skipped: Xvfb or xdotool is not installed (scripts/setup)"; exit 0
fi

work=$(mktemp -d)
xpid=
apid=
cleanup() {
  [[ -n $apid ]] && { kill "$apid" 2>/dev/null || true; wait "$apid" 2>/dev/null || true; }
  [[ -n $xpid ]] && { kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
exec 3>&-
for _ in $(seq 500); do [[ -s $work/display ]] && break; sleep 0.01; done
export DISPLAY=:$(cat "$work/display")
export DBUS_SESSION_BUS_ADDRESS=disabled:
mkdir -p "$work/tmp"

loaded='Window 1 finished loading'
# start APPDATA [env...]: starts the assistant; sets apid
start() {
  local appdata=$1; shift
  env -u WEBKIT_DISABLE_COMPOSITING_MODE "$@" APPDATA="$appdata" TMPDIR="$work/tmp" "$exe" >/dev/null 2>"$work/err.log" &
  apid=$!
}
wait_loaded() {
  for _ in $(seq 3000); do
    grep -q "$loaded" "$work/err.log" 2>/dev/null && return
    kill -0 "$apid" 2>/dev/null || { echo "assistant ended early:" >&2; cat "$work/err.log" >&2; exit 1; }
    sleep 0.005
  done
  echo "page did not load" >&2; exit 1
}
stop() { kill -TERM "$apid"; wait "$apid" || true; apid=; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# The sidebar's items, from the top of the web view: guide, device linking, client settings.
declare -A item_y=([guide]=116 [link]=172 [settings]=228)
# click ITEM: a real pointer click (XTEST) on a sidebar item of the assistant's window.
click() {
  local win; win=$(xdotool search --onlyvisible --name 'Corvane' | head -1)
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 100)) $((Y + ${item_y[$1]})) click 1
}

# kB of PSS of the assistant and every process below it, as "name kB" lines.
pss_of_tree() {
  local runtime; runtime=$(pgrep -P "$apid" -x zephal-window | head -1)
  for pid in "$apid" $runtime $([[ -n $runtime ]] && pgrep -P "$runtime"); do
    echo "$(cat "/proc/$pid/comm") $(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")"
  done
}

# One start to set up the data folder (resources restored, runtime unpacked).
start "$work/app"; wait_loaded; stop

# measure LABEL [env...]: RUNS starts; each with the guide shown, then after the settings and
# linking pages and back to the guide. Prints one row per process (medians) and the total.
measure() {
  local label=$1; shift
  : >"$work/samples"  # lines: run pages process kB
  for run in $(seq "$runs"); do
    start "$work/app" "$@"; wait_loaded; sleep 2
    pss_of_tree | sed "s/^/$run guide /" >>"$work/samples"
    # The settings page polls discovery while shown; each page gets time to settle.
    click settings; sleep 6; click link; sleep 4; click guide; sleep 2
    pss_of_tree | sed "s/^/$run visited /" >>"$work/samples"
    stop
  done
  for pages in guide visited; do
    for name in $(awk -v p=$pages '$2 == p {print $3}' "$work/samples" | sort -u); do
      local kb; kb=$(awk -v p=$pages -v n="$name" '$2 == p && $3 == n {print $4}' "$work/samples" | median)
      echo "| $label | $pages | $name | $((${kb%.*} / 1024)) |"
    done
    # The median of the runs' totals, not the sum of the processes' medians.
    local total; total=$(awk -v p=$pages '$2 == p {s[$1] += $4} END {for (r in s) print s[r]}' "$work/samples" | median)
    echo "| $label | $pages | **all** | **$((${total%.*} / 1024))** |"
  done
}
rows=$(measure "compositing off (default)")
rows_on=$(measure "WEBKIT_DISABLE_COMPOSITING_MODE=0 (WebKit decides)" WEBKIT_DISABLE_COMPOSITING_MODE=0)

echo "## Window memory (Xvfb 1920x1080, $(nproc) cores, PSS, median of $runs starts)"
echo
echo "guide: the first page shown after start; visited: after clicking through the client"
echo "settings and device linking pages and back to the guide."
echo
echo "| mode | pages | process | PSS MiB |"
echo "|---|---|---|---|"
echo "$rows"
echo "$rows_on"
