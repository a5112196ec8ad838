#!/usr/bin/env bash
# Draws one combined response as the processor plays it at 44.1 kHz and at 192 kHz on one
# axis into docs/rates.png, with the same samples played unchanged at 192 kHz (as they were
# before responses were brought to the session rate) for comparison. The responses come
# from the renderer's --export-ir on the demo library; gnuplot draws them.
#
# Usage: scripts/plot-rates.sh [build-dir]   (default: build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
renderer="$build/tools/korvanes-render"

if [[ ! -x "$renderer" ]]; then
    echo "plot-rates: $renderer not found; build the korvanes-render target first" >&2
    exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Mic 1 alone, at the dust-cap centre, against the cloth.
settings=(--set mic2_is_activated=0 --set balance=-1 --set mic1_position=4 --set mic1_centre_45=0)
for rate in 44100 192000; do
    "$renderer" --export-ir "$work/$rate.wav" --rate "$rate" "${settings[@]}" > /dev/null 2>&1
done

python3 "$root/scripts/rate_plot.py" "$work/44100.wav" "$work/192000.wav" "$work" "$root/docs/rates.png"
echo "plot-rates: wrote $root/docs/rates.png"
