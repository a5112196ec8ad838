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
# lv2file and lv2apply offer a plug-in no features at all, while the JUCE wrapper needs
# urid:map, options and buf-size:boundedBlockLength, so neither can instantiate it. jalv
# can: it runs the bundle as a client of a JACK server of our own (dummy driver), and the
# system tests' jack_loop plays the test signal into it and records what comes out.
loop="$build/tests/jack_loop"
for tool in jackd jack_lsp jalv; do
    command -v "$tool" > /dev/null || { echo "lv2_host_test: metadata passed; $tool is not installed, sound skipped"; exit 77; }
done
[ -x "$loop" ] || { echo "lv2_host_test: metadata passed; no $loop, sound skipped"; exit 77; }

client="korvanes-lv2-$$"
jackd_pid=
jalv_pid=
display_pid=

stop_host() {
    if [ -n "$jalv_pid" ]; then
        # jalv leaves on SIGINT; a hung one is killed after a bounded wait.
        kill -INT "$jalv_pid" 2> /dev/null || true
        for _ in $(seq 50); do kill -0 "$jalv_pid" 2> /dev/null || break; sleep 0.1; done
        kill -KILL "$jalv_pid" 2> /dev/null || true
        wait "$jalv_pid" 2> /dev/null || true
        exec 3>&-
        jalv_pid=
    fi
    if [ -n "$jackd_pid" ]; then
        kill -TERM "$jackd_pid" 2> /dev/null || true
        for _ in $(seq 50); do kill -0 "$jackd_pid" 2> /dev/null || break; sleep 0.1; done
        kill -KILL "$jackd_pid" 2> /dev/null || true
        wait "$jackd_pid" 2> /dev/null || true
        jackd_pid=
    fi
}
stop_display() {
    if [ -n "$display_pid" ]; then
        kill -TERM "$display_pid" 2> /dev/null || true
        wait "$display_pid" 2> /dev/null || true
        display_pid=
    fi
}
trap 'stop_host; stop_display; rm -rf "$work"' EXIT

wait_for() { # seconds command...
    local limit=$(($1 * 10)); shift
    for _ in $(seq "$limit"); do "$@" > /dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

start_host() { # rate period
    export JACK_DEFAULT_SERVER="korvanes-lv2-test-$$-$1"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r "$1" -p "$2" > "$work/jackd-$1.log" 2>&1 &
    jackd_pid=$!
    wait_for 15 jack_lsp || fail "the JACK server did not start: $(tail -5 "$work/jackd-$1.log")"

    # jalv takes commands on standard input; a FIFO held open keeps it running.
    rm -f "$work/jalv-in"
    mkfifo "$work/jalv-in"
    jalv -n "$client" -x "$uri" < "$work/jalv-in" > "$work/jalv-$1.log" 2>&1 &
    jalv_pid=$!
    exec 3> "$work/jalv-in"
    wait_for 20 bash -c "jack_lsp | grep -qxF '$client:audio_out_2'" \
        || fail "jalv did not bring up the plug-in's ports: $(tail -20 "$work/jalv-$1.log")"
}

period=256
# The dummy JACK server runs in real time: on a loaded machine a late cycle can shift the
# recording against the signal part-way through. Such a run is tried again; a real
# difference shows in every attempt.
for rate in 44100 48000; do
    python3 "$here/lv2_host_wav.py" make "$work/in.wav" "$rate" 0.75
    timeout 120 "$render" --in "$work/in.wav" --out "$work/render.wav" --ir-root "$bundle" --block "$period" \
        > "$work/render.log" 2>&1 || fail "korvanes-render failed: $(tail -20 "$work/render.log")"

    matched=no
    for attempt in 1 2 3; do
        start_host "$rate" "$period"
        timeout 60 "$loop" "$client" "$work/in.wav" "$work/lv2.wav" 0.1 > "$work/loop.log" 2>&1 \
            || fail "jack_loop failed at $rate Hz: $(tail -20 "$work/loop.log")"
        stop_host
        grep -q "Location of IRs: .*/Duzuvez_AvuzezavUva.lv2/IRs_Korvanes/" "$work/jalv-$rate.log" \
            || fail "the plug-in did not look for its library inside its bundle: $(grep -m1 "Location of IRs" "$work/jalv-$rate.log")"

        # JACK hands the output back in the same cycle or one period later (the loop through
        # jack_loop makes a cycle in the graph).
        if python3 "$here/lv2_host_wav.py" compare "$work/render.wav" "$work/lv2.wav" 1e-5 0 "$period"; then
            matched=yes
            break
        fi
        echo "lv2_host_test: attempt $attempt at $rate Hz differed; trying again" >&2
    done
    [ "$matched" = yes ] || fail "the LV2's output at $rate Hz differs from korvanes-render's"
done

# --- no display without an editor --------------------------------------------------------
# jalv shows no editor: the plug-in, loaded and playing, must not connect to an X display
# (JUCE's wrapper would, as soon as it is loaded). A fake display counts who connects; a
# connection of the test's own first shows that it counts.
python3 "$here/fake_display.py" "$work/display" "$work/display-count" &
display_pid=$!
wait_for 10 test -s "$work/display" || fail "the fake display did not start"
display=$(cat "$work/display")
exec 4<> "/dev/tcp/127.0.0.1/$((6000 + ${display##*:}))"
exec 4>&-
wait_for 10 grep -qx 1 "$work/display-count" || fail "the fake display does not count connections"

saved_display=${DISPLAY-}
export DISPLAY="$display"
start_host "$rate" "$period"
timeout 60 "$loop" "$client" "$work/in.wav" "$work/lv2-headless.wav" 0.1 > "$work/loop.log" 2>&1 \
    || fail "jack_loop failed with the fake display: $(tail -20 "$work/loop.log")"
stop_host
export DISPLAY="$saved_display"
stop_display
connections=$(( $(cat "$work/display-count") - 1 ))
[ "$connections" -eq 0 ] \
    || fail "the LV2 in jalv connected to the X display $connections times without an editor"

echo "lv2_host_test: passed"
