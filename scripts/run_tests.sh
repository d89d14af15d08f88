#!/bin/bash
# Every stage of `make test`, each run whatever became of the others, then one summary that
# names every failure. A stage that needs another (the sanitizer tests need the sanitizer
# build) is skipped, with the reason, only when that one failed. Exits 1 if anything failed.
#   scripts/run_tests.sh BUILD ASAN_BUILD JOBS WEB_BUILD
set -u
build=$1 asan_build=$2 jobs=$3 web_build=$4
cd "$(dirname "$0")/.."
logs=$build/test-logs
mkdir -p "$logs"

failed=() summary=()
declare -A status

# stage NAME COMMAND...: runs the command with its output shown and kept in $logs/NAME.log.
stage() {
  local name=$1
  shift
  echo "== $name"
  local start=$SECONDS
  "$@" 2>&1 | tee "$logs/$name.log"
  local rc=${PIPESTATUS[0]}
  local took=$((SECONDS - start))
  if [ "$rc" = 0 ]; then
    status[$name]=ok
    summary+=("  ok      $name (${took} s)")
  else
    status[$name]=failed
    failed+=("$name")
    summary+=("  FAILED  $name (${took} s, exit $rc; log: $logs/$name.log)")
  fi
}

# after NAME NEEDED: whether NEEDED went well; says why NAME is skipped if not.
after() {
  [ "${status[$2]:-}" = ok ] && return 0
  summary+=("  skipped $1 (it needs $2, which failed)")
  failed+=("$1")
  return 1
}

# The failing tests of a ctest run, by name, from its own record.
failing_tests() {
  local record=$1/Testing/Temporary/LastTestsFailed.log
  [ -s "$record" ] && sed 's/^[0-9]*:/      /' "$record"
}

cmake_config="-DCMAKE_BUILD_TYPE=RelWithDebInfo"
stage build sh -c "cmake -S . -B '$build' $cmake_config >/dev/null && cmake --build '$build' -j$jobs && cmake --build '$build' --target chip"
stage asan-build sh -c "cmake -S . -B '$asan_build' $cmake_config -DTVW_SANITIZE=ON -DTVW_BENCH=OFF >/dev/null &&
  cmake --build '$asan_build' -j$jobs && cmake --build '$asan_build' --target chip"
if command -v emcmake >/dev/null; then
  stage web-build sh -c "emcmake cmake -S web -B '$web_build' >/dev/null && cmake --build '$web_build' -j$jobs"
else
  echo "test: emscripten is not installed: the web page is not built and its tests skip"
fi
after tests build && stage tests ctest --test-dir "$build" -j"$jobs" --output-on-failure -LE long
after asan-tests asan-build && stage asan-tests ctest --test-dir "$asan_build" -j"$jobs" --output-on-failure -LE long
stage fuzz fuzz/run.sh 20

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
for suite in tests:"$build" asan-tests:"$asan_build"; do
  [ "${status[${suite%%:*}]:-}" = failed ] || continue
  echo "  failing in ${suite%%:*}:"
  failing_tests "${suite#*:}"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: ${#failed[@]} stage(s) did not pass: ${failed[*]}"
  exit 1
fi
echo "test: every stage passed"
