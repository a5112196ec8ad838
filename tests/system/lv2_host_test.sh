#!/usr/bin/env bash
# The LV2 in real hosts: lilv's lv2info reads the bundle's metadata, jalv runs a test
# signal through it with default settings, and the result must match korvanes-render on
# the same input with the same block size and the library from inside the bundle.
set -euo pipefail

build=${KORVANES_BUILD_DIR:?KORVANES_BUILD_DIR is not set}
source_dir=${KORVANES_SOURCE_DIR:?KORVANES_SOURCE_DIR is not set}
here="$source_dir/tests/system"
uri="https://tarnwell-audio-plugins.invalid/plugins/Duzuvez_AvuzezavUva"
bundle="$build/Korvanes_artefacts/Release/LV2/Duzuvez_AvuzezavUva.lv2"
render="$build/tools/korvanes-render"

fail() { echo "lv2_host_test: $*" >&2; exit 1; }

for tool in lv2info lv2ls python3; do
    command -v "$tool" > /dev/null || { echo "lv2_host_test: $tool is not installed, skipped"; exit 77; }
done
# A build without the plug-in targets has no bundle to test.
[ -d "$bundle" ] || { echo "lv2_host_test: no bundle at $bundle, skipped"; exit 77; }
[ -x "$render" ] || fail "no korvanes-render at $render"
[ -f "$bundle/manifest.ttl" ] || fail "the bundle has no manifest.ttl"
[ -f "$bundle/IRs_Korvanes/44100/Korvane JJ CENTRE45 0.wav" ] \
    || fail "the cabinet library is not inside the bundle"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only our bundle is visible to the hosts.
export LV2_PATH="$(dirname "$bundle")"

# --- metadata -------------------------------------------------------------------------
timeout 60 lv2ls > "$work/ls.txt" || fail "lv2ls failed"
grep -qxF "$uri" "$work/ls.txt" || fail "lv2ls does not list $uri: $(cat "$work/ls.txt")"

timeout 60 lv2info "$uri" > "$work/info.txt" 2> "$work/info.err" || fail "lv2info failed: $(cat "$work/info.err")"
grep -q "Name:[[:space:]]*Duzuvez_AvuzezavUva" "$work/info.txt" || fail "lv2info shows no plug-in name"
# lilv complains on standard error about metadata it cannot make sense of.
if grep -qi "error" "$work/info.err"; then
    fail "lilv reports errors in the metadata: $(cat "$work/info.err")"
fi

count_ports() { grep -A3 "^[[:space:]]*Port [0-9]*:" "$work/info.txt" | grep -c "$1" || true; }
[ "$(count_ports 'lv2core#AudioPort')" -ge 4 ] || fail "expected 2 audio inputs and 2 audio outputs"
[ "$(count_ports 'lv2core#InputPort')" -ge 2 ] || fail "expected input ports"
[ "$(count_ports 'lv2core#OutputPort')" -ge 2 ] || fail "expected output ports"

# The processor's parameters, each an lv2:Parameter with its own IRI and the name of the
# parameter table as its label, all writable through the control port. (lv2info of lilv
# 0.24 does not print parameters, so this reads the Turtle that lilv has just loaded.)
ttl=$(cat "$bundle"/*.ttl)
names="mic1_is_activated solo1_is_selected mic1_position mic1_distance mic1_centre_45
       mic2_is_activated solo2_is_selected mic2_position mic2_distance mic2_centre_45
       balance mic1_load_new_IR mic2_load_new_IR create_new_IRsum eco_mode
       eco_mode__was_toggled has_clipped"
[ "$(grep -c "a lv2:Parameter" <<< "$ttl")" -eq 17 ] || fail "expected 17 lv2:Parameter entries"
for name in $names; do
    grep -qxF "plug:$name" <<< "$ttl" || fail "no parameter with the IRI plug:$name"
    grep -A2 -xF "plug:$name" <<< "$ttl" | grep -qF "rdfs:label \"$name\"" \
        || fail "the parameter plug:$name is not labelled $name"
done
writable=$(sed -n '/patch:writable/,/;/p' <<< "$ttl")
for name in $names; do
    grep -qF "plug:$name " <<< "$writable" || grep -qF "plug:$name;" <<< "$writable" \
        || fail "plug:$name is not patch:writable"
done

# --- audio ----------------------------------------------------------------------------
loop="$build/tests/jack_loop"
for tool in jackd jack_lsp jalv; do
    command -v "$tool" > /dev/null || { echo "lv2_host_test: metadata passed; $tool is not installed, sound skipped"; exit 77; }
done
[ -x "$loop" ] || { echo "lv2_host_test: metadata passed; no $loop, sound skipped"; exit 77; }

source "$here/lib/app_helpers.sh"
source "$here/lib/jalv_host.sh"
display_pid=
stop_display() {
    if [ -n "$display_pid" ]; then
        stop_pid "$display_pid"
        display_pid=
    fi
}
trap 'stop_host; stop_display; rm -rf "$work"' EXIT

# The library the build lays inside the bundle, beside the plug-in's binary.
for rate in 44100 48000; do
    lv2_matches_render "$rate" 256 "$bundle" --ir-root "$bundle"
done

# --- no display without an editor --------------------------------------------------------
# jalv shows no editor: the plug-in, loaded and playing, must not connect to an X display
# (JUCE's wrapper would, as soon as it is loaded). A fake display counts who connects; a
# connection of the test's own first shows that it counts.
python3 "$here/fake_display.py" "$work/display" "$work/display-count" &
display_pid=$!
wait_until 10 test -s "$work/display" || fail "the fake display did not start"
display=$(cat "$work/display")
exec 4<> "/dev/tcp/127.0.0.1/$((6000 + ${display##*:}))"
exec 4>&-
wait_until 10 grep -qx 1 "$work/display-count" || fail "the fake display does not count connections"

saved_display=${DISPLAY-}
export DISPLAY="$display"
rate=48000
period=256
python3 "$here/lv2_host_wav.py" make "$work/headless-in.wav" "$rate" 0.75
start_host "$rate" "$period"
timeout 60 "$loop" "$client" "$work/headless-in.wav" "$work/lv2-headless.wav" 0.1 > "$work/loop.log" 2>&1 \
    || fail "jack_loop failed with the fake display: $(tail -20 "$work/loop.log")"
stop_host
export DISPLAY="$saved_display"
stop_display
connections=$(( $(cat "$work/display-count") - 1 ))
[ "$connections" -eq 0 ] \
    || fail "the LV2 in jalv connected to the X display $connections times without an editor"

echo "lv2_host_test: passed"
