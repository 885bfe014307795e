#!/usr/bin/env bash
# The desktop window under a private X server: start to page loaded, first start with
# unpacking, installed size. Memory: memory.sh.
#   bench/parts/window.sh BUILD_DIR   (inside a private network namespace; prints markdown)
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

# First start: a clean data directory, so resources are restored and the runtime unpacked.
firsts=()
for i in 1 2 3; do
  rm -rf "$work/first"
  t0=$(now_ms); start "$work/first"; firsts+=("$(wait_loaded "$t0")"); stop
done
first=$(printf '%s\n' "${firsts[@]}" | median)

# Warm starts: everything in place.
warm=()
for i in $(seq 10); do
  t0=$(now_ms); start "$work/first"; warm+=("$(wait_loaded "$t0")"); stop
done
warm_median=$(printf '%s\n' "${warm[@]}" | median)
warm_min=$(printf '%s\n' "${warm[@]}" | sort -n | head -1)
warm_max=$(printf '%s\n' "${warm[@]}" | sort -n | tail -1)

# Installed size: the executable (stripped, as a package would ship it) and the unpacked runtime.
data=$(appname_dir "$work/first")
strip -o "$work/stripped" "$exe"
exe_size=$(stat -c %s "$exe")
exe_stripped=$(stat -c %s "$work/stripped")
vendor_size=$(du -sb "$data/vendor" | cut -f1)
runtime_exe=$(find "$data/vendor" -name zephal-window -type f | head -1)
runtime_size=$(stat -c %s "$runtime_exe")
webkit_lib=$(ldd "$runtime_exe" | awk '/libwebkit2gtk/ {print $3}')
webkit_size=$(stat -L -c %s "$webkit_lib")

echo "## Window (Xvfb 1920x1080, $(nproc) cores)"
echo
echo "| measure | value |"
echo "|---|---|"
echo "| warm start to page loaded in the window, median of 10 | $warm_median ms (min $warm_min, max $warm_max) |"
echo "| first start incl. restore and unpacking, median of 3 | $first ms |"
echo "| executable, as built / stripped | $exe_size B / $exe_stripped B |"
echo "| unpacked runtime + bridge (vendor/) | $vendor_size B (zephal-window $runtime_size B) |"
echo "| installed: stripped executable + vendor/ | $(( (exe_stripped + vendor_size) / 1024 )) KiB |"
echo "| system WebKitGTK library (shared, not ours) | $webkit_size B |"
