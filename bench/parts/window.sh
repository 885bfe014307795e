#!/usr/bin/env bash
# The desktop window under a private X server: start to the page's sidebar on screen, against
# a bare WebKitGTK program showing a page with the same blue block (bare/bare-webkit.c), the
# two measured alternately by a probe that watches the screen (bare/pixel-probe.c); where the
# assistant's time goes, from its own log; first start with unpacking; installed size.
# Memory: memory.sh.
#   bench/parts/window.sh BUILD_DIR   (inside a private network namespace; prints markdown)
# WINDOW_BASELINE=EXE adds a third side, another build of the assistant, to the same rounds.
set -euo pipefail
build=$1
exe=$build/zephal-assistant
baseline=${WINDOW_BASELINE:-}
probe=$build/bench/pixel-probe
bare=$build/bench/bare-webkit
[[ "${ZA_NETNS_INNER:-}" == 1 ]] || { echo "run through bench/run" >&2; exit 2; }
if ! command -v Xvfb >/dev/null; then
  echo "## Window"; echo; echo "skipped: Xvfb is not installed (scripts/setup)"; exit 0
fi
if [[ ! -x $probe || ! -x $bare ]]; then
  echo "## Window"; echo; echo "skipped: bench/pixel-probe and bench/bare-webkit are not built (X11 or WebKitGTK missing)"; exit 0
fi

work=$(mktemp -d)
xpid=
cleanup() {
  [[ -n $xpid ]] && { kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../xvfb.sh"
start_xvfb "$work"
appname_dir() { find "$1" -mindepth 1 -maxdepth 1 -type d | head -1; }
median() { sort -n | awk '{a[NR]=$1} END {if (NR) print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# Both windows are 1540x950 content pixels, centred: the point lies in the lower, empty part
# of the sidebar (the sidebar is 18% of the width, #488eff).
px=$(( (screen_w - 1540) / 2 + 20 )) py=$(( (screen_h - 950) / 2 + 600 ))
sidebar=488eff
# The assistant's page also has to be there, not only its frame: the guide's menu item is drawn
# active, white across the sidebar, at 118 px from the top.
guide="$(( (screen_w - 1540) / 2 + 250 )) $(( (screen_h - 950) / 2 + 118 )) ffffff"

# paint EXE APPDATA LOG: start to the sidebar on screen; prints "MS START_EPOCH_MS GUIDE_MS".
paint() {
  env "${runtime_env_unset[@]}" APPDATA="$2" TMPDIR="$work/tmp" PIXEL_PROBE_THEN="$guide" \
    "$probe" "$px" "$py" "$sidebar" 30000 "$1" 2>"$3" || { echo "no sidebar from $1:" >&2; cat "$3" >&2; exit 1; }
}
paint_bare() { "$probe" "$px" "$py" "$sidebar" 30000 "$bare" 2>"$work/bare.log" || { cat "$work/bare.log" >&2; exit 1; }; }

# Milliseconds from the start to the first log line matching each pattern (- when absent).
steps=("Loading .*zephal-window ahead" "Skipping restoring resources|Restoring resources in" \
  "runtime .* has already been provisioned|removing .*zephal-window" "Started .*zephal-window" \
  "Window runtime .* is ready" "Window 1 created" "Window 1 finished loading")
step_names=("runtime started ahead (warm starts)" "resources checked or restored" "runtime checked or unpacked" \
  "runtime started, or handed its arguments" "runtime connected and ready" "window created, page requested" "page loaded")
log_ms() {
  local line stamp
  line=$(grep -E -m1 "$2" "$1" || true)
  [[ -n $line ]] || { echo -; return; }
  stamp=$(sed -E 's/^time="([0-9]+)\/([0-9]+)\/([0-9]+) ([^"]*)".*/\1-\2-\3 \4/' <<<"$line")
  echo $(( $(date -d "$stamp" +%s%3N) - $3 ))
}
# record NAME LOG "MS START GUIDE_MS": appends the paint times and each step's time to $work/NAME.*
record() {
  local ms start guide i
  read -r ms start guide <<<"$3"
  [[ -n $ms && -n $guide ]] || exit 1
  echo "$ms" >>"$work/$1.paint"
  echo "$guide" >>"$work/$1.guide"
  for i in "${!steps[@]}"; do log_ms "$2" "${steps[$i]}" "$start" >>"$work/$1.step$i"; done
}

# Copies, so that a rebuild during the run cannot swap a side's program.
cp "$exe" "$work/new-assistant"
sides=(new)
[[ -n $baseline ]] && { cp "$baseline" "$work/base-assistant"; sides+=(base); }
exe_of() { echo "$work/$1-assistant"; }

# First start: a clean data directory, so resources are restored and the runtime unpacked;
# alternating with the bare page.
for i in 1 2 3; do
  for s in "${sides[@]}"; do
    rm -rf "$work/$s-first"
    record "$s-first" "$work/$s.log" "$(paint "$(exe_of "$s")" "$work/$s-first" "$work/$s.log")"
  done
  paint_bare | cut -d' ' -f1 >>"$work/bare-first.paint"
done
# Warm starts: everything in place.
for i in $(seq 10); do
  for s in "${sides[@]}"; do
    record "$s-warm" "$work/$s.log" "$(paint "$(exe_of "$s")" "$work/$s-first" "$work/$s.log")"
  done
  paint_bare | cut -d' ' -f1 >>"$work/bare-warm.paint"
done

med() { median <"$work/$1"; }
range() { echo "min $(sort -n "$work/$1" | head -1), max $(sort -n "$work/$1" | tail -1)"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
step_med() { local v; v=$(grep -v -- - "$work/$1" | median); echo "${v:--}"; }

bare_warm=$(med bare-warm.paint) bare_first=$(med bare-first.paint)
echo "## Window (Xvfb ${screen_w}x${screen_h}, $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
echo
echo "Start to the sidebar's blue on screen (pixel probe), the sides alternating in one run."
echo
echo "| measure | value |"
echo "|---|---|"
for s in "${sides[@]}"; do
  label=assistant; [[ $s == base ]] && label="baseline ($baseline)"
  echo "| $label: warm start to first paint, median of 10 | $(med $s-warm.paint) ms ($(range $s-warm.paint)) = $(ratio "$(med $s-warm.paint)" "$bare_warm")x bare |"
  echo "| $label: warm start to the guide page on screen (its menu drawn), median of 10 | $(med $s-warm.guide) ms ($(range $s-warm.guide)) = $(ratio "$(med $s-warm.guide)" "$bare_warm")x bare |"
  echo "| $label: first start (restore, unpacking) to first paint, median of 3 | $(med $s-first.paint) ms = $(ratio "$(med $s-first.paint)" "$bare_warm")x bare warm |"
done
echo "| bare WebKitGTK page: start to first paint, median of 10 (of 3 during the first starts) | $bare_warm ms ($(range bare-warm.paint)); $bare_first ms |"

echo
echo "Where a warm start's time goes: milliseconds from the process start, medians of 10."
echo
echo "| step | $(for s in "${sides[@]}"; do printf '%s | ' "$s"; done)"
echo "|---|$(for s in "${sides[@]}"; do printf -- '---|'; done)"
for i in "${!steps[@]}"; do
  echo "| ${step_names[$i]} | $(for s in "${sides[@]}"; do printf '%s | ' "$(step_med "$s-warm.step$i")"; done)"
done
echo "| sidebar on screen | $(for s in "${sides[@]}"; do printf '%s | ' "$(med "$s-warm.paint")"; done)"
echo "| guide page on screen (its menu item drawn) | $(for s in "${sides[@]}"; do printf '%s | ' "$(med "$s-warm.guide")"; done)"

# Installed size: the executable (stripped, as a package would ship it) and the unpacked runtime.
data=$(appname_dir "$work/new-first")
strip -o "$work/stripped" "$exe"
exe_size=$(stat -c %s "$exe")
exe_stripped=$(stat -c %s "$work/stripped")
vendor_size=$(du -sb "$data/vendor" | cut -f1)
runtime_exe=$(find "$data/vendor" -name zephal-window -type f | head -1)
runtime_size=$(stat -c %s "$runtime_exe")
webkit_lib=$(ldd "$runtime_exe" | awk '/libwebkit2gtk/ {print $3}')
webkit_size=$(stat -L -c %s "$webkit_lib")

echo
echo "| size | value |"
echo "|---|---|"
echo "| executable, as built / stripped | $exe_size B / $exe_stripped B |"
echo "| unpacked runtime + bridge (vendor/) | $vendor_size B (zephal-window $runtime_size B) |"
echo "| installed: stripped executable + vendor/ | $(( (exe_stripped + vendor_size) / 1024 )) KiB |"
echo "| system WebKitGTK library (shared, not ours) | $webkit_size B |"
