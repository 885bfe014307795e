#!/usr/bin/env bash
# Hostile requests, each against a fresh assistant (bench/hostile): what one request of a
# shape an outsider chooses costs. ZA_BENCH_BASELINE=EXE adds a column for another build.
# Runs inside the benchmark's network namespace; prints a markdown section.
set -euo pipefail
build=$1
here=$(dirname "$0")/..
exes=("$build/zephal-assistant")
[[ -n ${ZA_BENCH_BASELINE:-} ]] && exes+=("$ZA_BENCH_BASELINE")

echo "## Hostile requests"
echo
if ((${#exes[@]} == 2)); then
  echo "| case | this build | $ZA_BENCH_BASELINE |"
  echo "|---|---|---|"
else
  echo "| case | figure |"
  echo "|---|---|"
fi
for c in headers boundary ranges deep idle; do
  row="| $c"
  for exe in "${exes[@]}"; do
    out=$(timeout 600 "$here/hostile" "$exe" "$c" 2>/dev/null || true)
    row+=" | ${out#*: }"
  done
  echo "$row |"
done
