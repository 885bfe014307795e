#!/usr/bin/env bash
# Soak of the desktop window: the assistant with its window on a private X server, 100
# simulated clients announcing themselves, the sidebar clicked through its three pages every
# few seconds (the client settings page polls discovery while shown); PSS of every process
# once a minute, then the growth from the first sample after the warm-up to the last. PSS
# shares a library's pages among all processes mapping it, other programs' WebKit processes
# too, so the private memory (USS) of the same processes is shown beside it: a leak shows
# there, whatever else runs on the machine.
# Runs for an hour by default, so it is not part of make bench:
#   tests/support/netns-run bash bench/soak.sh BUILD_DIR [MINUTES]   (prints markdown)
set -euo pipefail
build=$1
minutes=${2:-60}
warmup=$(( minutes >= 20 ? 5 : minutes / 4 ))  # minutes before the reference sample
exe=$build/zephal-assistant
sim=$build/tools/zephal-sim/zephal-sim
[[ "${ZA_NETNS_INNER:-}" == 1 ]] || { echo "run inside tests/support/netns-run" >&2; exit 2; }
for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "$tool is not installed (scripts/setup)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/xvfb.sh"
start_xvfb "$work"

"$sim" --swarm 100 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
for _ in $(seq 300); do grep -q '^zephal-sim: ready' "$work/sim.out" && break; sleep 0.1; done

env "${runtime_env_unset[@]}" APPDATA="$work/app" TMPDIR="$work/tmp" "$exe" >/dev/null 2>"$work/err.log" &
apid=$!
pids=("$apid" "${pids[@]}" "$xpid")  # ended in this order
for _ in $(seq 3000); do
  grep -q 'Window 1 finished loading' "$work/err.log" && break
  kill -0 "$apid" 2>/dev/null || { echo "assistant ended early:" >&2; cat "$work/err.log" >&2; exit 1; }
  sleep 0.01
done

# The sidebar's items, from the top of the web view.
declare -A item_y=([guide]=116 [link]=172 [settings]=228)
click() {
  local win; win=$(xdotool search --onlyvisible --name 'Corvane' | head -1)
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 100)) $((Y + ${item_y[$1]})) click 1
}
# One round of 20 s: the client list long enough for two discovery polls, then the others.
round() { click settings; sleep 10; click link; sleep 5; click guide; sleep 5; }

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
# "name pid PSS-kB USS-kB" of the assistant and every process below it.
sample() {
  local runtime; runtime=$(pgrep -P "$apid" -x zephal-window | head -1)
  for pid in "$apid" $runtime $([[ -n $runtime ]] && pgrep -P "$runtime"); do
    echo "$(cat "/proc/$pid/comm") $pid $(awk '/^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {u += $2} END {print p, u}' "/proc/$pid/smaps_rollup")"
  done
}

echo "## Window soak: $minutes min, 100 simulated clients, page switch every 5-10 s"
echo
echo "PSS in MiB per process and in total, and the total private memory (USS), sampled every"
echo "minute; network and web are WebKit's helper processes of the window. Load average at"
echo "start: $(cut -d' ' -f1-3 /proc/loadavg)."
echo
echo "| minute | assistant | zephal-window | network | web | total PSS | total USS | clicks |"
echo "|---|---|---|---|---|---|---|---|"
clicks=0
start=$SECONDS
first_pids=
for minute in $(seq 0 "$minutes"); do
  if (( minute > 0 )); then
    while (( SECONDS - start < minute * 60 )); do round; clicks=$((clicks + 3)); done
  fi
  kill -0 "$apid" 2>/dev/null || { echo "the assistant ended during the soak:" >&2; tail "$work/err.log" >&2; exit 1; }
  sample >"$work/sample"
  procs=$(awk '{print $2}' "$work/sample" | tr '\n' ' ')
  [[ -z $first_pids ]] && first_pids=$procs
  [[ $procs == "$first_pids" ]] || echo "note: processes changed at minute $minute ($first_pids-> $procs)"
  kb() { awk -v n="$1" '$1 ~ "^" n {s += $3} END {print s + 0}' "$work/sample"; }
  read -r total uss < <(awk '{p += $3; u += $4} END {print p, u}' "$work/sample")
  echo "$minute $total $uss" >>"$work/totals"
  printf '| %d | %d | %d | %d | %d | **%d** | %d | %d |\n' "$minute" $(( $(kb zephal-assistan) / 1024 )) \
    $(( $(kb zephal-window) / 1024 )) $(( $(kb WebKitNetwork) / 1024 )) $(( $(kb WebKitWebProces) / 1024 )) \
    $(( total / 1024 )) $(( uss / 1024 )) "$clicks"
done

echo
for col in 2:PSS 3:USS; do
  awk -v c="${col%%:*}" -v name="${col#*:}" -v w="$warmup" '$1 == w {ref = $c} {last = $c; n = $1
      if (min == "" || $c < min) min = $c; if ($c > max) max = $c} END {
    printf "Growth of the total %s: %.1f%% (minute %d, the first sample after %d minutes of warm-up: %d MiB; minute %d: %d MiB; range over the run %d to %d MiB)\n\n",
      name, (last - ref) * 100 / ref, w, w, ref / 1024, n, last / 1024, min / 1024, max / 1024 }' "$work/totals"
done
# A single sample catches the collector at any point of its cycle: the medians of five.
for col in 2:PSS 3:USS; do
  c=${col%%:*}
  ref=$(awk -v w="$warmup" -v c="$c" '$1 >= w {print $c}' "$work/totals" | head -5 | median)
  last=$(awk -v c="$c" '{print $c}' "$work/totals" | tail -5 | median)
  awk -v r="$ref" -v l="$last" -v name="${col#*:}" 'BEGIN {
    printf "Growth of the total %s, median of the first five samples after the warm-up against the last five: %.1f%% (%d to %d MiB)\n\n",
      name, (l - r) * 100 / r, r / 1024, l / 1024 }'
done
echo "Simulated clients listed by the assistant at the end: $(curl -s --max-time 10 http://127.0.0.1:20731/discovery_list | grep -o '"address":' | wc -l)"
