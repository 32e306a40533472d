#!/usr/bin/env bash
# Runs one benchmark program of two builds in alternating rounds on the same machine and prints,
# for each benchmark, the medians of both and the ratio new/old (median and range of the rounds).
#   scripts/bench_compare.sh ROUNDS OLD_PROGRAM NEW_PROGRAM [benchmark flags...]
# e.g. scripts/bench_compare.sh 5 ../base/build/bench/bench_market build/bench/bench_market \
#        --benchmark_filter='Year|Days'
# Benchmarks present in one program only are left out. BENCH_CPUS (a taskset list, e.g. 3) pins
# both programs to those processors. Needs jq.
set -euo pipefail
if (($# < 3)); then
  sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
rounds=$1 old=$2 new=$3
shift 3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for ((r = 1; r <= rounds; r++)); do
  # Alternate which side goes first so that a drift in the machine's load falls on both.
  if ((r % 2)); then order="old new"; else order="new old"; fi
  for side in $order; do
    program=$old
    [[ $side == new ]] && program=$new
    pin=()
    [[ -n ${BENCH_CPUS:-} ]] && pin=(taskset -c "$BENCH_CPUS")
    "${pin[@]}" "$program" --benchmark_format=json "$@" 2>/dev/null |
      jq -r '.benchmarks[] | select(.run_type != "aggregate") | "\(.name)\t\(.real_time)\t\(.time_unit)"' \
        >"$out/$side.$r"
  done
done

# name -> one line per round: old time, new time.
awk -F'\t' -v rounds="$rounds" '
  FNR == 1 { split(FILENAME, p, "/"); split(p[length(p)], q, "."); side = q[1]; round = q[2] }
  { t[$1, side, round] = $2; unit[$1] = $3; if (!($1 in seen)) { seen[$1] = ++n; names[n] = $1 } }
  function median(a, k,   i, j, x) {
    for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    printf "%-48s %12s %12s %5s %7s %15s\n", "benchmark", "old", "new", "unit", "new/old", "range"
    for (i = 1; i <= n; i++) {
      name = names[i]; k = 0
      for (r = 1; r <= rounds; r++) {
        if (!((name, "old", r) in t) || !((name, "new", r) in t)) continue
        k++; o[k] = t[name, "old", r]; w[k] = t[name, "new", r]; q[k] = w[k] / o[k]
      }
      if (k == 0) continue
      lo = hi = q[1]
      for (j = 2; j <= k; j++) { if (q[j] < lo) lo = q[j]; if (q[j] > hi) hi = q[j] }
      printf "%-48s %12.4g %12.4g %5s %7.2f %7.2f-%-7.2f\n", name, median(o, k), median(w, k), unit[name], median(q, k), lo, hi
    }
  }' "$out"/old.* "$out"/new.*
