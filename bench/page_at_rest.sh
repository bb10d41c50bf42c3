#!/bin/sh
# The editor's processes at rest: the standalone program showing its page with no sound,
# on a virtual display with a window manager. Prints each process's share of a core over
# the measured time and its memory (resident, and proportional from smaps_rollup).
#
# Usage: bench/page_at_rest.sh [standalone] [seconds] [argument ...]
#   standalone  default build/plugin/Tavlo_artefacts/Release/Standalone/Tavlo
#   seconds     measured time after a 20 s settling time (TAVLO_REST_SETTLE), default 60
#   argument    handed to the program (bench/page_playing.sh runs another program here)
#
# Needs xvfb-run and a window manager (openbox or matchbox-window-manager). The program
# runs with a temporary HOME, so no settings of the user's are read or written.
set -eu

if [ -z "${TAVLO_REST_INNER:-}" ]; then
    here=$(cd "$(dirname "$0")/.." && pwd)
    program=$(realpath "${1:-$here/build/plugin/Tavlo_artefacts/Release/Standalone/Tavlo}")
    [ -x "$program" ] || { echo "no standalone program at $program" >&2; exit 1; }
    seconds=${2:-60}
    shift $(($# < 2 ? $# : 2))
    TAVLO_REST_INNER=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$program" "$seconds" "$@"
fi

program=$1
seconds=$2
shift 2
settle=${TAVLO_REST_SETTLE:-20}

wm=""
for candidate in openbox matchbox-window-manager; do
    if command -v "$candidate" > /dev/null 2>&1; then wm=$candidate; break; fi
done
[ -n "$wm" ] || { echo "no window manager (openbox or matchbox-window-manager)" >&2; exit 1; }

home=$(mktemp -d)
"$wm" > /dev/null 2>&1 &
wmpid=$!
sleep 1
HOME=$home "$program" "$@" > /dev/null 2>&1 &
app=$!
trap 'kill $app $wmpid 2> /dev/null; wait 2> /dev/null; rm -rf "$home"' EXIT
sleep "$settle"

# The program and every process below it (its page host and WebKit's processes).
family() {
    echo "$1"
    for child in $(ps -o pid= --ppid "$1"); do family "$child"; done
}
cputicks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

pids=$(family $app)
hz=$(getconf CLK_TCK)
start=$(date +%s.%N)
ticks0=""
for p in $pids; do ticks0="$ticks0 $(cputicks "$p")"; done
sleep "$seconds"
end=$(date +%s.%N)

printf "%-18s %7s %10s %10s\n" process "core %" "RSS MB" "PSS MB"
set -- $ticks0
for p in $pids; do
    t0=$1
    shift
    [ -r "/proc/$p/stat" ] || continue
    awk -v name="$(cat "/proc/$p/comm")" -v t0="$t0" -v t1="$(cputicks "$p")" -v hz="$hz" \
        -v wall="$(echo "$end - $start" | bc -l)" \
        -v rss="$(awk '/^VmRSS:/ { print $2 }' "/proc/$p/status")" \
        -v pss="$(awk '/^Pss:/ { print $2 }' "/proc/$p/smaps_rollup")" \
        'BEGIN { printf "%-18s %7.1f %10.1f %10.1f\n", name, 100 * (t1 - t0) / hz / wall, rss / 1024, pss / 1024 }'
done
echo "measured ${seconds} s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
