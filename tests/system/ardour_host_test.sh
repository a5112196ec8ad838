#!/usr/bin/env bash
# The plug-ins in a real DAW: Ardour 7, headless (ardour7-lua makes the sessions,
# ardour7-export exports them, freewheeling, as a user's export does). A track plays a
# test signal known sample for sample through the LV2 and through the VST3, and each
# export must match korvanes-render on the same signal:
#   - default settings;
#   - automation lanes of positions, balance and a microphone's switch, played back;
#   - settings a user made, saved with the session and heard when it is opened again.
set -euo pipefail

build=${KORVANES_BUILD_DIR:?KORVANES_BUILD_DIR is not set}
source_dir=${KORVANES_SOURCE_DIR:?KORVANES_SOURCE_DIR is not set}
here="$source_dir/tests/system"
uri="https://tarnwell-audio-plugins.invalid/plugins/Duzuvez_AvuzezavUva"
lv2_bundle="$build/Korvanes_artefacts/Release/LV2/Duzuvez_AvuzezavUva.lv2"
vst3_bundle="$build/Korvanes_artefacts/Release/VST3/Duzuvez_AvuzezavUva.vst3"
render="$build/tools/korvanes-render"
wav_tool="$build/tests/wav_tool"

fail() { echo "ardour_host_test: $*" >&2; exit 1; }

for tool in ardour7-lua ardour7-export jackd jack_lsp; do
    command -v "$tool" > /dev/null || { echo "ardour_host_test: $tool is not installed, skipped"; exit 77; }
done
# A build without the plug-in targets has no bundles to test.
[ -d "$lv2_bundle" ] && [ -d "$vst3_bundle" ] || { echo "ardour_host_test: no plug-in bundles, skipped"; exit 77; }
[ -x "$render" ] || fail "no korvanes-render at $render"
[ -x "$wav_tool" ] || fail "no wav_tool at $wav_tool"

WORK=$(mktemp -d)
source "$here/lib/app_helpers.sh"
log() { echo "[ardour_host_test] $*" >&2; }
trap 'stop_all; rm -rf "$WORK"' EXIT

# Ardour's settings, caches and plug-in lists of this test's own; only our plug-ins and
# the test signal's script are there to find.
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME/ardour7/scripts"
cp "$here/ardour_test_signal.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
export LV2_PATH="$(dirname "$lv2_bundle")"
ln -s "$vst3_bundle" "$HOME/.vst3/"
# Ardour's GUI scans VST3 plug-ins; a headless session only reads what the scanner found.
scanner=$(ls /usr/lib/ardour7/ardour-vst3-scanner 2> /dev/null || true)
[ -n "$scanner" ] || fail "Ardour's VST3 scanner is not installed"
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 "$scanner" -q "$HOME/.vst3/Duzuvez_AvuzezavUva.vst3" \
    > "$WORK/scan.log" 2>&1 || fail "the VST3 scan failed: $(tail -5 "$WORK/scan.log")"

start_jack || fail "no JACK server"

rate=48000
samples=144000 # the session range, 3 s
# The reference is shorter than the export, so that it fits whatever Ardour's delay.
"$wav_tool" hash-noise "$WORK/in.wav" "$rate" $((samples - 4096)) || fail "no test signal"

# reference NAME ARGS...: korvanes-render on the test signal with the library inside the
# LV2 bundle (the VST3 bundle holds the same).
reference() {
    local name=$1; shift
    "$render" --in "$WORK/in.wav" --out "$WORK/$name.wav" --ir-root "$lv2_bundle" --block 256 "$@" \
        > "$WORK/$name.render.log" 2>&1 || fail "korvanes-render failed: $(tail -3 "$WORK/$name.render.log")"
}

# export_session NAME TYPE PLUGIN AUTOMATION SET: makes the session (ardour_session.lua
# says what AUTOMATION and SET hold), then exports it to NAME.wav as 32-bit float.
# On a loaded machine Ardour's JACK client can lose its server connection (its requests
# on the socket come out of step, and the server drops it: "JACK HALTED"); a session saved
# then has no connections and exports silence. That is Ardour's and JACK's, not the
# plug-in's: such an attempt is made again.
jack_halted() { grep -q "JACK HALTED" "$@"; }
# Now and then (about one export in a hundred on two loaded cores) Ardour 7's export tool
# aborts in glibc's heap checks as it frees its export channels at its end. A whole
# export under valgrind finds no invalid access, in the plug-in or in Ardour, so this is
# taken for a race of Ardour's own and the attempt is made again; one that aborts every
# time still fails.
heap_abort() { grep -ao "double free or corruption[^ ]*\|corrupted size vs\. prev_size\|free(): invalid [a-z ]*\|malloc(): [a-z ]*" "$@" | head -n 1 | grep .; }
export_session() {
    local name=$1 attempt
    for attempt in 1 2 3; do
        rm -rf "${WORK:?}/$name" "$WORK/$name.wav"
        KORVANES_SESSION_DIR="$WORK/$name" KORVANES_SESSION_NAME="$name" KORVANES_PLUGIN_TYPE="$2" \
            KORVANES_PLUGIN="$3" KORVANES_SAMPLES="$samples" KORVANES_AUTOMATION="$4" KORVANES_SET="$5" \
            timeout 60 ardour7-lua "$here/ardour_session.lua" > "$WORK/$name.session.log" 2>&1 || true
        if jack_halted "$WORK/$name.session.log"; then
            log "$name: Ardour lost the JACK server while making the session; again"
            continue
        fi
        grep -qx "session ready" "$WORK/$name.session.log" \
            || fail "$name: the session was not made: $(grep -v '^\.*$' "$WORK/$name.session.log" | tail -5)"
        if ! timeout 60 ardour7-export -b float -o "$WORK/$name.wav" "$WORK/$name" "$name" > "$WORK/$name.export.log" 2>&1; then
            if heap_abort "$WORK/$name.export.log"; then
                log "$name: Ardour aborted on its own heap ($(heap_abort "$WORK/$name.export.log")); again"
                continue
            fi
            fail "$name: the export failed: $(tail -5 "$WORK/$name.export.log")"
        fi
        if jack_halted "$WORK/$name.export.log"; then
            log "$name: Ardour lost the JACK server while exporting; again"
            continue
        fi
        return 0
    done
    fail "$name: Ardour lost the JACK server or aborted in every attempt"
}

# matches REFERENCE EXPORT: prints the delay of the export, true when it matches.
matches() {
    local result
    result=$("$wav_tool" compare "$WORK/$1.wav" "$WORK/$2.wav" 1e-4 4096) && { sed 's/^lag \([0-9]*\).*/\1/' <<< "$result"; return 0; }
    echo "$result" >&2
    return 1
}

# Stepped automation at multiples of 4096 samples, so that with Ardour's blocks of up to
# 4096 every change lies at the same place in its block: (sample, parameter, raw value,
# the value the host sees, mapped onto 0 to 1).
changes=(
    "0 mic1_position 4 1" "24576 mic1_position 3 0.75" "73728 mic1_position 1 0.25"
    "0 balance 0 0.5" "49152 balance 0.5 0.75" "98304 balance -0.5 0.25"
    "0 mic2_is_activated 1 1" "61440 mic2_is_activated 0 0" "86016 mic2_is_activated 1 1"
    # A burst of new responses, faster than a live engine makes spare convolvers: an
    # export must hear each at its own block all the same.
    "0 mic2_position 0 0" "106496 mic2_position 1 0.25" "110592 mic2_position 2 0.5"
    "114688 mic2_position 3 0.75" "118784 mic2_position 4 1" "122880 mic2_position 0 0"
    "126976 mic2_position 2 0.5"
)
automation=""
for c in "${changes[@]}"; do
    read -r at name raw seen <<< "$c"
    case ";$automation" in
        *";$name:"*) automation=$(sed "s/\($name:[^;]*\)/\1,$at=$seen/" <<< "$automation") ;;
        *) automation="${automation:+$automation;}$name:$at=$seen" ;;
    esac
done
# Settings made before saving: Mic 2 at position 3, Mic 1 two steps away, balance -0.5.
settings="mic2_position=0.75;mic1_distance=1;balance=0.25"

reference default
reference settings --set mic2_position=3 --set mic1_distance=2 --set balance=-0.5

# automated_lead KIND PLUGIN: exports the automated session and prints the lead (see
# below) at which it sounds as korvanes-render with the same changes; fails without one.
automated_lead() {
    local kind=$1 plugin=$2 lead c at name raw seen
    export_session "$kind-automated" "$kind" "$plugin" "$automation" ""
    ! "$wav_tool" compare "$WORK/default.wav" "$WORK/$kind-automated.wav" 1e-4 4096 > /dev/null \
        || { log "$kind: the automation is not heard"; return 1; }
    # The export starts its signal $lag samples late: a change at sample T of the
    # timeline meets the signal's sample T - lag. The LV2 takes each change at its
    # sample (Ardour splits the block there). JUCE's VST3 wrapper applies a block's
    # changes at the block's start, so there each change must land on the start of
    # one of Ardour's blocks at most 4096 samples before it, the same for all of them.
    for lead in $(seq 0 64 4096); do
        local at_args=()
        for c in "${changes[@]}"; do
            read -r at name raw seen <<< "$c"
            [ "$at" -eq 0 ] || at_args+=(--at "$((at - lag - lead)):$name=$raw")
        done
        reference "automated-$kind-$lead" --block 1 "${at_args[@]}"
        if matches "automated-$kind-$lead" "$kind-automated" > /dev/null 2>&1; then
            echo "$lead"
            return 0
        fi
        [ "$kind" = VST3 ] || break
    done
    return 1
}

# holds_twice FAILURE COMMAND...: COMMAND, made once more when it fails; a second failure
# fails the test with FAILURE. A loaded machine can also upset an export in ways Ardour
# does not report, so each case is made again once; a difference that holds in both
# attempts is the plug-in's.
holds_twice() {
    local failure=$1; shift
    "$@" && return 0
    log "$kind: $failure; again"
    "$@" || fail "$kind: $failure"
}
default_sounds_right() { export_session "$kind-default" "$kind" "$plugin" "" "" && lag=$(matches default "$kind-default"); }
saved_settings_heard() { export_session "$kind-saved" "$kind" "$plugin" "" "$settings" && matches settings "$kind-saved" > /dev/null; }
automation_heard() { found=$(automated_lead "$kind" "$plugin"); }

for format in "LV2 $uri" "VST3 Duzuvez_AvuzezavUva"; do
    read -r kind plugin <<< "$format"
    log "$kind in Ardour"

    holds_twice "with default settings the export does not sound as korvanes-render" default_sounds_right
    holds_twice "the saved settings are not heard when the session is opened" saved_settings_heard
    holds_twice "the automated export does not sound as korvanes-render with the same changes" automation_heard
    log "$kind: default, saved settings and automation as korvanes-render (delay $lag, changes $found samples early)"
done

echo "ardour_host_test: passed"
