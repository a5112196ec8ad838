# Helpers of the standalone application's system test: servers it needs, the app
# itself, and the X and JACK look-ups. Every process started here is recorded by PID and
# stopped by stop_all; every wait is bounded.
#
# Needs: WORK (a private temp folder), APP (the application binary).

STARTED_PIDS=()

log() { echo "[app_test] $*" >&2; }

# wait_until SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds or time is up.
wait_until() {
    local limit=$1; shift
    local deadline=$((SECONDS + limit))
    while ! "$@" > /dev/null 2>&1; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            return 1
        fi
        sleep 0.1
    done
}

remember_pid() { STARTED_PIDS+=("$1"); }

# stop_pid PID [SIGNAL]: SIGNAL (TERM unless given), then KILL after 5 s; reaps it.
stop_pid() {
    local pid=$1 signal=${2:-TERM}
    if kill -0 "$pid" 2> /dev/null; then
        kill -"$signal" "$pid" 2> /dev/null || true
        local i
        for i in $(seq 50); do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2> /dev/null || true
    fi
    wait "$pid" 2> /dev/null || true
}

stop_all() {
    local i
    for ((i = ${#STARTED_PIDS[@]} - 1; i >= 0; i--)); do
        stop_pid "${STARTED_PIDS[$i]}"
    done
    STARTED_PIDS=()
}

# start_xvfb: an X server on the first free display from :90 up; sets DISPLAY.
start_xvfb() {
    local n
    for n in $(seq 90 190); do
        if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
            continue
        fi
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset > "$WORK/xvfb.log" 2>&1 &
        local pid=$!
        if wait_until 10 xdpyinfo -display ":$n"; then
            remember_pid "$pid"
            export DISPLAY=":$n"
            log "Xvfb on $DISPLAY (pid $pid)"
            return 0
        fi
        stop_pid "$pid" # lost a race for this number, or it failed: try the next
    done
    log "no free X display"
    return 1
}

# start_jack [RATE [PERIOD]]: a JACK server of this test's own (dummy driver, 48 kHz and
# 512 frames unless given); sets JACK_DEFAULT_SERVER so that the app and the JACK tools
# use it, and JACK_PID.
start_jack() {
    local rate=${1:-48000} period=${2:-512}
    export JACK_DEFAULT_SERVER="korvanes-test-$$"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r "$rate" -p "$period" >> "$WORK/jackd.log" 2>&1 &
    JACK_PID=$!
    remember_pid "$JACK_PID"
    if ! wait_until 15 jack_lsp; then
        log "JACK server did not come up:"; cat "$WORK/jackd.log" >&2
        return 1
    fi
    log "jackd $JACK_DEFAULT_SERVER at $rate Hz, $period frames (pid $JACK_PID)"
}

# stop_jack: stops the server start_jack started last.
stop_jack() {
    stop_pid "$JACK_PID"
}

# start_app [ARGS...]: starts the app in the background; sets APP_PID and WINDOW (the main
# window's X id) once the window is on screen.
APP_RUN=0
start_app() {
    APP_RUN=$((APP_RUN + 1))
    "$APP" "$@" > "$WORK/app-$APP_RUN.log" 2>&1 &
    APP_PID=$!
    remember_pid "$APP_PID"
    WINDOW=""
    if ! wait_until 20 find_main_window; then
        log "the main window did not appear; app output:"; cat "$WORK/app-$APP_RUN.log" >&2
        return 1
    fi
    WINDOW=$(find_main_window)
    log "app pid $APP_PID, window $WINDOW"
}

find_main_window() {
    local id
    id=$(xdotool search --onlyvisible --name '^Duzuvez_AvuzezavUva v0\.0\.0$' 2> /dev/null | head -n 1)
    [ -n "$id" ] && echo "$id"
}

# window_geometry ID: prints "X Y WIDTH HEIGHT" (root coordinates).
window_geometry() {
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$X $Y $WIDTH $HEIGHT"
}

visible_windows() { xdotool search --onlyvisible --name '.*' 2> /dev/null | sort; }

# open_menu INDEX: clicks the menu bar's title INDEX (0 "File", 1 "Options") and prints
# the X id of the popup menu that opens.
open_menu() {
    local index=$1 before popup
    # The bar is 24 px high at the window's top; "File" spans about the first 40 px,
    # "Options" the next 60. The pointer goes there first, so that a tooltip left open
    # from where it rested before is gone and not taken for the popup.
    local x=$((index == 0 ? 16 : 60))
    xdotool mousemove --window "$WINDOW" "$x" 12
    sleep 0.3
    before=$(visible_windows)
    xdotool click 1
    local deadline=$((SECONDS + 10))
    while [ "$SECONDS" -lt "$deadline" ]; do
        popup=$(comm -13 <(echo "$before") <(visible_windows) | head -n 1)
        if [ -n "$popup" ]; then
            echo "$popup"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# choose_menu_item POPUP Y: clicks the entry of an open popup menu at Y pixels below the
# popup's top edge. With JUCE's standard look an entry is 22 px high and a separator 10 px,
# inside a 2 px frame: the File menu's entries sit at 13, 35, 57, (separator) 89,
# (separator) 121.
choose_menu_item() {
    local popup=$1 y=$2
    local geometry
    geometry=($(window_geometry "$popup"))
    xdotool mousemove --window "$popup" $((geometry[2] / 2)) "$y"
    sleep 0.3
    xdotool click 1
}

# menu_command MENU_INDEX Y: opens a menu of the main window and chooses an entry.
menu_command() {
    local popup
    popup=$(open_menu "$1") || { log "menu $1 did not open"; return 1; }
    choose_menu_item "$popup" "$2"
}

# wait_for_exit SECONDS: waits for the app to end by itself; sets APP_RC to its exit code.
wait_for_exit() {
    local limit=$1
    APP_RC=""
    if ! wait_until "$limit" bash -c "! kill -0 $APP_PID"; then
        log "the app did not end within $limit s"
        return 1
    fi
    APP_RC=0
    wait "$APP_PID" || APP_RC=$?
}

# check WHAT COMMAND...: runs COMMAND and prints "ok: WHAT" or "FAILED: WHAT", counted in
# passed and failed; the first failure also shows the last lines the app wrote.
passed=0
failed=0
check() {
    local what=$1; shift
    if "$@"; then
        echo "ok: $what"
        passed=$((passed + 1))
    else
        echo "FAILED: $what"
        failed=$((failed + 1))
        if [ "$failed" -eq 1 ] && [ -f "$WORK/app-$APP_RUN.log" ]; then
            log "the app's last lines:"; tail -n 15 "$WORK/app-$APP_RUN.log" >&2
        fi
    fi
}

# recording_matches REFERENCE SIGNAL SECONDS: plays SIGNAL through the running app
# (jack_loop, SECONDS of tail) and compares the recording with REFERENCE, the renderer's
# output. The dummy JACK server runs in real time: on a loaded machine a late cycle can
# shift a recording part-way through, so a differing one is made again; a real
# difference shows in every attempt. Needs LOOP and WAVTOOL.
recording_matches() {
    local reference=$1 signal=$2 seconds=$3 attempt
    for attempt in 1 2 3; do
        "$LOOP" Duzuvez_AvuzezavUva "$signal" "$WORK/recording.wav" "$seconds" || continue
        "$WAVTOOL" compare "$reference" "$WORK/recording.wav" 1e-3 >> "$WORK/compare.log" && return 0
        log "attempt $attempt: the recording differed from the renderer; recording again"
    done
    log "the last comparison:"; tail -n 3 "$WORK/compare.log" >&2 || true
    return 1
}

# app_ports: the app's JACK ports.
app_ports() { jack_lsp 2> /dev/null | grep '^Duzuvez_AvuzezavUva:'; }

# make_state_file PATH XML: writes a state blob (magic "VC2!", little-endian length, the
# XML text, a zero byte) holding XML.
make_state_file() {
    local path=$1 xml=$2
    local n=${#xml}
    {
        printf 'VC2!'
        printf "\\x$(printf %02x $((n & 255)))\\x$(printf %02x $(((n >> 8) & 255)))"
        printf "\\x$(printf %02x $(((n >> 16) & 255)))\\x$(printf %02x $(((n >> 24) & 255)))"
        printf '%s' "$xml"
        printf '\0'
    } > "$path"
}

# settings_value FILE KEY: prints the "val" attribute of KEY in a JUCE properties file.
settings_value() {
    sed -n "s/.*<VALUE name=\"$2\" val=\"\\([^\"]*\\)\".*/\\1/p" "$1"
}

# set_settings_value FILE KEY VALUE: replaces the plain value of an existing KEY.
set_settings_value() {
    sed -i "s/\\(<VALUE name=\"$2\" val=\"\\)[^\"]*\"/\\1$3\"/" "$1"
}

# state_xml_of_settings FILE: the XML text of the "filterState" blob held in a settings
# file. The value is JUCE's base-64 form: the byte count, a full stop, then one character
# per 6 bits, least significant bits first.
state_xml_of_settings() {
    settings_value "$1" filterState | awk '
        BEGIN { alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+" }
        {
            dot = index($0, ".")
            size = substr($0, 1, dot - 1) + 0
            chars = substr($0, dot + 1)
            acc = 0; nbits = 0; count = 0; text = ""
            for (i = 1; i <= length(chars) && count < size; i++) {
                v = index(alphabet, substr(chars, i, 1)) - 1
                if (v < 0) exit 1
                acc += v * (2 ^ nbits); nbits += 6
                while (nbits >= 8 && count < size) {
                    byte = acc % 256; acc = int(acc / 256); nbits -= 8
                    # header of 8 bytes, then the XML text, then a zero byte
                    if (count >= 8 && count < size - 1) text = text sprintf("%c", byte)
                    count++
                }
            }
            print text
        }'
}
