#!/usr/bin/env bash
# Installs what is needed, builds the Release app and starts it.
#   ./run.sh                 start the standalone application
#   ./run.sh render ARGS...  build if needed and run the offline renderer
#   ./run.sh package         build what is installed and make the Debian package
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=${BUILD_DIR:-build}
BUILD_DIR="$BUILD_DIR" scripts/configure.sh

if [ "${1:-}" = "render" ]; then
    shift
    cmake --build "$BUILD_DIR" -j "$(nproc)" --target korvanes-render korvanes_demo_irs > /dev/null
    exec "$BUILD_DIR/tools/korvanes-render" "$@"
fi

if [ "${1:-}" = "package" ]; then
    cmake --build "$BUILD_DIR" -j "$(nproc)" --target korvanes_installed_parts
    (cd "$BUILD_DIR" && cpack -G DEB) > "$BUILD_DIR/package.log" 2>&1 || { cat "$BUILD_DIR/package.log"; exit 1; }
    sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$BUILD_DIR/package.log"
    exit 0
fi

cmake --build "$BUILD_DIR" -j "$(nproc)" --target Korvanes_Standalone

app="$BUILD_DIR/Korvanes_artefacts/Release/Standalone/Duzuvez_AvuzezavUva"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: set DISPLAY to an X server (or run under xvfb-run) to start $app" >&2
    exit 1
fi
exec "$app" "$@"
