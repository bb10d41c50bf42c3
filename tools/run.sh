#!/usr/bin/env bash
# Sets everything up, builds, and starts the standalone instrument. Without a
# display (a server, a container) it runs inside a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
TAVLO_WINDOWS_BUILD=0 tools/setup.sh
app=build/plugin/Tavlo_artefacts/Release/Standalone/Tavlo
if [ -n "${DISPLAY:-}" ]; then exec "$app"; fi
echo "No DISPLAY: running Tavlo inside a virtual display (xvfb-run); Ctrl-C ends it."
exec xvfb-run -a -s "-screen 0 1280x800x24" "$app"
