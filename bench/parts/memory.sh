#!/usr/bin/env bash
# The desktop window under a private X server: memory of every process once the page is
# shown, with and without compositing.
#   bench/parts/memory.sh BUILD_DIR   (inside a private network namespace; prints markdown)
set -euo pipefail
build=$1
exe=$build/zephal-assistant
[[ "${ZA_NETNS_INNER:-}" == 1 ]] || { echo "run through bench/run" >&2; exit 2; }
if ! command -v Xvfb >/dev/null; then
  echo "## Window"; echo; echo "skipped: Xvfb is not installed (scripts/setup)"; exit 0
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
appname_dir() { find "$1" -mindepth 1 -maxdepth 1 -type d | head -1; }

loaded='Window 1 finished loading'
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# start APPDATA [env...]: starts the assistant; sets apid
start() {
  local appdata=$1; shift
  env -u WEBKIT_DISABLE_COMPOSITING_MODE "$@" APPDATA="$appdata" TMPDIR="$work/tmp" "$exe" >/dev/null 2>"$work/err.log" &
  apid=$!
}
# Milliseconds from the start until the page finished loading in the window.
wait_loaded() {
  local t0=$1
  for _ in $(seq 3000); do
    grep -q "$loaded" "$work/err.log" 2>/dev/null && { echo $(( $(now_ms) - t0 )); return; }
    kill -0 "$apid" 2>/dev/null || { echo "assistant ended early:" >&2; cat "$work/err.log" >&2; exit 1; }
    sleep 0.005
  done
  echo "page did not load" >&2; exit 1
}
stop() { kill -TERM "$apid"; wait "$apid" || true; apid=; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# One start to set up the data folder (resources restored, runtime unpacked).
t0=$(now_ms); start "$work/first"; wait_loaded "$t0" >/dev/null; stop

# Memory once the page has loaded: kB of RSS and PSS per process.
mem_of() { awk '/^Rss:/ {r=$2} /^Pss:/ {p=$2} END {print r, p}' "/proc/$1/smaps_rollup"; }
memory() {  # label, env...
  local label=$1; shift
  local t0; t0=$(now_ms); start "$work/first" "$@"; wait_loaded "$t0" >/dev/null; sleep 2
  local runtime; runtime=$(pgrep -P "$apid" -x zephal-window | head -1)
  local total_r=0 total_p=0
  local rows=()
  for pid in "$apid" "$runtime" $(pgrep -P "$runtime"); do
    local name; name=$(cat "/proc/$pid/comm")
    read -r r p < <(mem_of "$pid")
    rows+=("| $label | $name | $((r / 1024)) | $((p / 1024)) |")
    total_r=$((total_r + r)); total_p=$((total_p + p))
  done
  rows+=("| $label | **all** | $((total_r / 1024)) | **$((total_p / 1024))** |")
  printf '%s\n' "${rows[@]}"
  stop
}
mem_rows=$(memory "default: compositing off")
mem_rows_on=$(memory "WEBKIT_DISABLE_COMPOSITING_MODE=0 (WebKit decides)" WEBKIT_DISABLE_COMPOSITING_MODE=0)

echo "## Window memory (Xvfb 1920x1080, $(nproc) cores)"
echo
echo "| mode | process | RSS MiB | PSS MiB |"
echo "|---|---|---|---|"
echo "$mem_rows"
echo "$mem_rows_on"
