#!/usr/bin/env bash
# Discovery under load and discovery latency; run by bench/inner.sh inside a private network
# namespace with the build directory as $1. Prints a markdown section (about 2 minutes).
set -euo pipefail
build=$1
exe=$build/zephal-assistant
sim=$build/tools/zephal-sim/zephal-sim
[[ "${ZA_NETNS_INNER:-}" == 1 ]] || { echo "run through bench/run" >&2; exit 2; }

echo "## Discovery"
echo
if [[ ! -x $sim ]]; then
  echo "zephal-sim is not built ($sim): skipped."
  exit 0
fi

work=$(mktemp -d)
pids=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT

now() { date +%s.%N; }
list() { curl -s --max-time 10 http://127.0.0.1:20731/discovery_list; }
count() { list | grep -o '"address":' | wc -l; }
wait_port() {
  for _ in $(seq 500); do (exec 3<>/dev/tcp/127.0.0.1/20731) 2>/dev/null && return 0; sleep 0.01; done
  echo "port 20731 did not open" >&2; exit 1
}
start_assistant() {
  mkdir -p "$work/tmp"
  TMPDIR=$work/tmp "$exe" -b >"$work/requests.log" 2>"$work/assistant.err" &
  apid=$!
  pids+=("$apid")
  wait_port
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
udp_errors() { awk '/^Udp:/ && ++n == 2 {print $4, $6}' /proc/net/snmp; }  # InErrors RcvbufErrors
# Durations of the request log ("1.5ms", "830µs", "2.1s") in ms, one per line.
durations_ms() {
  grep -a '/discovery_list' "$work/requests.log" | awk '{d = $NF;
    if (d ~ /ms$/) v = substr(d, 1, length(d) - 2);
    else if (d ~ /µs$/) v = substr(d, 1, length(d) - 3) / 1000;
    else if (d ~ /us$/) v = substr(d, 1, length(d) - 2) / 1000;
    else if (d ~ /ns$/) v = substr(d, 1, length(d) - 2) / 1e6;
    else if (d ~ /s$/) v = substr(d, 1, length(d) - 1) * 1000;
    print v}'
}
median() { sort -g | awk '{v[NR] = $1} END {if (NR == 0) print "n/a"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# ---- swarm: 10,000 clients, one datagram a second each
read -r in_err0 rcvbuf_err0 < <(udp_errors)
start_assistant
"$sim" --swarm 10000 --no-serve >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
for _ in $(seq 300); do grep -q '^zephal-sim: ready' "$work/sim.out" && break; sleep 0.1; done
# The registry fills during the first pass.
for _ in $(seq 40); do (( $(count) >= 10000 )) && break; sleep 0.5; done
filled=$(count)
hz=$(getconf CLK_TCK)
t0=$(now); c0=$(cpu_ticks "$apid")
: >"$work/requests.log"
# Two whole 15-second cycles; the list is read every half second meanwhile.
min_seen=$filled
end=$(awk -v t="$(now)" 'BEGIN {printf "%.3f", t + 30}')
while awk -v n="$(now)" -v e="$end" 'BEGIN {exit !(n < e)}'; do
  c=$(count); (( c < min_seen )) && min_seen=$c
  sleep 0.5
done
t1=$(now); c1=$(cpu_ticks "$apid")
cpu=$(awk -v a="$c0" -v b="$c1" -v t0="$t0" -v t1="$t1" -v hz="$hz" 'BEGIN {printf "%.1f", 100 * (b - a) / hz / (t1 - t0)}')
list_ms=$(durations_ms | median)
list_n=$(durations_ms | wc -l)
list_bytes=$(list | wc -c)
read -r in_err1 rcvbuf_err1 < <(udp_errors)
# Per socket on the group: the listener asks for a large queue; the announcing socket never
# reads, so its queue overflows by design and accounts for the counters above.
sockets=$(ss -uanm 'sport = :9999' | awk '/skmem/ {match($0, /rb[0-9]+/); rb = substr($0, RSTART + 2, RLENGTH - 2);
  match($0, /,d[0-9]+/); d = substr($0, RSTART + 2, RLENGTH - 2); printf "%s%s B queue: %s dropped", sep, rb, d; sep = "; "}')
stop_all

echo "Swarm: the assistant (-b) with \`zephal-sim --swarm 10000\` (10,000 clients on 127.1.0.0/16, one datagram a second each), one namespace, loopback."
echo
echo "| measure | value | target |"
echo "|---|---|---|"
echo "| records listed once filled | $filled (fewest seen over 30 s: $min_seen) | 10000 |"
echo "| assistant CPU over 30 s (two pass cycles) | ${cpu}% of one core | ≤ 10% |"
echo "| /discovery_list server time, median of $list_n (request log) | ${list_ms} ms ($list_bytes B reply) | ≤ 25 ms |"
echo "| UDP InErrors / RcvbufErrors (netns), before → after | $in_err0 / $rcvbuf_err0 → $in_err1 / $rcvbuf_err1 | no change |"
echo "| drops per discovery socket at the end | $sockets | listener: 0 |"
echo

# ---- time from a new client's first announcement to its listing
# 20 clients started at random moments over 45 s (three 15-second cycles); the list is read
# every 50 ms.
start_assistant
sleep 0.2
mapfile -t offsets < <(for _ in $(seq 20); do echo $((RANDOM % 45000)); done | sort -n)
begin=$(now)
declare -A started
declare -a delays
next=0
pending=0
while (( next < 20 || pending > 0 )); do
  elapsed_ms=$(awk -v b="$begin" -v n="$(now)" 'BEGIN {printf "%d", (n - b) * 1000}')
  while (( next < 20 && offsets[next] <= elapsed_ms )); do
    addr=127.0.2.$((next + 1))
    "$sim" --bind "$addr" --mac "lat-$next" --no-serve >/dev/null 2>&1 &
    pids+=($!)
    started[$addr]=$(now)
    next=$((next + 1)); pending=$((pending + 1))
  done
  body=$(list)
  t=$(now)
  for addr in "${!started[@]}"; do
    if [[ $body == *"\"address\":\"$addr\""* ]]; then
      delays+=("$(awk -v a="${started[$addr]}" -v b="$t" 'BEGIN {printf "%.2f", b - a}')")
      unset "started[$addr]"
      pending=$((pending - 1))
    fi
  done
  elapsed_s=$(awk -v b="$begin" -v n="$(now)" 'BEGIN {printf "%d", n - b}')
  (( elapsed_s > 90 )) && break
  sleep 0.05
done
stop_all
lat_median=$(printf '%s\n' "${delays[@]}" | median)
lat_max=$(printf '%s\n' "${delays[@]}" | sort -g | tail -1)
echo "New client to listed (process start of \`zephal-sim\` to its address in /discovery_list; ${#delays[@]} of 20 starts at random moments; list read every 50 ms):"
echo
echo "| median | worst | pass cycle |"
echo "|---|---|---|"
echo "| ${lat_median} s | ${lat_max} s | 15 s (10 s listening, 5 s pause) |"
