#!/usr/bin/env bash
# Runs the main job on the bundled example program: builds the example P file
# and writes its tape signal. Argument 1: the build folder (default: build).
set -euo pipefail
build="${1:-build}"
demo="$build/demo"
mkdir -p "$demo"

"$build/make_example" "$demo/demo.p"
# the listing below is the program examples/make_example.cpp builds
echo "demo: made the example program $demo/demo.p ($(wc -c < "$demo/demo.p") bytes):"
echo "        10 REM ZX81 TAPE DEMO"
echo "        20 FOR I=1 TO 3"
echo "        30 PRINT \"HELLO FROM TAPE \";I"
echo "        40 NEXT I"

"$build/tapewriter" "$demo/demo.p" "$demo/demo.raw"
samples=$(wc -c < "$demo/demo.raw")
echo "demo: wrote its tape, saved name DEMO, to $demo/demo.raw"
echo "      ($samples samples: raw, mono, 8 bits, 22050 per second, $((samples / 22050)) seconds)"
