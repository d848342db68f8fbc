#!/usr/bin/env bash
# Runs the main job on the bundled example program.
set -euo pipefail
echo "demo: not built yet"
