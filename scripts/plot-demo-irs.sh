#!/usr/bin/env bash
# Draws the 18 magnitude responses of the demo cabinet library at 48 kHz into
# docs/demo-irs.png. The tool renders the plot itself (JUCE graphics), so nothing beyond
# the build is needed.
#
# Usage: scripts/plot-demo-irs.sh [build-dir]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
tool="$build/tools/korvanes-irgen"

if [[ ! -x "$tool" ]]; then
    echo "plot-demo-irs: $tool not found; build the korvanes-irgen target first" >&2
    exit 1
fi

mkdir -p "$root/docs"
"$tool" --plot "$root/docs/demo-irs.png"
