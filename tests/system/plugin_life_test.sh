#!/usr/bin/env bash
# The plug-ins through the life cycles that hosts put them through, in small hosts of our
# own (tests/system/lv2_life.c on lilv, tests/hosts/vst3_life.cpp on JUCE's VST3 hosting):
# scans, instances destroyed while their background work runs, many at once, activation
# cycles at other rates and with empty blocks, states saved and restored, damaged states,
# an exit with instances still playing, and the editor opened and closed while audio plays
# on an X server without a window manager, in a host that keeps Xlib's default error
# handler (so any X error of the plug-in ends it).
set -euo pipefail

build=${KORVANES_BUILD_DIR:?KORVANES_BUILD_DIR is not set}
source_dir=${KORVANES_SOURCE_DIR:?KORVANES_SOURCE_DIR is not set}
lv2_dir="$build/Korvanes_artefacts/Release/LV2"
vst3_bundle="$build/Korvanes_artefacts/Release/VST3/Duzuvez_AvuzezavUva.vst3"
lv2_life="$build/tests/lv2_life"
vst3_life="$build/tests/hosts/vst3_life_artefacts/Release/vst3_life"

fail() { echo "plugin_life_test: $*" >&2; exit 1; }

[ -d "$lv2_dir/Duzuvez_AvuzezavUva.lv2" ] && [ -d "$vst3_bundle" ] || { echo "plugin_life_test: no plug-in bundles, skipped"; exit 77; }
[ -x "$lv2_life" ] || { echo "plugin_life_test: no lv2_life (lilv not installed), skipped"; exit 77; }
[ -x "$vst3_life" ] || fail "no vst3_life at $vst3_life"

work=$(mktemp -d)
source "$source_dir/tests/system/lib/app_helpers.sh"
xvfb_pid=
trap '[ -z "$xvfb_pid" ] || stop_pid "$xvfb_pid"; rm -rf "$work"' EXIT
export LV2_PATH="$lv2_dir" VST3_BUNDLE="$vst3_bundle"

# run NAME COMMAND...: the command must end well within a minute.
run() {
    local name=$1; shift
    timeout 120 "$@" > "$work/$name.log" 2>&1 || fail "$name failed ($?): $(grep -v '^$' "$work/$name.log" | tail -5)"
}

# Without a display: nothing here may need one.
(
    unset DISPLAY
    while read -r name args; do
        # shellcheck disable=SC2086
        run "lv2-$name" "$lv2_life" $args
    done <<'CASES'
scan        scan 20
cycle       cycle 100
many        many 16
activate    activate 100
state       state 0
statepaths  state 1
exit        exit 4
CASES
    RUNNING=1 RUNBLOCKS=100000000 run lv2-exit-playing "$lv2_life" exit 2
    while read -r name args; do
        # shellcheck disable=SC2086
        run "vst3-$name" "$vst3_life" $args
    done <<'CASES'
scan        scan 10
cycle       cycle 60
many        many 16
activate    activate 30
state       state
exit        exit 3
CASES
)

# The LV2 editor on a fresh X server of its own, which has no window manager.
command -v Xvfb > /dev/null || { echo "plugin_life_test: hosts passed; Xvfb is not installed, editor skipped"; exit 0; }
for number in $(seq 140 160); do
    [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ] || break
done
Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_until 10 test -e "/tmp/.X11-unix/X$number" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
DISPLAY=":$number" UIS=4 IDLES=10 run lv2-editor "$lv2_life" ui 4

echo "plugin_life_test: passed"
