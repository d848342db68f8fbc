#!/usr/bin/env bash
# Proves that docs/architecture.md's table of files names every source file
# of the two programs and their shared library exactly once, and no file that
# is not there.
# Argument: the source tree.
set -euo pipefail
tree="$1"
doc="$tree/docs/architecture.md"
[ -f "$doc" ] || { echo "architecture check: docs/architecture.md is missing" >&2; exit 1; }
# The file column of every table row: the second cell of lines that start with '|'.
listed=$(awk -F'|' '/^\|/ && NF > 3 { print $3 }' "$doc" \
         | grep -o '`[^`]*`' | tr -d '`' | grep -E '^(common|tapereader|tapewriter)/' | LC_ALL=C sort || true)
present=$(cd "$tree" && find common tapereader tapewriter -maxdepth 1 -type f \
          \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)
status=0
twice=$(printf '%s\n' "$listed" | uniq -d)
for f in $twice; do echo "architecture check: $f is listed more than once" >&2; status=1; done
missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$present") <(printf '%s\n' "$listed" | uniq))
for f in $missing; do echo "architecture check: $f has no row in docs/architecture.md" >&2; status=1; done
stale=$(LC_ALL=C comm -13 <(printf '%s\n' "$present") <(printf '%s\n' "$listed" | uniq))
for f in $stale; do echo "architecture check: $f is listed but is no source file" >&2; status=1; done
exit $status
