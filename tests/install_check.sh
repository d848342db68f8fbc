#!/usr/bin/env bash
# Proves that an install holds stripped programs, the user guide without the
# developer notes, the licence and changelog, and a README whose every link
# names an installed file.
# Arguments: the cmake program and the build folder.
set -euo pipefail
cmake_program="$1"
build="$2"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake_program" --install "$build" --prefix "$prefix" --strip >/dev/null
fail() { echo "install check: $*" >&2; exit 1; }
for program in tapereader tapewriter; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is missing"
    case "$(file -b "$prefix/bin/$program")" in
        *"not stripped"*) fail "bin/$program is not stripped" ;;
        *stripped*) ;;
        *) fail "bin/$program: file cannot tell whether it is stripped" ;;
    esac
done
doc="$prefix/share/doc/zx81tape"
for wanted in README.md copyright listing.md conditioning.md repair.md; do
    [ -f "$doc/$wanted" ] || fail "$wanted is not installed"
done
[ -f "$doc/changelog.gz" ] || [ -f "$doc/changelog" ] || fail "the changelog is not installed"
for unwanted in performance.md reliability.md architecture.md; do
    [ ! -e "$doc/$unwanted" ] || fail "the developer notes $unwanted are installed"
done
links=$(grep -o '](\([^)]*\))' "$doc/README.md" | sed 's/^](//; s/)$//')
[ -n "$links" ] || fail "the installed README has no links"
for link in $links; do
    case "$link" in http://*|https://*) continue ;; esac
    [ -e "$doc/$link" ] || fail "the installed README links to $link, which is not installed"
done
echo "install check passed"
