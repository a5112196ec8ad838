#!/usr/bin/env bash
# The Debian package from making to removing. cpack makes it from the build; dpkg installs
# it into a scratch root with a database of its own, so nothing of this machine changes;
# then everything runs from the installed paths only: the renderer with the installed
# library, the LV2 in jalv and the VST3 in the test host (each matching the installed
# renderer), the app under Xvfb and JACK; the desktop entry is validated. Last, dpkg
# removes the package and nothing may be left.
#
# Needs KORVANES_BUILD_DIR (a full build), KORVANES_SOURCE_DIR and the package's identity
# as the build defines it (KORVANES_PACKAGE_NAME, KORVANES_VERSION, KORVANES_MAINTAINER).
# Exits 77 (skipped) when the build or the machine lacks what it needs.
set -euo pipefail

build=${KORVANES_BUILD_DIR:?KORVANES_BUILD_DIR is not set}
source_dir=${KORVANES_SOURCE_DIR:?KORVANES_SOURCE_DIR is not set}
name=${KORVANES_PACKAGE_NAME:?KORVANES_PACKAGE_NAME is not set}
version=${KORVANES_VERSION:?KORVANES_VERSION is not set}
maintainer=${KORVANES_MAINTAINER:?KORVANES_MAINTAINER is not set}
here="$source_dir/tests/system"
product="Duzuvez_AvuzezavUva"
uri="https://tarnwell-audio-plugins.invalid/plugins/$product"
loop="$build/tests/jack_loop"
vst3_host="$build/tests/hosts/vst3_host_test_artefacts/Release/vst3_host_test"

fail() { echo "package_test: $*" >&2; exit 1; }
skip() { echo "package_test: $*, skipped"; exit 77; }

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps apt-get file desktop-file-validate lv2ls lv2info jalv jackd jack_lsp \
    Xvfb xdpyinfo xdotool python3; do
    command -v "$tool" > /dev/null || skip "$tool is not installed"
done
[ -d "$build/Korvanes_artefacts" ] || skip "the build has no plug-in targets"
for program in "$loop" "$vst3_host"; do
    [ -x "$program" ] || skip "$program is not built"
done

work=$(mktemp -d /tmp/korvanes-package-test.XXXXXX)
work=$(realpath "$work")
WORK=$work
source "$here/lib/app_helpers.sh"
source "$here/lib/jalv_host.sh"
trap 'stop_host; stop_all; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# --- the package ----------------------------------------------------------------------
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" > "$work/cpack.log" 2>&1 \
    || fail "cpack failed: $(tail -20 "$work/cpack.log")"
arch=$(dpkg --print-architecture)
deb="$work/cpack/${name}_${version}-1_${arch}.deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/cpack")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$name" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version-1" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Maintainer)" = "$maintainer" ] || fail "Maintainer: $(field Maintainer)"
# From dpkg-shlibdeps: the C and C++ run-time and the libraries JUCE links.
depends=$(field Depends)
for library in libc6 libstdc++6 libasound2 libfreetype6 libx11-6; do
    tr ',' '\n' <<< "$depends" | awk '{ print $1 }' | grep -qxF "$library" || fail "Depends lacks $library: $depends"
done

# Every file belongs to root, and the response library is in it once, outside the bundles.
dpkg-deb -c "$deb" > "$work/contents.txt"
if awk '$2 != "root/root"' "$work/contents.txt" | grep -q .; then
    fail "files not owned by root: $(awk '$2 != "root/root"' "$work/contents.txt" | head -5)"
fi
[ "$(grep -c '/IRs_Korvanes/$' "$work/contents.txt")" -eq 1 ] \
    || fail "the response library is not in the package exactly once: $(grep '/IRs_Korvanes/$' "$work/contents.txt")"

# apt can install it here with what this machine has (a simulation: nothing changes).
apt-get install --simulate --no-install-recommends "$deb" > "$work/apt.log" 2>&1 \
    || fail "apt cannot install the package: $(tail -20 "$work/apt.log")"

# --- installed into a scratch root ------------------------------------------------------
root="$work/root"
prefix="$root/usr"
library="$prefix/share/$name"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The dependencies are this machine's, which the scratch root's database does not know.
scratch_dpkg() {
    dpkg --root="$root" --log="$work/dpkg.log" --force-not-root --force-depends "$@" > "$work/dpkg-out.log" 2>&1 \
        || fail "dpkg $*: $(tail -20 "$work/dpkg-out.log")"
}
scratch_dpkg --install "$deb"

for path in "bin/$product" bin/korvanes-render bin/korvanes-irgen \
    "lib/lv2/$product.lv2/manifest.ttl" "lib/lv2/$product.lv2/lib$product.so" \
    "lib/vst3/$product.vst3/Contents/x86_64-linux/$product.so" \
    "share/man/man1/korvanes-render.1.gz" "share/doc/$name/copyright" "share/doc/$name/README.md" \
    "share/icons/hicolor/scalable/apps/$name.svg"; do
    [ -f "$prefix/$path" ] || fail "not installed: $path"
done
for rate in 44100 48000 96000; do
    [ "$(find "$library/IRs_Korvanes/$rate" -name 'Korvane JJ *.wav' | wc -l)" -eq 18 ] \
        || fail "the installed library lacks responses at $rate Hz"
done
for size in 16 22 24 32 48 64 128 256; do
    file "$prefix/share/icons/hicolor/${size}x${size}/apps/$name.png" | grep -q "PNG image data, $size x $size" \
        || fail "no $size x $size icon"
done

# --- the desktop entry ------------------------------------------------------------------
entry="$prefix/share/applications/$name.desktop"
desktop-file-validate "$entry" > "$work/desktop.log" 2>&1 || fail "desktop-file-validate: $(cat "$work/desktop.log")"
[ ! -s "$work/desktop.log" ] || fail "desktop-file-validate warns: $(cat "$work/desktop.log")"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$prefix/bin/$exec_program" ] || fail "the entry starts $exec_program, which is not installed in bin/"
[ "$(sed -n 's/^Icon=//p' "$entry")" = "$name" ] || fail "the entry's icon is not the installed one"

# --- the renderer with the installed library --------------------------------------------
render="$prefix/bin/korvanes-render"
python3 "$here/lv2_host_wav.py" make "$work/signal.wav" 48000 0.5
"$render" --in "$work/signal.wav" --out "$work/installed.wav" > "$work/render.out" 2> "$work/render.err" \
    || fail "the installed renderer failed: $(cat "$work/render.err")"
grep -qxF "Location of IRs: $library/IRs_Korvanes/48000/" "$work/render.out" \
    || fail "the installed renderer did not read the installed library: $(grep "Location" "$work/render.out")"
! grep -q "could not be loaded" "$work/render.err" || fail "responses failed: $(cat "$work/render.err")"
"$build/tools/korvanes-render" --in "$work/signal.wav" --out "$work/built.wav" > /dev/null 2>&1 \
    || fail "the build's renderer failed"
python3 "$here/lv2_host_wav.py" compare "$work/built.wav" "$work/installed.wav" 1e-6 \
    || fail "the installed renderer does not sound like the build's"

# --- the LV2 in jalv ----------------------------------------------------------------------
export LV2_PATH="$prefix/lib/lv2"
timeout 60 lv2ls > "$work/lv2ls.txt" || fail "lv2ls failed"
grep -qxF "$uri" "$work/lv2ls.txt" || fail "lv2ls does not list $uri: $(cat "$work/lv2ls.txt")"
timeout 60 lv2info "$uri" > /dev/null 2> "$work/lv2info.err" || fail "lv2info failed: $(cat "$work/lv2info.err")"
! grep -qi "error" "$work/lv2info.err" || fail "lilv reports errors in the metadata: $(cat "$work/lv2info.err")"
lv2_matches_render 48000 256 "$library"

# --- the VST3 in the test host ----------------------------------------------------------
start_xvfb || fail "no X server"
KORVANES_VST3_BUNDLE="$prefix/lib/vst3/$product.vst3" KORVANES_LIBRARY_ROOT="$library" KORVANES_RENDER="$render" \
    timeout 300 "$vst3_host" \
    --gtest_filter='Vst3Host.LoadsTheBundleWithItsCabinetLibrary:HostBehaviours/Vst3HostBehaviour.OutputMatchesTheRenderer/rate_48000' \
    > "$work/vst3.log" 2>&1 || fail "the VST3 test host failed on the installed bundle: $(tail -30 "$work/vst3.log")"
grep -qF "Location of IRs: $library/IRs_Korvanes/48000/" "$work/vst3.log" \
    || fail "the installed VST3 did not read the installed library: $(grep -m1 "Location" "$work/vst3.log")"

# --- the app under Xvfb and JACK ----------------------------------------------------------
export HOME="$work/home"
mkdir -p "$HOME"
APP="$prefix/bin/$product"
start_jack || fail "no JACK server"
start_app || fail "the installed app did not show its window"
app_log="$work/app-$APP_RUN.log"
wait_until 10 grep -q "Location of IRs" "$app_log" || fail "the app did not look for its library: $(cat "$app_log")"
grep -qxF "Location of IRs: $library/IRs_Korvanes/48000/" "$app_log" \
    || fail "the installed app did not read the installed library: $(grep "Location" "$app_log")"
sleep 1 # the first blocks load the responses
! grep -q "could not be loaded" "$app_log" || fail "the app failed to load responses: $(cat "$app_log")"
stop_all

# --- removed without a trace --------------------------------------------------------------
scratch_dpkg --purge "$name"
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "removing the package left: $(head -20 <<< "$left")"

echo "package_test: passed"
