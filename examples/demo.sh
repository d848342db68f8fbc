#!/usr/bin/env bash
# Runs the main job on the bundled example program: builds the example P file,
# writes its tape signal as a WAV file, decodes that tape back into a P file,
# checks that it is identical to the original and shows its listing; then
# decodes a damaged copy of the tape and writes its report (-v).
# Argument 1: the build folder (default: build).
set -euo pipefail
build="${1:-build}"
build_abs="$(cd "$build" && pwd)"
demo="$build/demo"
tape="$demo/tape"
mkdir -p "$tape"

"$build/make_example" "$demo/demo.p"
echo "demo: made the example program $demo/demo.p ($(wc -c < "$demo/demo.p") bytes)"

# the tape and everything read from it live in their own folder, so that the
# decoded P file (named after the saved name, demo.p) never meets the original
"$build/tapewriter" "$demo/demo.p" "$tape/demo.wav"
echo "demo: wrote its tape, saved name DEMO, to $tape/demo.wav ($(wc -c < "$tape/demo.wav") bytes)"

echo "demo: decoding the tape: tapereader demo.wav -r -l"
(cd "$tape" && "$build_abs/tapereader" demo.wav -r -l) | sed 's/^/      | /'

if cmp "$demo/demo.p" "$tape/demo.p"; then
    echo "demo: the decoded $tape/demo.p is identical to the original"
else
    echo "demo: the decoded P file differs from the original" >&2
    exit 1
fi

echo "demo: its listing, $tape/demo.lst:"
sed 's/^/      | /' "$tape/demo.lst"

# a damaged copy of the same tape: 24 samples of one bit's pulses silenced,
# decoded with the report (-v), which shows where and why it went wrong
damaged="$demo/damaged"
mkdir -p "$damaged"
"$build/tapewriter" "$demo/demo.p" "$damaged/damaged.raw"
head -c 24 /dev/zero | tr '\0' '\200' |
    dd of="$damaged/damaged.raw" bs=1 seek=60080 conv=notrunc status=none
echo "demo: decoding a damaged copy of the tape with its report: tapereader damaged.raw -v -r"
(cd "$damaged" && "$build_abs/tapereader" damaged.raw -v -r) | sed 's/^/      | /'
echo "demo: the report of the damaged copy is $damaged/damaged.html (open it in a browser);"
echo "demo: its label track for a wave editor is $damaged/damaged.labels.txt"
