# Sourced by the standalone program's benchmarks, inside a virtual display: a fresh per-user
# folder ($scratch, removed at exit); `start_jack`, JACK's dummy driver as the sound card
# (JACK_PERIOD samples a period, 256 unless set); and `start_standalone EXE`, which starts JACK
# and the program ($pid, its output in $scratch/out.log) and waits until its window is full
# screen ($GLOAM_SCREEN, 1280x1024 by default) and a few seconds more for it to settle
# ($GLOAM_SETTLE, 3 by default);
# `load_every_core`, a spinning loop on each core until exit. A script that starts more defines
# `more_cleanup`, run first at exit.
scratch=$(mktemp -d)
jack_pid= pid=
spinners=()
cleanup() {
    if declare -F more_cleanup >/dev/null; then more_cleanup; fi
    for s in "${spinners[@]}"; do kill "$s" 2>/dev/null; done
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$scratch" HOME="$scratch" JACK_NO_AUDIO_RESERVATION=1

start_jack() {
    jackd -n "gloam$$" -d dummy -r 48000 -p "${JACK_PERIOD:-256}" >"$scratch/jack.log" 2>&1 &
    jack_pid=$!
    export JACK_DEFAULT_SERVER="gloam$$"
    sleep 1
}

start_standalone() {
    start_jack

    "$1" >"$scratch/out.log" 2>&1 &
    pid=$!

    for _ in $(seq 1 100); do
        xwininfo -root -tree 2>/dev/null | grep -q "\"GLOAMWOOD\".*${GLOAM_SCREEN:-1280x1024}" && break
        sleep 0.1
    done
    sleep "${GLOAM_SETTLE:-3}"
}

load_every_core() {
    for _ in $(seq 1 "$(nproc)"); do
        sh -c 'while :; do :; done' &
        spinners+=($!)
    done
    sleep 1
}
