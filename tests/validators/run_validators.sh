#!/bin/sh
# Runs the two standard plug-in validators on a built VST3 bundle: pluginval at strictness
# 10 on a virtual display with a window manager, then Steinberg's validator with its
# extended tests. Exits 77 (skipped) when the prebuilt tools are not there.
# Usage: run_validators.sh <bundle> <default tools folder>
# TAVLO_VALIDATOR_TOOLS names another tools folder.
set -u
bundle=$(cd "$1" && pwd) || exit 1
tools=${TAVLO_VALIDATOR_TOOLS:-$2}
here=$(cd "$(dirname "$0")" && pwd)
desk=$here/../../editor/webhost/tests/run-on-desk.sh

for tool in pluginval vst3-validator; do
    if [ ! -x "$tools/$tool" ]; then
        echo "SKIP: no $tool in $tools (set TAVLO_VALIDATOR_TOOLS to the folder that holds pluginval and vst3-validator)"
        exit 77
    fi
done
if ! command -v xvfb-run > /dev/null 2>&1; then
    echo "SKIP: pluginval's editor tests need xvfb-run"
    exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# pluginval at strictness 10, in its own order and then in random orders with random
# parameter values from fixed seeds, so that a failure replays with the same seed.
run_pluginval() {
    echo "== pluginval --strictness-level 10 $*"
    HOME=$scratch xvfb-run -a -s "-screen 0 1280x800x24" "$desk" \
        "$tools/pluginval" --strictness-level 10 "$@" --validate "$bundle" > "$scratch/pluginval.log" 2>&1
    status=$?
    cat "$scratch/pluginval.log"
    if [ $status -ne 0 ] || grep -q "FAILED" "$scratch/pluginval.log" || ! grep -q "^SUCCESS" "$scratch/pluginval.log"; then
        echo "pluginval $* failed (exit $status)"
        failed=1
    fi
}

run_pluginval
# 0xc7c66, 0x4 and 0x5 draw switch values that once did not come back from a restore.
for seed in 0xc7c66 0x4 0x5 0x1; do
    run_pluginval --randomise --random-seed "$seed"
done

echo "== vst3-validator -e"
HOME=$scratch "$tools/vst3-validator" -e "$bundle" > "$scratch/vst3-validator.log" 2>&1
status=$?
cat "$scratch/vst3-validator.log"
if [ $status -ne 0 ] || ! grep -Eq "[0-9]+ tests passed, 0 tests failed" "$scratch/vst3-validator.log"; then
    echo "vst3-validator failed (exit $status)"
    failed=1
fi

exit $failed
