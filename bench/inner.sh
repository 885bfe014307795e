#!/usr/bin/env bash
# The body of bench/run; expects to be inside a private network namespace already.
set -euo pipefail
build=$1
exe=$build/zephal-assistant
[[ "${ZA_NETNS_INNER:-}" == 1 ]] || { echo "run through bench/run" >&2; exit 2; }
command -v wrk >/dev/null && command -v nginx >/dev/null || { echo "wrk and nginx are needed (scripts/setup)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The same files for both servers: the built front end plus a 1 KB file.
site=$work/site
mkdir -p "$site/resources/web" "$work/tmp" "$work/nginx"
cp -r "$build/web/." "$site/resources/web/"
head -c 1024 /dev/zero | tr '\0' 'x' > "$site/resources/web/bench-1k.txt"
largest=$(cd "$site/resources/web" && find assets -name '*.js' -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2)
largest_size=$(stat -c %s "$site/resources/web/$largest")

cat > "$work/nginx.conf" <<CONF
user root;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
daemon off;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  tcp_nopush on;
  server { listen 127.0.0.1:8080; root $site; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work/nginx" &
pids+=($!)
npid=$!

wait_port() {
  for _ in $(seq 500); do (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0; sleep 0.01; done
  echo "port $1 did not open" >&2; exit 1
}
wait_port 8080

# Processor time (user and system) of the given processes and their threads, in clock ticks.
ticks() { local t=0 p; for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }
# wrk: 2 threads, 64 connections, 10 s, against the server made of the given processes; prints
# "rps p99 cpu", cpu being the server's processor time per request in µs, which moves far less
# than the rate with the load that other programs put on the machine.
load() {
  local url=$1 out t0 t1
  shift
  t0=$(ticks "$@")
  out=$(wrk -t2 -c64 -d10s --latency "$url")
  t1=$(ticks "$@")
  local rps p99 cpu
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  cpu=$(awk -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" '/requests in/ {printf "%.1f", t * 1e6 / hz / $1}' <<<"$out")
  echo "$rps $p99 $cpu"
}
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }

start_assistant() {  # args: cwd, switches...
  local cwd=$1; shift
  (cd "$cwd" && TMPDIR=$work/tmp exec "$exe" "$@" >"$work/requests.log" 2>"$work/assistant.err") &
  apid=$!
  pids+=($apid)
  wait_port 20731
}
stop_assistant() { kill "$apid"; wait "$apid" 2>/dev/null || true; }

# The two servers take turns on the same file, ROUNDS times each (A N A N …), so a burst of
# load elsewhere on the machine hits both sides alike; each side reports its median.
rounds=${ZA_BENCH_ROUNDS:-3}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# p99 as wrk prints it (with its unit), taken from the run with the median rate.
median_p99() { sort -g | awk '{r[NR]=$1; p[NR]=$2} END {print p[int((NR+1)/2)]}'; }
median_cpu() { awk '{print $3}' | median; }
declare -a rows
compare() {  # args: row label, path on both servers
  local label=$1 path=$2 a=() n=() i
  for ((i = 0; i < rounds; i++)); do
    a+=("$(load "http://127.0.0.1:20731$path" "$apid")")
    # shellcheck disable=SC2046 # the workers' pids, one word each
    n+=("$(load "http://127.0.0.1:8080$path" "$npid" $(pgrep -P "$npid"))")
  done
  local a_rps n_rps a_p99 n_p99 a_cpu n_cpu
  a_rps=$(printf '%s\n' "${a[@]}" | median)
  n_rps=$(printf '%s\n' "${n[@]}" | median)
  a_p99=$(printf '%s\n' "${a[@]}" | median_p99)
  n_p99=$(printf '%s\n' "${n[@]}" | median_p99)
  a_cpu=$(printf '%s\n' "${a[@]}" | median_cpu)
  n_cpu=$(printf '%s\n' "${n[@]}" | median_cpu)
  rows+=("| $label | $a_rps | $a_p99 | $a_cpu | $n_rps | $n_p99 | $n_cpu | $(awk -v a="$a_rps" -v n="$n_rps" 'BEGIN{printf "%.2f", a/n}') |")
}

http_load=$(cut -d' ' -f1-3 /proc/loadavg)
# 1 KB file from disk (-l) against nginx from disk.
start_assistant "$site" -b -l
compare "1 KB file (disk, -l)" /resources/web/bench-1k.txt
stop_assistant

# The largest script and the page from the embedded tree against nginx from disk. The page
# (index.html through its directory) is the embedded tree's small file: the tree holds no
# 1 KB file, and adding one would make the program differ from the one users run.
start_assistant "$work" -b
idle_rss=$(rss "$apid")
compare "$largest ($largest_size B, embedded)" "/resources/web/$largest"
compare "the page, /resources/web/ ($(stat -c %s "$site/resources/web/index.html") B, embedded)" /resources/web/
load_rss=$(rss "$apid")
stop_assistant

startup=$("$build/bench/bench_startup" "$exe" 10 "$work/tmp")
median=$(awk '/startup_median_ms/ {print $2}' <<<"$startup")
smin=$(awk '/startup_min_ms/ {print $2}' <<<"$startup")
smax=$(awk '/startup_max_ms/ {print $2}' <<<"$startup")

web_bytes=$(find "$build/web" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
web_gz=$(find "$build/web" -type f -exec sh -c 'gzip -9c "$1" | wc -c' _ {} \; | awk '{s+=$1} END {print s}')
exe_bytes=$(stat -c %s "$exe")

echo "## In-process (Google Benchmark, median of 5)"
echo
echo '```'
"$build/bench/bench_inprocess" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '_median|^Benchmark|^---'
echo '```'
echo
echo "## HTTP static delivery (wrk -t2 -c64 -d10s, loopback, request log on; median of $rounds alternating runs per side; load average $http_load)"
echo
echo "| file | assistant req/s | assistant p99 | assistant CPU µs/req | nginx req/s | nginx p99 | nginx CPU µs/req | ratio |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "## Process"
echo
echo "| measure | value |"
echo "|---|---|"
echo "| start-up to port accepting, median of 10 | $median ms (min $smin, max $smax) |"
echo "| resident memory, idle | $((idle_rss / 1024)) MB ($idle_rss KiB) |"
echo "| resident memory, after load | $((load_rss / 1024)) MB ($load_rss KiB) |"
echo "| executable size | $exe_bytes B |"
echo "| front end, all files | $web_bytes B ($web_gz B gzip -9) |"

# Further sections, one script per subsystem: each gets the build directory and prints
# markdown.
for part in "$(dirname "$0")"/parts/*.sh; do
  [[ -e $part ]] || continue
  echo
  bash "$part" "$build"
done
