#!/usr/bin/env bash
# Runs every test of a built tree beside busy processes, as on a loaded machine: one niced busy
# loop per core (BUSY, default: the core count), `ctest -j` at twice the cores (JOBS), ROUNDS
# rounds, and prints each round's result. The busy loops stop when the script ends, however it
# ends. The exit status is 0 only when every round passed.
# Usage: scripts/test_under_load.sh [ROUNDS] [ctest arguments...]
#   (BUILD_DIR: the built tree, default build; BUSY, JOBS as above)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
ROUNDS="${1:-3}"
[[ $# -gt 0 ]] && shift
if ! [[ "$ROUNDS" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [ROUNDS] [ctest arguments...]" >&2
  exit 2
fi
if [[ ! -f "$BUILD_DIR/CTestTestfile.cmake" ]]; then
  echo "no built tests in $BUILD_DIR: run scripts/test.sh first" >&2
  exit 2
fi
cores="$(nproc)"
BUSY="${BUSY:-$cores}"
JOBS="${JOBS:-$((2 * cores))}"

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for ((i = 0; i < BUSY; ++i)); do
  nice -n 10 bash -c 'while :; do :; done' &
  busy+=("$!")
done

echo "$BUSY busy processes beside ctest -j$JOBS, $ROUNDS rounds"
failed=0
results=()
for ((round = 1; round <= ROUNDS; ++round)); do
  log="$BUILD_DIR/test_under_load.$round.log"
  status=0
  (cd "$BUILD_DIR" && ctest --output-on-failure -j "$JOBS" --timeout 300 "$@") >"$log" 2>&1 || status=$?
  summary="$(grep -E 'tests passed|tests failed' "$log" | tail -1 || true)"
  results+=("round $round: ${summary:-ctest ended with status $status} (log: $log)")
  echo "${results[-1]}"
  if [[ $status -ne 0 ]]; then
    failed=$((failed + 1))
    sed -n '/The following tests FAILED:/,$p' "$log"
  fi
done
echo "---"
printf '%s\n' "${results[@]}"
echo "$((ROUNDS - failed)) of $ROUNDS rounds passed"
[[ $failed -eq 0 ]]
