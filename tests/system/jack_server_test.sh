#!/usr/bin/env bash
# System test of the standalone application against a JACK server that does what a
# guitarist's does: starts after the app, stops and comes back at another rate and
# period, changes its period while running; and of the app ended by a signal.
#
# Needs KORVANES_BUILD_DIR (a build with the plug-in targets) and KORVANES_SOURCE_DIR.
# Exits 77 (skipped) when the build or the machine lacks what it needs.
set -euo pipefail

BUILD=${KORVANES_BUILD_DIR:?set KORVANES_BUILD_DIR to the build folder}
SOURCE=${KORVANES_SOURCE_DIR:?set KORVANES_SOURCE_DIR to the source folder}
STANDALONE_DIR="$BUILD/Korvanes_artefacts/Release/Standalone"
APP="$STANDALONE_DIR/Duzuvez_AvuzezavUva"
RENDER="$BUILD/tools/korvanes-render"
LOOP="$BUILD/tests/jack_loop"
WAVTOOL="$BUILD/tests/wav_tool"

skip() { echo "SKIPPED: $*"; exit 77; }
for program in "$APP" "$RENDER" "$LOOP" "$WAVTOOL"; do
    [ -x "$program" ] || skip "$program is not built (the app needs -DKORVANES_BUILD_PLUGIN=ON)"
done
for tool in Xvfb xdpyinfo xdotool jackd jack_lsp jack_bufsize jack_disconnect jack_connect; do
    command -v "$tool" > /dev/null || skip "$tool is not installed"
done

WORK=$(mktemp -d /tmp/korvanes-jack-test.XXXXXX)
source "$SOURCE/tests/system/lib/app_helpers.sh"
cleanup() {
    stop_all
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$WORK/home"
mkdir -p "$HOME"
SETTINGS="$HOME/.tarnwell-audio-plugins/Duzuvez_AvuzezavUva.xml"
CLIENT=Duzuvez_AvuzezavUva

app_alive() { kill -0 "$APP_PID" 2> /dev/null; }
ports_back() { [ "$(app_ports | wc -l)" -eq 4 ]; }

# sounds_right RATE: a test signal at RATE played through the app sounds as the offline
# renderer renders it.
sounds_right() {
    local rate=$1
    local signal="$WORK/signal-$rate.wav" reference="$WORK/render-$rate.wav"
    if [ ! -f "$reference" ]; then
        "$WAVTOOL" signal "$signal" "$rate" 1.0
        "$RENDER" --in "$signal" --out "$reference" --ir-root "$STANDALONE_DIR" > "$WORK/render.log" 2>&1 \
            || { log "renderer failed"; cat "$WORK/render.log" >&2; return 1; }
    fi
    recording_matches "$reference" "$signal" 0.5
}

start_xvfb

# --- The app starts before the server -----------------------------------------------------
# The server's name, as start_jack gives it, is the app's from its start.
export JACK_DEFAULT_SERVER="korvanes-test-$$"
start_app
sleep 2
start_jack 48000 512
check "a server started after the app gets the app's ports" wait_until 15 ports_back
check "and the app plays through it" sounds_right 48000

# --- The server stops and comes back, at another rate and period ---------------------------
for server in "96000 64" "44100 1024" "192000 4096" "22050 128"; do
    set -- $server
    stop_jack
    sleep 1
    check "server stopped: the app keeps running" app_alive
    start_jack "$1" "$2"
    check "server back at $1 Hz, $2 frames: the app's ports come back" wait_until 15 ports_back
    check "server back at $1 Hz, $2 frames: the app plays at that rate" sounds_right "$1"
done

# --- The server stops while none of the app's ports is connected ---------------------------
# The device's channels are then those connected: none.
jack_disconnect system:capture_1 "$CLIENT:in_1" || true
jack_disconnect system:capture_2 "$CLIENT:in_2" || true
jack_disconnect "$CLIENT:out_1" system:playback_1 || true
jack_disconnect "$CLIENT:out_2" system:playback_2 || true
sleep 1
stop_jack
sleep 1
start_jack 48000 512
check "server back after all of the app's ports were disconnected: the ports come back" wait_until 15 ports_back
stop_jack
start_jack 48000 512
wait_until 15 ports_back || true

# --- The period grows while fewer outputs than inputs are connected -------------------------
# A mono monitor on out_1: JUCE's player then keeps the second channel in a scratch buffer
# sized for the period it was prepared for.
sleep 1
jack_disconnect "$CLIENT:out_2" system:playback_2 || true
for period in 1024 4096 8192; do
    jack_bufsize "$period" > /dev/null
    sleep 1.5
    check "period raised to $period with one output connected: the app survives" app_alive
done
jack_connect "$CLIENT:out_2" system:playback_2 || true
check "after that it plays as before" sounds_right 48000

# --- Ended by a signal: the settings are written as at any quit -----------------------------
# SIGINT, which JUCE itself takes as a quit, ends the first instance.
kill -INT "$APP_PID"
check "SIGINT ends the app normally" wait_for_exit 20
# One that hangs is ended, so that the next one's window is the only one.
stop_pid "$APP_PID" KILL
for signal in TERM HUP; do
    rm -f "$SETTINGS"
    start_app
    xdotool windowmove "$WINDOW" 300 200
    sleep 1
    geometry=($(window_geometry "$WINDOW"))
    kill -"$signal" "$APP_PID"
    check "SIG$signal ends the app normally" wait_for_exit 20
    stop_pid "$APP_PID" KILL
    check "SIG$signal: exit code 0" test "${APP_RC:-}" = 0
    check "SIG$signal: the window position is saved" \
        test "$(settings_value "$SETTINGS" windowX 2> /dev/null) $(settings_value "$SETTINGS" windowY 2> /dev/null)" \
        = "${geometry[0]} ${geometry[1]}"
    check "SIG$signal: the plug-in state is saved" grep -q '<VALUE name="filterState"' "$SETTINGS"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
