# Sourced by the standalone program's screen tests, after `set -u` and with $exe and $mode set:
# runs the calling script again inside a virtual display of its own (tests/support/on_screen.sh),
# then gives it a fresh per-user folder ($scratch, removed at exit), OpenGL forced when $mode is
# "opengl", and `start_program`, which starts the program ($pid, its output in
# $scratch/out.log) with whatever the script exported.
if [ -z "${GLOAM_PROGRAM_ON_SCREEN:-}" ]; then
    export GLOAM_PROGRAM_ON_SCREEN=1
    exec "$(dirname "$0")/../support/on_screen.sh" "$0" "$@"
fi

scratch=$(mktemp -d)
pid=
cleanup() {
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$scratch" HOME="$scratch"
if [ "$mode" = opengl ]; then export QX_GLOAMWOOD_FORCE_GL=1; fi

start_program() {
    "$exe" >"$scratch/out.log" 2>&1 &
    pid=$!
}
