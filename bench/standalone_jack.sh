# Sourced by the standalone benchmarks, inside their virtual display: a scratch per-user folder,
# JACK's dummy driver as the sound card (JACK_PERIOD samples a period, 256 unless set), and a
# cleanup on exit that ends the program whose id is in `pid`, the JACK server and the folder.
scratch=$(mktemp -d)
jack_pid= pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$scratch" HOME="$scratch" JACK_NO_AUDIO_RESERVATION=1

jackd -n "gloam$$" -d dummy -r 48000 -p "${JACK_PERIOD:-256}" >"$scratch/jack.log" 2>&1 &
jack_pid=$!
export JACK_DEFAULT_SERVER="gloam$$"
sleep 1
