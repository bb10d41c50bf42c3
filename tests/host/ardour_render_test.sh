#!/bin/sh
# Plays a note through the built Tavlo.vst3 in Ardour, headless: Debian's Ardour 7
# scanner lists the bundle, then its session tool (dummy back end, no display, no
# audio device) runs render_session.lua in four steps, each its own process:
#   create    a 48 kHz session, a MIDI track with Tavlo and a note generator; save
#   default   load it, render the note with "Tuning A" at its default
#   changed   load it, set "Tuning A", save, render
#   restored  load it, check "Tuning A" came back, render
# check_render.py then judges the WAV files.
#
# Usage: ardour_render_test.sh <Tavlo.vst3>
# The WAV files go to $TAVLO_ARTEFACTS/ardour_host when TAVLO_ARTEFACTS is set.
# Without Ardour it prints SKIP and exits 77, or fails when TAVLO_REQUIRE_ARDOUR=1.
# TAVLO_KEEP_WORK=1 keeps the temporary HOME and session for a look afterwards.
# TAVLO_ARDOUR_IDLE=<seconds> lets the engine idle that long before each render.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
bundle=${1:-}
scanner=/usr/lib/ardour7/ardour-vst3-scanner
session_tool=ardour7-lua
python=${TAVLO_PYTHON:-python3}
seconds_allowed=180

# The note and the tunings, shared by the session script and the checker.
note=69        # A4: "Tuning A" itself
note_on=0.5
note_off=1.5
length=2.0
tuning_default=440
tuning_changed=452  # inside the 415..466 range, so a clamped value cannot pass

if [ -z "$bundle" ]; then
    echo "usage: $0 <Tavlo.vst3 bundle>" >&2
    exit 2
fi

if [ ! -x "$scanner" ] || ! command -v "$session_tool" >/dev/null 2>&1; then
    if [ "${TAVLO_REQUIRE_ARDOUR:-0}" = 1 ]; then
        echo "FAIL: Ardour 7 not found (apt-get install --no-install-recommends ardour)" >&2
        exit 1
    fi
    echo "SKIP: Ardour 7 not found"
    exit 77
fi

if [ ! -f "$bundle/Contents/x86_64-linux/Tavlo.so" ]; then
    echo "FAIL: no bundle at $bundle" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavlo-ardour.XXXXXX")
cleanup()
{
    if [ "${TAVLO_KEEP_WORK:-0}" = 1 ]; then
        echo "kept $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

home=$work/home
renders=${TAVLO_ARTEFACTS:+$TAVLO_ARTEFACTS/ardour_host}
renders=${renders:-$work/renders}
mkdir -p "$home/.vst3" "$home/.config/ardour7/scripts" "$home/.config/ardour7/export" "$renders"

# Ardour finds bundles in ~/.vst3. A copy rather than a link: a rebuild during the
# test cannot change the module under the scan. Its times are set in the past
# because Ardour drops a scan cache older than the module, and the cache's time
# has whole seconds only: a module from the same second would count as newer and
# vanish from the plug-in list.
cp -R -L "$bundle" "$home/.vst3/Tavlo.vst3"
find "$home/.vst3/Tavlo.vst3" -exec touch -d "2000-01-01 00:00:00" {} +

# The note generator goes into the user's scripts folder, the export preset into
# the user's export folder, both under the temporary HOME.
cp "$here/tavlo_test_note.lua" "$home/.config/ardour7/scripts/"
cp "$here/export/Tavlo test WAV.format" "$here/export/Tavlo test WAV.preset" "$home/.config/ardour7/export/"

ardour()
{
    env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u DISPLAY -u WAYLAND_DISPLAY \
        HOME="$home" timeout "$seconds_allowed" "$@"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

# Ardour lists every export format it cannot encode; those lines say nothing here.
quiet() { grep -v -e "encoder is not available" "$1" || true; }

echo "== scan"
started=$(now)
status=0
ardour env LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -v -f "$home/.vst3/Tavlo.vst3" \
    >"$work/scan.log" 2>&1 || status=$?
# The scanner exits 0 even when the bundle fails to load: its output tells.
if [ "$status" -ne 0 ] || ! grep -q "Found Plugin:" "$work/scan.log"; then
    cat "$work/scan.log"
    echo "FAIL: the scanner did not find the plug-in (status $status)" >&2
    exit 1
fi
grep -o "<VST3Info [^>]*>" "$work/scan.log" || true
echo "scan: $(elapsed "$started")"

session=$work/session
session_name=tavlo_host
retries=0
retried_steps=""

# Runs one step of render_session.lua. A step passes when the tool exits 0 after
# printing "done". Ardour 7.3's export corrupts its heap now and then, also in a
# session without Tavlo, and dies of it: a step that dies of a signal runs again
# from the session as it was before the step, up to TAVLO_ARDOUR_ATTEMPTS times
# (2 unless set; 1 shows every crash). Each retry is reported.
run_step()
{
    title=$1
    shift
    echo "== $title"
    rm -rf "$work/before"
    if [ -d "$session" ]; then
        cp -a "$session" "$work/before"
    fi
    attempt=1
    while :; do
        started=$(now)
        status=0
        ardour "$session_tool" "$here/render_session.lua" "$@" >"$work/$title.log" 2>&1 || status=$?
        quiet "$work/$title.log"
        echo "$title: $(elapsed "$started"), status $status"
        if [ "$status" -eq 0 ] && grep -qx "done" "$work/$title.log"; then
            return 0
        fi
        if [ "$status" -le 128 ] || [ "$attempt" -ge "${TAVLO_ARDOUR_ATTEMPTS:-2}" ]; then
            echo "FAIL: the $title step of $session_tool ended with status $status" >&2
            exit 1
        fi
        echo "WARNING: $session_tool died of signal $((status - 128)) in the $title step; running it again"
        retries=$((retries + 1))
        retried_steps="$retried_steps $title"
        attempt=$((attempt + 1))
        rm -rf "$session"
        if [ -d "$work/before" ]; then
            cp -a "$work/before" "$session"
        fi
    done
}

run_step create create "$session" "$session_name" "$note" "$note_on" "$note_off"
run_step default render "$session" "$session_name" "$renders" default "$length" "$tuning_default"
run_step changed render "$session" "$session_name" "$renders" changed "$length" "$tuning_default" "$tuning_changed"
run_step restored render "$session" "$session_name" "$renders" restored "$length" "$tuning_changed"

echo "== check"
started=$(now)
"$python" "$here/check_render.py" --note "$note" --on "$note_on" --off "$note_off" --length "$length" \
    "$renders/default.wav=$tuning_default" \
    "$renders/changed.wav=$tuning_changed" \
    "$renders/restored.wav=$tuning_changed" \
    --same "$renders/changed.wav" "$renders/restored.wav"
echo "check: $(elapsed "$started")"
echo "renders in $renders"
# Said last, where a passing run's log ends: a pass that needed a retry is not a clean one.
if [ "$retries" -gt 0 ]; then
    echo "RETRIED: passed after $retries retry(ies) of a step that Ardour crashed in:$retried_steps"
else
    echo "no retry needed"
fi
