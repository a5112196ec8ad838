#!/usr/bin/env bash
# Runs the convolution benchmark against its peers (bench/convolution_bench.cpp) as
# docs/performance.md reports it, and writes the tables into docs/performance.md (between
# its convolution-bench markers) and the plot into docs/convolution-bench-b64.png.
#
# Usage: scripts/convolution-bench.sh [build-dir] [extra benchmark flags...]
#   build-dir defaults to build-bench (configured here if it is not yet: Release, no
#   plug-in, no tests). The raw output stays in <build-dir>/convolution-bench/:
#   results.json (Google Benchmark JSON), console.txt, checks.txt (the output checks).
# To remake the tables and the plot from an earlier results.json only:
#   scripts/convolution_bench_report.py results.json --plot docs/convolution-bench-b64.png \
#       --update-doc docs/performance.md
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-bench}"
shift || true
out="$build/convolution-bench"

if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DKORVANES_BUILD_PLUGIN=OFF -DKORVANES_BUILD_TESTS=OFF
fi
ninja -C "$build" -j2 convolution_bench

mkdir -p "$out"
commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
if [[ -n "$(git -C "$root" status --porcelain -- src 2>/dev/null)" ]]; then
    commit="$commit with changes to src/"
fi
"$build/bench/convolution_bench" \
    --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
    --benchmark_context=commit="$commit" \
    --benchmark_out="$out/results.json" --benchmark_out_format=json "$@" \
    > "$out/console.txt" 2> "$out/checks.txt"

grep -E "DOES NOT MATCH|left out|did not" "$out/checks.txt" >&2 || true
python3 "$root/scripts/convolution_bench_report.py" "$out/results.json" \
    --plot "$root/docs/convolution-bench-b64.png" --update-doc "$root/docs/performance.md"
