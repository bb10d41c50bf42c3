#!/bin/sh
# Runs a command on the current X display with a small window manager, which JUCE windows
# need on a bare X server. Usage: run-on-desk.sh command [args...]
wm=""
for candidate in openbox matchbox-window-manager; do
    if command -v "$candidate" > /dev/null 2>&1; then wm="$candidate"; break; fi
done
if [ -n "$wm" ]; then
    "$wm" > /dev/null 2>&1 &
    wmpid=$!
    sleep 0.5
fi
"$@"
status=$?
if [ -n "$wm" ]; then kill "$wmpid" 2> /dev/null; wait "$wmpid" 2> /dev/null; fi
exit $status
