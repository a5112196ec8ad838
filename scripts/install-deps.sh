#!/usr/bin/env bash
# Installs what the build, the tests and the app need, with apt-get. Quick when every
# package is there already.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev
    juce-modules-source
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libgl-dev
    libcurl4-openssl-dev lv2-dev
    libsoxr-dev
    libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev libkissfft-dev
    libzita-convolver-dev liblilv-dev lsp-plugins-lv2 gnuplot-nox
    xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core
    jackd2 jack-tools lv2file jalv lilv-utils python3 ardour
    dpkg-dev file desktop-file-utils sordi
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable realtime scheduling; answer it ahead.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
