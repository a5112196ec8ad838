#!/usr/bin/env bash
# Installs what is needed and configures the Release build in $BUILD_DIR (default build),
# the common first steps of ./run.sh and ./test.sh. Prints the configure log only on failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release > "$BUILD_DIR.configure.log" 2>&1 \
    || { cat "$BUILD_DIR.configure.log"; exit 1; }
