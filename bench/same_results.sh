#!/usr/bin/env bash
# same_results.sh: shows that a change leaves every result of tapereader as it
# was. It gathers the recordings that the end-to-end tests and the robustness
# bench give tapereader (each run's folder as the run found it, and its
# arguments), runs the tapereader of both builds on each in turn in the same
# place, and compares standard output, standard error, the exit status and
# every file left (war and bit files included), byte for byte. A run's -c is
# left out, so that its war and bit files stay to be compared.
#
#   bench/same_results.sh BEFORE_TAPEREADER AFTER_TAPEREADER [SOURCE_TREE]
#
# The recordings come from a build of SOURCE_TREE (default: this tree) made
# in a scratch folder, whose tapereader is wrapped so that each run is kept.
# Prints one line per run that differs and a summary; exits 1 if any differs.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BEFORE_TAPEREADER AFTER_TAPEREADER [SOURCE_TREE]" >&2
  exit 2
fi
before=$(realpath "$1")
after=$(realpath "$2")
source_tree=$(realpath "${3:-$(dirname "$0")/..}")
jobs=${JOBS:-4}
for p in "$before" "$after"; do
  [ -x "$p" ] || { echo "$0: $p is not a program" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/same_results.XXXXXX")
trap 'chmod -R u+rwx "$work" 2>/dev/null; rm -rf "$work"' EXIT
# a signal ends the script through its exit, so that the scratch folder goes too
trap 'exit 1' INT TERM HUP
trap 'exit 1' INT TERM HUP
# no run may leave a file larger than 1 GB
ulimit -f 2000000

echo "building the tests in a scratch folder ..."
cmake -S "$source_tree" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZX_BUILD_TESTS=ON >/dev/null
cmake --build "$work/build" -j "$jobs" --target tapereader tapewriter e2e_tests robustness >/dev/null

# the wrapper keeps each run's folder and arguments, then runs the real program
mkdir -p "$work/cases"
real="$work/build/tapereader.real"
mv "$work/build/tapereader" "$real"
cat > "$work/build/tapereader" <<EOF
#!/bin/sh
case_dir=\$(mktemp -d "$work/cases/run.XXXXXX")
cp -a . "\$case_dir/folder" 2>/dev/null || true
pwd > "\$case_dir/cwd"
for a in "\$@"; do printf '%s\n' "\$a"; done > "\$case_dir/args"
exec "$real" "\$@"
EOF
chmod +x "$work/build/tapereader"

echo "gathering the runs of the end-to-end tests and the robustness bench ..."
(cd "$work" && timeout 1800 "$work/build/tests/e2e_tests" --gtest_brief=1 >/dev/null 2>&1) || true
(cd "$work" && timeout 1800 "$work/build/robustness" --jobs="$jobs" >/dev/null 2>&1) || true

# Both programs run as $work/program/tapereader, so that what they print of
# their own name is the same; the build date and time they print are masked.
mkdir -p "$work/program"
mask_build_time() {
  sed -E 's/[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}/(build time)/g' "$1" > "$1.masked"
  mv "$1.masked" "$1"
}

# runs program on one gathered case in the folder $work/run, then moves what it left to dest
replay() {
  local case_dir=$2 dest=$3 program="$work/program/tapereader"
  cp "$1" "$program"
  local cwd args=()
  cwd=$(cat "$case_dir/cwd")
  rm -rf "$work/run"
  cp -a "$case_dir/folder" "$work/run"
  # without -c, so that the war and bit files stay to be compared
  while IFS= read -r a; do
    [ "$a" = "-c" ] || args+=("${a//$cwd/$work/run}")
  done < "$case_dir/args"
  local status=0
  (cd "$work/run" && timeout 60 "$program" "${args[@]}" </dev/null >"$work/stdout" 2>"$work/stderr") || status=$?
  mask_build_time "$work/stdout"
  mask_build_time "$work/stderr"
  mkdir -p "$dest"
  mv "$work/run" "$dest/folder"
  mv "$work/stdout" "$work/stderr" "$dest/"
  echo "$status" > "$dest/status"
}

runs=0 differ=0 skipped=0 war=0 bit=0
for case_dir in "$work"/cases/run.*; do
  [ -f "$case_dir/args" ] || continue
  # a run that read a FIFO or a socket cannot be given the same input again
  if [ -n "$(find "$case_dir/folder" \( -type p -o -type s \) -print -quit)" ]; then
    skipped=$((skipped + 1))
    continue
  fi
  runs=$((runs + 1))
  replay "$before" "$case_dir" "$work/before"
  replay "$after" "$case_dir" "$work/after"
  war=$((war + $(find "$work/after/folder" -name '*.war' | wc -l)))
  bit=$((bit + $(find "$work/after/folder" -name '*.bit' | wc -l)))
  if ! diff -r --no-dereference "$work/before" "$work/after" >/dev/null 2>&1; then
    differ=$((differ + 1))
    echo "DIFFERS: tapereader $(tr '\n' ' ' < "$case_dir/args")"
    diff -rq --no-dereference "$work/before" "$work/after" | sed 's/^/  /' | head -5 || true
  fi
  rm -rf "$work/before" "$work/after"
done

echo "$runs runs compared ($war war files, $bit bit files left by them): $differ differ;" \
  "$skipped runs on a FIFO or socket left out"
[ "$runs" -gt 0 ] && [ "$differ" -eq 0 ]
