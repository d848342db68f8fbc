#!/usr/bin/env bash
# run.sh BUILD SECONDS [TARGET...]: runs every fuzz target built in BUILD (or
# the named ones) for SECONDS each, starting from the seed corpus, keeping the
# growing corpus in BUILD/corpus/<target> and any failing input in
# BUILD/artifacts/<target>/. Ends with status 1 when any target found a failure.
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
# the targets write small scratch files for every input: keep them in memory when possible
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
"$here/make_corpus.sh" "$build" "$build/seeds" >/dev/null || exit 1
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
failed=()
mkdir -p "$build/logs"
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  seeds="$build/seeds/$t"
  [ -d "$seeds" ] || seeds=""
  echo "fuzz $t: ${seconds}s"
  if ! "$build/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
        -close_fd_mask=3 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t/" \
        "$build/corpus/$t" $seeds > "$build/logs/$t.log" 2>&1; then
    failed+=("$t")
    tail -n 60 "$build/logs/$t.log"
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$build/logs/$t.log" | tr '\n' ' '
  echo
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]} (inputs in $build/artifacts/)"
  exit 1
fi
echo "fuzz: every target ran clean"
