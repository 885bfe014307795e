#!/usr/bin/env bash
# The Windows build: the sizes of what ships, and start to port accepting under wine beside the
# native executable in the same alternating rounds. Run by bench/inner.sh inside a private
# network namespace with the build directory as $1; the Windows build is $ZA_WINDOWS_BUILD or
# the build-windows folder beside it (made by `make windows-installer`). About a minute.
set -euo pipefail
build=$(realpath "$1")
win=${ZA_WINDOWS_BUILD:-$(dirname "$build")/build-windows}
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${ZA_WINDOWS_RUNS:-10}
[[ "${ZA_NETNS_INNER:-}" == 1 ]] || { echo "run through bench/run" >&2; exit 2; }

echo "## Windows build"
echo
exe=$win/zephal-assistant.exe
if [[ ! -f $exe ]] || ! command -v wine >/dev/null; then
  echo "No Windows build at $win (make windows-installer) or no wine: skipped."
  exit 0
fi

echo "| file | bytes |"
echo "|---|---:|"
for f in "$exe" "$win"/zephal-assistant-*-setup.exe "$win"/zephal-assistant-*-windows-amd64.zip; do
  [[ -f $f ]] && echo "| $(basename "$f") | $(stat -c %s "$f") |"
done
echo

# One wine session for every Windows start: its services start once, as they run all the time
# on Windows; the first start (wine's own start included) is reported apart.
exec "$root/tests/support/wine-run" --session bash -c '
set -euo pipefail
exe=$1 native=$2 runs=$3
work=$(mktemp -d)
trap "rm -rf $work" EXIT
now() { date +%s%N; }
# Starts a program with -b, waits for 127.0.0.1:20731 to accept, prints the milliseconds, ends it.
start_to_port() {
  local t0 t1 pid
  t0=$(now)
  TMPDIR=$work APPDATA=$work/appdata "$@" -b >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 3000); do
    if (exec 3<>/dev/tcp/127.0.0.1/20731) 2>/dev/null; then break; fi
    sleep 0.005
  done
  t1=$(now)
  kill -TERM $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  # the port free again before the next start
  for _ in $(seq 400); do (exec 3<>/dev/tcp/127.0.0.1/20731) 2>/dev/null || break; sleep 0.005; done
  echo $(( (t1 - t0) / 1000000 ))
}
median() { sort -n | awk "{a[NR]=\$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}"; }
first=$(start_to_port "$(dirname "$0")/wine-run" "$exe")
for i in $(seq "$runs"); do
  start_to_port "$(dirname "$0")/wine-run" "$exe" >>"$work/wine"
  start_to_port "$native" >>"$work/native"
done
w=$(median <"$work/wine") n=$(median <"$work/native")
echo "Start to port 20731 accepting, -b, median of $runs alternating runs (ms):"
echo
echo "| program | ms | ÷ native |"
echo "|---|---:|---:|"
echo "| zephal-assistant.exe under wine, first start of the session | $first | |"
echo "| zephal-assistant.exe under wine | $w | $(awk "BEGIN {printf \"%.2f×\", $w / $n}") |"
echo "| zephal-assistant (native) | $n | 1.00× |"
' "$root/tests/support/wine-run" "$exe" "$build/zephal-assistant" "$runs"
