# Sound through an LV2 in a real host. lv2file and lv2apply offer a plug-in no features
# at all, while the JUCE wrapper needs urid:map, options and buf-size:boundedBlockLength,
# so neither can instantiate it. jalv can: it runs the plug-in as a client of a JACK server
# of our own (dummy driver), and the system tests' jack_loop plays the test signal into it
# and records what comes out.
#
# Needs: work (a private temp folder), uri (the plug-in's URI, found through LV2_PATH),
# loop (jack_loop), render (korvanes-render), here (tests/system), fail MESSAGE, and
# wait_until and stop_pid of lib/app_helpers.sh. The caller's EXIT trap runs stop_host.

client="korvanes-lv2-$$"
jackd_pid=
jalv_pid=

stop_host() {
    if [ -n "$jalv_pid" ]; then
        stop_pid "$jalv_pid" INT # jalv leaves on SIGINT
        exec 3>&-
        jalv_pid=
    fi
    if [ -n "$jackd_pid" ]; then
        stop_pid "$jackd_pid"
        jackd_pid=
    fi
}

start_host() { # rate period
    export JACK_DEFAULT_SERVER="korvanes-lv2-test-$$-$1"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r "$1" -p "$2" > "$work/jackd-$1.log" 2>&1 &
    jackd_pid=$!
    wait_until 15 jack_lsp || fail "the JACK server did not start: $(tail -5 "$work/jackd-$1.log")"

    # jalv takes commands on standard input; a FIFO held open keeps it running.
    rm -f "$work/jalv-in"
    mkfifo "$work/jalv-in"
    jalv -n "$client" -x "$uri" < "$work/jalv-in" > "$work/jalv-$1.log" 2>&1 &
    jalv_pid=$!
    exec 3> "$work/jalv-in"
    wait_until 20 bash -c "jack_lsp | grep -qxF '$client:audio_out_2'" \
        || fail "jalv did not bring up the plug-in's ports: $(tail -20 "$work/jalv-$1.log")"
}

# lv2_matches_render RATE PERIOD LIBRARY [RENDER_OPTION]...: jalv plays a test signal at
# RATE Hz in periods of PERIOD frames with default settings; the plug-in must say that it
# reads its responses from LIBRARY (the folder holding IRs_Korvanes), and its output must
# match korvanes-render's, given the options, on the same input with the same block size.
lv2_matches_render() {
    local rate=$1 period=$2 library=$3
    shift 3
    python3 "$here/lv2_host_wav.py" make "$work/in.wav" "$rate" 0.75
    timeout 120 "$render" --in "$work/in.wav" --out "$work/render.wav" --block "$period" "$@" \
        > "$work/render.log" 2>&1 || fail "korvanes-render failed: $(tail -20 "$work/render.log")"

    # The dummy JACK server runs in real time: on a loaded machine a late cycle can shift
    # the recording against the signal part-way through. Such a run is tried again; a real
    # difference shows in every attempt.
    local attempt
    for attempt in 1 2 3; do
        start_host "$rate" "$period"
        timeout 60 "$loop" "$client" "$work/in.wav" "$work/lv2.wav" 0.1 > "$work/loop.log" 2>&1 \
            || fail "jack_loop failed at $rate Hz: $(tail -20 "$work/loop.log")"
        stop_host
        grep -qF "Location of IRs: $library/IRs_Korvanes/" "$work/jalv-$rate.log" \
            || fail "the plug-in did not read its library from $library: $(grep -m1 "Location of IRs" "$work/jalv-$rate.log")"

        # JACK hands the output back in the same cycle or one period later (the loop
        # through jack_loop makes a cycle in the graph).
        if python3 "$here/lv2_host_wav.py" compare "$work/render.wav" "$work/lv2.wav" 1e-5 0 "$period"; then
            return 0
        fi
        echo "attempt $attempt at $rate Hz differed; trying again" >&2
    done
    fail "the LV2's output at $rate Hz differs from korvanes-render's"
}
