#!/usr/bin/env bash
# System test of the standalone application: the real program on an X server and a JACK
# server of the test's own, driven through its menus with xdotool, with a private HOME so
# that the settings file is the test's.
#
# Needs KORVANES_BUILD_DIR (a build with the plug-in targets) and KORVANES_SOURCE_DIR.
# Exits 77 (skipped) when the build or the machine lacks what it needs.
# KORVANES_APP_SCREENSHOT=PATH also saves a screenshot of the main window there.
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
for tool in Xvfb xdpyinfo xdotool jackd jack_lsp awk comm; do
    command -v "$tool" > /dev/null || skip "$tool is not installed"
done

WORK=$(mktemp -d /tmp/korvanes-app-test.XXXXXX)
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
SCREEN_W=1280
SCREEN_H=1024
# Entries of the File menu, in pixels below the popup's top (see choose_menu_item).
SAVE_CURRENT_Y=35
QUIT_Y=121
AUDIO_SETTINGS_Y=13

not() { ! "$@"; }
find_dialog() {
    local id
    id=$(xdotool search --onlyvisible --name '^Audio Settings$' 2> /dev/null | head -n 1)
    [ -n "$id" ] && echo "$id"
}
near() { local d=$(($1 - $2)); [ "${d#-}" -le "$3" ]; }
has_key() { grep -q "<VALUE name=\"$1\"" "$SETTINGS"; }
state_has() { state_xml_of_settings "$SETTINGS" | grep -q "<$1>$2</$1>"; }

quit_through_menu() {
    menu_command 0 "$QUIT_Y" || return 1
    wait_for_exit 20 || return 1
    [ "$APP_RC" -eq 0 ] || { log "the app ended with $APP_RC"; tail -5 "$WORK/app-$APP_RUN.log" >&2; return 1; }
}

# render_reference NAME [RENDER_ARGS...]: the offline renderer's output for the test
# signal, in NAME-render.wav.
render_reference() {
    local name=$1; shift
    "$RENDER" --in "$WORK/signal.wav" --out "$WORK/$name-render.wav" --ir-root "$STANDALONE_DIR" "$@" \
        > "$WORK/$name-render.log" 2>&1 || { log "renderer failed"; cat "$WORK/$name-render.log" >&2; return 1; }
}

# sound_matches_render NAME [RENDER_ARGS...]: the last recording through the app compared
# with the renderer's output for the same signal.
sound_matches_render() {
    render_reference "$@" || return 1
    "$WAVTOOL" compare "$WORK/$1-render.wav" "$WORK/recording.wav" 1e-3 | tee -a "$WORK/compare.log"
}

# --- No display: one clear line and a failing exit code, no crash ------------------------
no_display_rc=0
DISPLAY=:9999 timeout 30 "$APP" > "$WORK/no-display.log" 2>&1 || no_display_rc=$?
check "without a display the app exits with 1" test "$no_display_rc" -eq 1
check "without a display the app says so in one line" \
    test "$(grep -c 'no display' "$WORK/no-display.log")" -eq 1 -a "$(wc -l < "$WORK/no-display.log")" -eq 1
check "without a display no settings file is written" test ! -e "$SETTINGS"

start_xvfb
start_jack
"$WAVTOOL" signal "$WORK/signal.wav" 48000 1.5

# --- First start, no settings file ------------------------------------------------------
check "no settings file before the first start" test ! -e "$SETTINGS"
start_app
geometry=($(window_geometry "$WINDOW"))
log "first window at ${geometry[*]}"
check "first window is centred horizontally" near "${geometry[0]}" $(((SCREEN_W - geometry[2]) / 2)) 2
check "first window is centred vertically" near "${geometry[1]}" $(((SCREEN_H - geometry[3]) / 2)) 2
check "window holds the 600 x 375 editor and the menu bar" \
    test "${geometry[2]}" -ge 600 -a "${geometry[3]}" -ge $((375 + 24))
check "the app's JACK ports appear" wait_until 10 bash -c \
    "[ \$(jack_lsp 2> /dev/null | grep -c '^Duzuvez_AvuzezavUva:') -eq 4 ]"
app_ports | sed 's/^/  port: /'

if [ -n "${KORVANES_APP_SCREENSHOT:-}" ] && command -v import > /dev/null; then
    import -window "$WINDOW" "$KORVANES_APP_SCREENSHOT" && log "screenshot in $KORVANES_APP_SCREENSHOT"
fi

# Sound through the device: the default state, against the renderer's defaults.
sleep 1 # the first blocks load the responses
record_matching_render() {
    render_reference default && recording_matches "$WORK/default-render.wav" "$WORK/signal.wav" 1.0
}
check "sound through the device matches the offline renderer" record_matching_render
check "the test signal stays clear of the clip guard" \
    awk -v p="$("$WAVTOOL" peak "$WORK/default-render.wav")" 'BEGIN { exit !(p > 0.001 && p < 0.5) }'
check "the comparison tells settings apart (Mic 1 off does not match)" \
    not sound_matches_render mic1-off --set mic1_is_activated=0

# The device dialog: modal, closed by Escape.
menu_command 1 "$AUDIO_SETTINGS_Y"
check "Options > Audio Settings... opens the device dialog" wait_until 10 find_dialog
if dialog=$(find_dialog); then
    xdotool windowfocus "$dialog" 2> /dev/null || true
    sleep 0.3
    xdotool key Escape
fi
check "Escape closes the device dialog" wait_until 10 not find_dialog

check "quit through File > Quit ends the app" quit_through_menu
check "quitting writes the settings file" test -f "$SETTINGS"
for key in windowX windowY audioSetup filterState; do
    check "settings hold \"$key\"" has_key "$key"
done
check "saved position is the window's" \
    test "$(settings_value "$SETTINGS" windowX) $(settings_value "$SETTINGS" windowY)" = "${geometry[0]} ${geometry[1]}"
check "saved state holds the defaults" state_has mic2_position 0

# --- Second start: a state file on the command line, a saved position ---------------------
set_settings_value "$SETTINGS" windowX 200
set_settings_value "$SETTINGS" windowY 150
STATE_FILE="$WORK/mic2-between.state"
make_state_file "$STATE_FILE" "<Root><mic2_position>3</mic2_position></Root>"
start_app "$STATE_FILE"
geometry=($(window_geometry "$WINDOW"))
check "saved window position is restored" test "${geometry[0]} ${geometry[1]}" = "200 150"
# "Save current state" writes the whole state back to the file loaded at start.
menu_command 0 "$SAVE_CURRENT_Y"
check "Save current state writes back to the command-line file" \
    wait_until 10 grep -q "<mic1_is_activated>1</mic1_is_activated>" "$STATE_FILE"
check "the command-line file's state was loaded" grep -q "<mic2_position>3</mic2_position>" "$STATE_FILE"
check "second quit through the menu" quit_through_menu
check "state from the command line reaches \"filterState\"" state_has mic2_position 3

# --- Third start: no command line, the state comes from "filterState" --------------------
set_settings_value "$SETTINGS" windowX -100
set_settings_value "$SETTINGS" windowY 150
start_app
geometry=($(window_geometry "$WINDOW"))
check "windowX -100 centres the window" near "${geometry[0]}" $(((SCREEN_W - geometry[2]) / 2)) 2
check "third quit through the menu" quit_through_menu
check "\"filterState\" was restored at start" state_has mic2_position 3

# --- Fourth start: a command line naming no file -------------------------------------------
MISSING="$WORK/no-such.state"
start_app "$MISSING"
check "fourth quit through the menu" quit_through_menu
check "a command line naming no file loads nothing and ignores \"filterState\"" state_has mic2_position 0
check "no file is created for a missing command-line file" test ! -e "$MISSING"

# --- A settings file JUCE cannot read safely: kept aside, defaults, said once -------------
# JUCE's reader spins for good on a processing instruction inside the root followed by
# text and crashes on deep nesting; a file cut short it cannot read. The app must start,
# keep the file as "<name>.corrupt", say so once (a line and a box), and quit normally.
NOTICE='settings file could not be read'
find_notice() {
    local id
    id=$(xdotool search --onlyvisible --name '^Settings not loaded$' 2> /dev/null | head -n 1)
    [ -n "$id" ] && echo "$id"
}
close_notice() {
    local box
    box=$(find_notice) || return 1
    xdotool windowfocus "$box" 2> /dev/null || true
    sleep 0.3
    xdotool key Escape
    wait_until 10 not find_notice
}
cp "$SETTINGS" "$WORK/good-settings.xml"
corrupt_settings() {
    case $1 in
        instruction) printf '<PROPERTIES><?x y?>text</PROPERTIES>' ;;
        nested)
            printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES><VALUE name="audioSetup">'
            awk 'BEGIN { for (i = 0; i < 200000; i++) printf "<a>"; for (i = 0; i < 200000; i++) printf "</a>" }'
            printf '</VALUE></PROPERTIES>\n' ;;
        cut) head -c "$(($(wc -c < "$WORK/good-settings.xml") / 2))" "$WORK/good-settings.xml" ;;
    esac
}
for kind in instruction nested cut; do
    corrupt_settings "$kind" > "$WORK/$kind-settings.xml"
    cp "$WORK/$kind-settings.xml" "$SETTINGS"
    check "$kind settings: the app starts" start_app
    check "$kind settings: kept byte for byte as .corrupt" cmp -s "$WORK/$kind-settings.xml" "$SETTINGS.corrupt"
    check "$kind settings: the app says so in one line" \
        test "$(grep -c "$NOTICE" "$WORK/app-$APP_RUN.log")" -eq 1
    check "$kind settings: and in a box, which closes" close_notice
    check "$kind settings: quit through the menu" quit_through_menu
    check "$kind settings: quitting writes new settings" has_key filterState
    rm -f "$SETTINGS.corrupt"
done
start_app
check "the start after that is normal: nothing said" not grep -q "$NOTICE" "$WORK/app-$APP_RUN.log"
check "the start after that is normal: no box" not wait_until 2 find_notice
check "the start after that is normal: quit through the menu" quit_through_menu
check "the start after that is normal: nothing set aside" test ! -e "$SETTINGS.corrupt"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
