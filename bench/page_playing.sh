#!/bin/sh
# The editor's processes while notes ring: like bench/page_at_rest.sh, whose measurement
# it uses, but the program is a small host (bench/playing/PagePlayingHost.cpp) that drives
# the real processor in real time at 48 kHz / 512 and strikes a chord every 4 s, since the
# standalone program has no sound device on a virtual display.
#
# Usage: bench/page_playing.sh [seconds] [note ...]
#   seconds  measured time after the settling time, default 60
#   note     MIDI notes of the chord, default 60 64 67; "none" measures the same host silent
#
# TAVLO_PLAYING_HOST names another build of the host program.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
host=${TAVLO_PLAYING_HOST:-$here/build/bench/playing/tavlo_page_playing_host}
[ -x "$host" ] || { echo "no host program at $host (build the target tavlo_page_playing_host)" >&2; exit 1; }
seconds=${1:-60}
[ $# -gt 0 ] && shift
exec "$here/bench/page_at_rest.sh" "$host" "$seconds" "$@"
