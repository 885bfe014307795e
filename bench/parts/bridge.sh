#!/usr/bin/env bash
# The configuration bridge under load: latency over 20 simulated WinCE clients, descriptors
# after mixed outcomes, and static delivery while bridge requests hang. Runs inside the
# benchmark's network namespace; prints a markdown section.
set -euo pipefail
build=$1
exe=$build/zephal-assistant
sim=$build/tools/zephal-sim/zephal-sim
[[ -x $sim ]] || { echo "## Configuration bridge: zephal-sim not built"; exit 0; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

wait_port() {  # host port
  for _ in $(seq 500); do (exec 3<>/dev/tcp/$1/$2) 2>/dev/null && return 0; sleep 0.01; done
  echo "port $1:$2 did not open" >&2; exit 1
}
start_sim() {  # address, extra switches...
  local addr=$1; shift
  "$sim" --bind "$addr" --platform wince --no-announce --http-port 0 "$@" >/dev/null 2>&1 &
  pids+=($!)
  wait_port "$addr" 8888
}

# 20 well-behaved clients, one that answers too much, one that never answers.
for i in $(seq 20); do start_sim "127.0.3.$i"; done
start_sim 127.0.4.1 --ce-reply-size 5000
start_sim 127.0.4.2 --ce-delay-ms 600000

mkdir -p "$work/tmp"
TMPDIR=$work/tmp "$exe" -b >/dev/null 2>"$work/assistant.err" &
apid=$!
pids+=($apid)
wait_port 127.0.0.1 20731
fds() { ls "/proc/$apid/fd" | wc -l; }

cat > "$work/spread.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", "/get_config?address=127.0.3." .. (n % 20 + 1))
end
LUA
# success, refused (nobody on 127.0.5.1), parse error (reply over 4096 bytes); the time-outs
# come from the hanging phase below
cat > "$work/mixed.lua" <<'LUA'
local n = 0
local targets = {"127.0.3.1", "127.0.3.2", "127.0.5.1", "127.0.4.1", "127.0.3.3"}
request = function()
  n = n + 1
  return wrk.format("GET", "/get_config?address=" .. targets[n % #targets + 1])
end
LUA

pct() { awk -v p="$1" '$1==p {print $2}'; }

out=$(wrk -t2 -c200 -d10s --latency -s "$work/spread.lua" http://127.0.0.1:20731/)
spread_rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
spread_p50=$(pct 50% <<<"$out")
spread_p99=$(pct 99% <<<"$out")

fd_before=$(fds)
out=$(wrk -t2 -c50 -d10s -s "$work/mixed.lua" http://127.0.0.1:20731/)
mixed_total=$(awk '/requests in/ {print $1}' <<<"$out")

idle=$(wrk -t2 -c64 -d5s --latency http://127.0.0.1:20731/resources/web/favicon.ico)
idle_p99=$(pct 99% <<<"$idle")
cat > "$work/hang.lua" <<'LUA'
request = function() return wrk.format("GET", "/get_config?address=127.0.4.2") end
LUA
wrk -t1 -c100 -d8s --timeout 20s -s "$work/hang.lua" http://127.0.0.1:20731/ >/dev/null &
hang=$!
sleep 1
busy=$(wrk -t2 -c64 -d5s --latency http://127.0.0.1:20731/resources/web/favicon.ico)
busy_p99=$(pct 99% <<<"$busy")
wait $hang || true
sleep 12  # the hanging requests give up after their 10 s bound
fd_after=$(fds)

echo "## Configuration bridge"
echo
echo "| measure | value |"
echo "|---|---|"
echo "| /get_config over 20 clients, 200 connections: req/s | $spread_rps |"
echo "| … latency median / p99 | $spread_p50 / $spread_p99 |"
echo "| mixed outcomes (success, refused, parse error) in 10 s, then 100 time-outs: requests | $mixed_total + 100 |"
echo "| open descriptors before / after all of them | $fd_before / $fd_after |"
echo "| static p99 idle / with 100 bridge requests hanging | $idle_p99 / $busy_p99 |"
