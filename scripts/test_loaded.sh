#!/bin/sh
# Runs a command RUNS times in a row while stress-ng keeps every core busy with a CPU worker
# of its own, and stops at the first run that fails:
#   scripts/test_loaded.sh RUNS COMMAND...
# Each run's time and verdict are printed at the end.
set -u
runs=$1
shift
cores=$(nproc)
stress-ng --cpu "$cores" --cpu-method matrixprod --quiet &
load=$!
trap 'kill $load 2>/dev/null; wait $load 2>/dev/null' EXIT INT TERM
results=""
verdict=0
i=1
while [ "$i" -le "$runs" ]; do
  start=$(date +%s)
  if "$@"; then outcome=passed; else outcome=FAILED; verdict=1; fi
  results="$results
  run $i of $runs under a load of $cores CPU workers: $outcome in $(($(date +%s) - start)) s"
  [ "$verdict" = 0 ] || break
  i=$((i + 1))
done
echo "== loaded runs$results"
exit $verdict
