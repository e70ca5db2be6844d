#!/bin/bash
# Runs a program on an Xvfb display of its own, as xvfb-run does, taking the same options:
#   RunUnderXvfb.sh [-a] [-s "server arguments"] program [arguments...]
# The server picks a free display number itself (-displayfd), so runs started at the same
# moment, of this build or of another, never pick the same number; xvfb-run -a guesses one
# from the lock files and two runs can both take it, one program then meeting the other's
# server and its cookie.
set -u
serverArgs=""
while [ $# -gt 0 ]; do
    case "$1" in
    -a) shift ;;
    -s) serverArgs="$2"; shift 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { echo "RunUnderXvfb.sh: no program given" >&2; exit 2; }

dir=$(mktemp -d) || exit 1
xvfb=""
cleanup()
{
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# shellcheck disable=SC2086 # the server's arguments are words
Xvfb -displayfd 3 -nolisten tcp $serverArgs 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
# The number is written once the server takes connections; a loaded machine may take long.
display=""
for _ in $(seq 1 1200); do
    read -r display <"$dir/display" 2>/dev/null
    [ -n "$display" ] && break
    if ! kill -0 "$xvfb" 2>/dev/null; then
        echo "RunUnderXvfb.sh: Xvfb ended without a display:" >&2
        cat "$dir/log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$display" ]; then
    echo "RunUnderXvfb.sh: Xvfb gave no display within two minutes" >&2
    cat "$dir/log" >&2
    exit 1
fi

DISPLAY=":$display" XAUTHORITY=/dev/null "$@"
