#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`) and runs each one from its seed corpus, all at the
# same time, for the given number of seconds (default 60). Exits non-zero when any target finds
# a crash, a hang or a failed property; the input is kept under build/fuzz/findings/<target>/.
#
#   bash tools/run-fuzz.sh [seconds] [forks per target]
#
# With forks, libFuzzer runs that many workers per target and goes on after a finding, so that a
# long run reports everything it found (see fuzz/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
forks=${2:-0}
targets=(placeholders settings connection_string script_splitter standin_tds)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

out=build/fuzz/runs
rm -rf "$out"
mkdir -p "$out" build/fuzz/findings
pids=()
for t in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the repository's seeds are only read.
  mkdir -p "build/fuzz/corpus/$t" "build/fuzz/findings/$t"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384
        -print_final_stats=1 -dict="fuzz/dict/$t.dict"
        -artifact_prefix="build/fuzz/findings/$t/")
  if ((forks > 0)); then
    args+=(-fork="$forks" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  "build/fuzz/fuzz/${t}_fuzz" "${args[@]}" "build/fuzz/corpus/$t" "fuzz/corpus/$t" \
    >"$out/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  rc=0
  wait "${pids[$i]}" || rc=$?
  findings=$(find "build/fuzz/findings/$t" -type f -newer "$out" | wc -l)
  execs=$(grep -ho 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$' |
          awk '{s += $1} END {print s + 0}')
  if ((rc != 0 || findings > 0)); then
    echo "fuzz $t: FAILED (exit $rc, $findings finding(s); log $out/$t.log)"
    grep -h -A12 -E '^Property failed|ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:' \
      "$out/$t.log" | head -40 || true
    failed=1
  else
    echo "fuzz $t: ok, $execs executions in ${seconds}s"
  fi
done
exit "$failed"
