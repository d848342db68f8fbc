#!/usr/bin/env bash
# run.sh BUILD SECONDS [TARGET...]: runs every fuzz target built in BUILD (or
# the named ones) for SECONDS each, starting from the seed corpus, keeping the
# growing corpus in BUILD/corpus/<target>, the logs in BUILD/logs/<target>/ and
# any failing input in BUILD/artifacts/<target>/. FUZZ_WORKERS (default 1)
# runs that many processes per target; FUZZ_RUNS, when set, ends each process
# after that many inputs. Prints the inputs run per target; ends with status 1
# when any target found a failure.
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
shift 2
workers=${FUZZ_WORKERS:-1}
here=$(cd "$(dirname "$0")" && pwd)
# the targets write small scratch files for every input: keep them in memory when possible
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
[ -d "$build/seeds" ] || "$here/make_corpus.sh" "$build" "$build/seeds" >/dev/null || exit 1
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$build"/fuzz_*; do
    [ -f "$f" ] && [ -x "$f" ] || continue
    name=$(basename "$f")
    name=${name#fuzz_}
    [ "$name" = seed_maker ] && continue
    targets+=("$name")
  done
fi

# returns the extra flags of a target: the pipelines and the writer get inputs
# of a bounded size, so that every input stays quick to run
target_flags() {
  case $1 in
    pipeline_long) echo "-max_len=8192 -timeout=60" ;;
    pipeline_*) echo "-max_len=16384" ;;
    writer | roundtrip) echo "-max_len=160" ;;
    bitfile) echo "-max_len=8192" ;;
    repair) echo "-max_len=4096" ;;
    *) echo "" ;;
  esac
}

# returns the inputs run by the processes whose logs are in folder $1: each
# log's final count, or its last progress line when the process was stopped
count_runs() {
  local sum=0 n f
  for f in "$1"/fuzz-*.log; do
    [ -e "$f" ] || continue
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$f" | tail -n 1)
    [ -n "$n" ] || n=$(tr '\r' '\n' < "$f" | sed -n 's/^#\([0-9][0-9]*\).*/\1/p' | tail -n 1)
    sum=$((sum + ${n:-0}))
  done
  echo "$sum"
}

failed=()
for t in "${targets[@]}"; do
  logs="$build/logs/$t"
  rm -rf "$logs"
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$logs"
  seeds="$build/seeds/$t"
  [ -d "$seeds" ] || seeds=""
  runs=()
  [ -n "${FUZZ_RUNS:-}" ] && runs=(-runs="$FUZZ_RUNS")
  echo "fuzz $t: ${seconds}s, $workers process(es)"
  # every process writes its own log (fuzz-N.log) in the logs folder
  if ! (cd "$logs" && "$build/fuzz_$t" -jobs="$workers" -workers="$workers" \
          -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
          -close_fd_mask=3 -print_final_stats=1 $(target_flags "$t") "${runs[@]}" \
          -artifact_prefix="$build/artifacts/$t/" \
          "$build/corpus/$t" $seeds > "$logs/driver.log" 2>&1); then
    failed+=("$t")
  fi
  if grep -lE 'ERROR: |fuzz check failed|deadly signal' "$logs"/fuzz-*.log >/dev/null 2>&1; then
    [[ " ${failed[*]} " == *" $t "* ]] || failed+=("$t")
    grep -hE -A40 'ERROR: |fuzz check failed' "$logs"/fuzz-*.log | head -60
  fi
  total=$(count_runs "$logs")
  echo "fuzz $t: $total inputs run"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]} (inputs in $build/artifacts/)"
  exit 1
fi
echo "fuzz: every target ran clean"
