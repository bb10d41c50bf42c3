#!/bin/sh
# Lists the VST3 bundle with Debian's Ardour scanner, as Ardour itself would find
# it in ~/.vst3, and checks the vendor, name, category and class identifier it
# reads. The scan runs in a temporary HOME, away from the user's own.
#
# Usage: scan_with_ardour.sh <Tavlo.vst3>   (or TAVLO_VST3_BUNDLE)
# Without Ardour it prints SKIP and succeeds, unless TAVLO_REQUIRE_ARDOUR=1.
set -eu

scanner=/usr/lib/ardour7/ardour-vst3-scanner
bundle=${1:-${TAVLO_VST3_BUNDLE:-}}

# The component class: words ABCDEF01 9182FAEB 'Ostv' 'Tvl1'.
expected_uid=ABCDEF019182FAEB4F73747654766C31

if [ -z "$bundle" ]; then
    echo "usage: $0 <Tavlo.vst3 bundle> (or set TAVLO_VST3_BUNDLE)" >&2
    exit 2
fi

if [ ! -x "$scanner" ]; then
    if [ "${TAVLO_REQUIRE_ARDOUR:-0}" = 1 ]; then
        echo "FAIL: $scanner not found (apt-get install --no-install-recommends ardour)" >&2
        exit 1
    fi
    echo "SKIP: $scanner not found"
    exit 0
fi

if [ ! -d "$bundle" ]; then
    echo "FAIL: no bundle at $bundle" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

mkdir -p "$work/home/.vst3"
ln -s "$(realpath "$bundle")" "$work/home/.vst3/Tavlo.vst3"

status=0
output=$(env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME \
             HOME="$work/home" LD_LIBRARY_PATH=/usr/lib/ardour7 \
             "$scanner" -v -f "$work/home/.vst3/Tavlo.vst3" 2>&1) || status=$?

printf '%s\n' "$output"

failures=0
expect()
{
    if printf '%s\n' "$output" | grep -F -q -e "$1"; then
        echo "ok: $2"
    else
        echo "FAIL: $2 (no '$1' in the scanner's output)" >&2
        failures=$((failures + 1))
    fi
}

# The scanner exits 0 even when the bundle fails to load: its output tells.
expect "Found Plugin:" "the scanner found the plug-in"
expect "vendor=\"Ostrevan\"" "vendor"
expect "name=\"Tavlo\"" "name"
# Ardour's category is the sub-categories text; "Instrument" in it makes the plug-in an instrument.
expect "category=\"Instrument|Synth\"" "category"
expect " version=\"1.0.0\"" "version"
expect "n_midi_inputs=\"1\"" "MIDI input"
expect "uid=\"$expected_uid\"" "class identifier"

if [ "$status" -ne 0 ]; then
    echo "FAIL: the scanner exited with $status" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
