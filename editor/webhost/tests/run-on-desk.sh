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
    # Wait until it has taken the screen (it names itself on the root window): a JUCE
    # window that comes first finds none of its properties and can die of BadAtom.
    tries=0
    while [ $tries -lt 100 ] && ! xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id"; do
        sleep 0.1
        tries=$((tries + 1))
    done
    sleep 0.2
fi
"$@"
status=$?
if [ -n "$wm" ]; then kill "$wmpid" 2> /dev/null; wait "$wmpid" 2> /dev/null; fi
exit $status
