#!/usr/bin/env bash
# Checks the built deliverables from outside: the VST3 module's exports and a
# standalone program that starts and keeps running without an audio device.
set -u
bundle=$(realpath "$1")
standalone=$2
fail=0

so="$bundle/Contents/x86_64-linux/Tavlo.so"
if [ ! -f "$so" ]; then
    echo "FAIL: no $so"; exit 1
fi
exports=$(nm -D --defined-only "$so" | awk '{print $3}')
for sym in GetPluginFactory ModuleEntry ModuleExit; do
    if grep -qx "$sym" <<<"$exports"; then echo "ok: Tavlo.so exports $sym"
    else echo "FAIL: Tavlo.so does not export $sym"; fail=1; fi
done
# Anything else defined and visible could bind to, or be bound by, another module.
others=$(grep -vx -e GetPluginFactory -e ModuleEntry -e ModuleExit <<<"$exports" || true)
if [ -z "$others" ]; then echo "ok: Tavlo.so exports nothing else"
else
    echo "FAIL: Tavlo.so exports $(wc -l <<<"$others") more symbols, such as:"
    head -n 20 <<<"$others"
    fail=1
fi

home=$(mktemp -d)
# Inside the virtual display: start, wait six seconds, see it is alive, end it.
HOME=$home xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
    "$0" >"$HOME/out.log" 2>&1 & pid=$!
    sleep 6
    if kill -0 $pid 2>/dev/null; then kill -TERM $pid; wait $pid; exit 0; fi
    wait $pid; echo "status $?"; exit 1' "$standalone"
if [ $? -eq 0 ]; then echo "ok: standalone ran for 6 s and ended on request"
else echo "FAIL: standalone ended early"; cat "$home/out.log"; fail=1; fi
rm -rf "$home"
exit $fail
