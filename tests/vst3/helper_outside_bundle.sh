#!/bin/sh
# The VST3 module runs a page host only from its own bundle. With the bundle's own page host
# missing and a program of that name beside the host program, the host opens and closes
# the editors and that program never runs.
# Usage: helper_outside_bundle.sh <host test program> <Tavlo.vst3> <work folder>
# The work folder is in the build tree: a temporary folder may be mounted without execution.
set -eu
host=$1
bundle=$2
work=$3
rm -rf "$work"
mkdir -p "$work/host"
trap 'rm -rf "$work"' EXIT
cp "$host" "$work/host/"
cp -r "$bundle" "$work/Tavlo.vst3"
rm -f "$work/Tavlo.vst3/Contents/x86_64-linux/TavloPageHost"
printf '#!/bin/sh\ntouch "%s/ran"\n' "$work" > "$work/host/TavloPageHost"
chmod 755 "$work/host/TavloPageHost"
status=0
"$work/host/$(basename "$host")" --gtest_brief=1 "$work/Tavlo.vst3" || status=$?
if [ -e "$work/ran" ]; then
    echo "FAIL: the module ran the TavloPageHost beside the host program"
    exit 1
fi
echo "ok: nothing outside the bundle ran"
exit $status
