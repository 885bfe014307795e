#!/usr/bin/env bash
# The desktop window under a private X server: memory of every process with the guide page
# shown (the first page after start) and after visiting all three pages through real clicks
# on the sidebar, with and without compositing; beside it the bare WebKitGTK page (built in
# BUILD_DIR/bench) under the same process settings, and the largest mappings of each process.
#   bench/parts/memory.sh BUILD_DIR   (inside a private network namespace; prints markdown)
# ZA_MEMORY_RUNS=N repeats each mode N times (default 3) and reports the median total.
# The kernel's PSS splits a library's pages among every process on the machine that maps
# them, so it falls when other WebKit programs run; the second column splits them only among
# the window's own processes: the figure of the window running alone.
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

. "$(dirname "$0")/../xvfb.sh"
start_xvfb "$work"

loaded='Window 1 finished loading'
# start APPDATA [env...]: starts the assistant; sets apid
start() {
  local appdata=$1; shift
  env "${runtime_env_unset[@]}" "$@" APPDATA="$appdata" TMPDIR="$work/tmp" "$exe" >/dev/null 2>"$work/err.log" &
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

# PSS within the group of processes given: a page mapped N times among them counts 1/N to each
# mapping, however many other processes map it. Prints "pid kB" per process.
cat >"$work/group-pss.pl" <<'PERL'
use strict; use warnings; no warnings 'portable';
my (%count, %pages);
for my $pid (@ARGV) {
  open(my $sm, '<', "/proc/$pid/smaps") or next;
  open(my $pm, '<:raw', "/proc/$pid/pagemap") or next;
  my ($start, $end, @list);
  while (<$sm>) {
    if (/^([0-9a-f]+)-([0-9a-f]+) /) { ($start, $end) = (hex $1, hex $2); next; }
    next unless /^Rss:\s+(\d+)/ && $1 > 0;
    for (my $a = $start; $a < $end; $a += 4096 * 65536) {
      my $n = ($end - $a) / 4096; $n = 65536 if $n > 65536;
      sysseek($pm, ($a / 4096) * 8, 0) or next;
      my $buf = ''; sysread($pm, $buf, $n * 8) or next;
      for my $e (unpack('Q<*', $buf)) {
        next unless $e & (1 << 63);  # present
        my $pfn = $e & ((1 << 55) - 1) or next;
        push @list, $pfn; $count{$pfn}++;
      }
    }
  }
  $pages{$pid} = \@list;
}
# The shared zero page, which the kernel does not count either.
my %zero;
if (open(my $kf, '<:raw', '/proc/kpageflags')) {
  for my $pfn (grep { $count{$_} > 64 } keys %count) {
    my $b = ''; sysseek($kf, $pfn * 8, 0); sysread($kf, $b, 8);
    $zero{$pfn} = 1 if length($b) == 8 && unpack('Q<', $b) & (1 << 24);
  }
}
for my $pid (@ARGV) {
  my $kb = 0;
  $kb += 4 / $count{$_} for grep { !$zero{$_} } @{ $pages{$pid} // [] };
  printf "%d %d\n", $pid, $kb;
}
PERL

# tree PID: PID and every process below it.
tree() {
  echo "$1"
  local child; for child in $(pgrep -P "$1"); do tree "$child"; done
}
# "name PSS-kB group-PSS-kB" of the program started last (the assistant, or the bare page) and
# every process below it; the mappings of each go to WORK/smaps.NAME.
pss_of_tree() {
  local pids; pids=$(tree "$apid")
  perl "$work/group-pss.pl" $pids >"$work/group"
  for pid in $pids; do
    local name; name=$(cat "/proc/$pid/comm")
    cp "/proc/$pid/smaps" "$work/smaps.$name"
    echo "$name $(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup") $(awk -v p="$pid" '$1 == p {print $2}' "$work/group")"
  done
}

# One start to set up the data folder (resources restored, runtime unpacked).
start "$work/app"; wait_loaded; stop

# largest TITLE: the mappings with the most PSS in each process whose smaps were saved last.
largest() {
  local file
  for file in "$work"/smaps.*; do
    awk -v proc="${file##*/smaps.}" '
      /^[0-9a-f]+-[0-9a-f]+ / { name = $6 == "" ? "(anonymous)" : $6; sub(".*/", "", name); next }
      /^Pss:/ { pss[name] += $2; total += $2 }
      END { for (n in pss) if (pss[n] >= 1024) printf "%d %s %s\n", pss[n], proc, n }' "$file" |
      sort -rn | head -6
  done | awk '{printf "| %s | %s | %.1f |\n", $2, $3, $1 / 1024}'
  rm -f "$work"/smaps.*
}

# measure LABEL [env...]: RUNS starts; each with the guide shown, then after the settings and
# linking pages and back to the guide. Prints one row per process (medians) and the total;
# the largest mappings with the guide shown in the last run go to WORK/largest.
measure() {
  local label=$1; shift
  : >"$work/samples"  # lines: run pages process PSS-kB group-PSS-kB
  for run in $(seq "$runs"); do
    start "$work/app" "$@"; wait_loaded; sleep 2
    pss_of_tree | sed "s/^/$run guide /" >>"$work/samples"
    largest >"$work/largest"
    # The settings page polls discovery while shown; each page gets time to settle.
    click settings; sleep 6; click link; sleep 4; click guide; sleep 2
    pss_of_tree | sed "s/^/$run visited /" >>"$work/samples"
    rm -f "$work"/smaps.*
    stop
  done
  report "$label" guide visited
}

# report LABEL PAGES...: the rows of the samples taken.
report() {
  local label=$1; shift
  for pages in "$@"; do
    for name in $(awk -v p=$pages '$2 == p {print $3}' "$work/samples" | sort -u); do
      local kb; kb=$(awk -v p=$pages -v n="$name" '$2 == p && $3 == n {print $4}' "$work/samples" | median)
      local gkb; gkb=$(awk -v p=$pages -v n="$name" '$2 == p && $3 == n {print $5}' "$work/samples" | median)
      echo "| $label | $pages | $name | $((${kb%.*} / 1024)) | $((${gkb%.*} / 1024)) |"
    done
    # The medians of the runs' totals, not the sums of the processes' medians.
    local total; total=$(awk -v p=$pages '$2 == p {s[$1] += $4} END {for (r in s) print s[r]}' "$work/samples" | median)
    local gtotal; gtotal=$(awk -v p=$pages '$2 == p {s[$1] += $5} END {for (r in s) print s[r]}' "$work/samples" | median)
    echo "| $label | $pages | **all** | **$((${total%.*} / 1024))** | **$((${gtotal%.*} / 1024))** |"
  done
}
# The bare WebKitGTK page (a window and a web view showing a static page with the sidebar's
# blue block) under the process settings the runtime makes: the part of our figure that is
# WebKit itself. The web context's settings (cache model) are not in it.
bare=$build/bench/bare-webkit
measure_bare() {
  [[ -x $bare ]] || return 0
  local node=/dev/null; for node in /dev/dri/renderD* /dev/null; do [[ -e $node ]] && break; done
  : >"$work/samples"
  for run in $(seq "$runs"); do
    env "${runtime_env_unset[@]}" WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 JSC_useDFGJIT=false \
      GDK_GL=disable WEBKIT_WEB_RENDER_DEVICE_FILE="$node" "$bare" >/dev/null 2>&1 &
    apid=$!
    for _ in $(seq 1000); do pgrep -P "$apid" -x WebKitWebProces >/dev/null && break; sleep 0.01; done
    sleep 3
    pss_of_tree | sed "s/^/$run page /" >>"$work/samples"
    largest >"$work/largest-bare"
    stop
  done
  report "bare WebKitGTK page, same process settings" page
}

rows=$(measure "compositing off (default)")
largest_rows=$(cat "$work/largest")
# Compositing needs the DMA-BUF renderer, which the runtime also turns off by default.
rows_on=$(measure "compositing as WebKit decides" WEBKIT_DISABLE_COMPOSITING_MODE=0 WEBKIT_DISABLE_DMABUF_RENDERER=0)
rows_bare=$(measure_bare)

echo "## Window memory (Xvfb 1920x1080, $(nproc) cores, PSS, median of $runs starts)"
echo
echo "guide: the first page shown after start; visited: after clicking through the client"
echo "settings and device linking pages and back to the guide."
echo
echo "| mode | pages | process | PSS MiB | PSS within the window's processes, MiB |"
echo "|---|---|---|---|---|"
echo "$rows"
echo "$rows_on"
[[ -n $rows_bare ]] && echo "$rows_bare"
echo
echo "Largest mappings (the kernel's PSS, guide shown, compositing off, last start; 1 MiB and more, six per process)"
echo
echo "| process | mapping | PSS MiB |"
echo "|---|---|---|"
echo "$largest_rows"
if [[ -s $work/largest-bare ]]; then
  echo
  echo "The bare page's largest mappings, the same way:"
  echo
  echo "| process | mapping | PSS MiB |"
  echo "|---|---|---|"
  cat "$work/largest-bare"
fi
