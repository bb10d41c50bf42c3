#!/usr/bin/env bash
# One check of the Windows build, run under wine in the wine prefix kept in <state>
# between runs (creating one takes about 10 s and 700 MB). Checks of console programs
# may share a prefix; the validator and the standalone program get one each. Exits 77
# (skipped) when the tools it needs are not installed.
#
#     wine_check.sh probe      <state> <vst3_probe_host.exe> <Tavlo.vst3 bundle>
#     wine_check.sh engine     <state> <engine_tests.exe> [GoogleTest options]
#     wine_check.sh agreement  <state> <render_script.exe> <Linux render_script> <script.json>
#     wine_check.sh validator  <state> <vst3-validator.exe> <Tavlo.vst3 bundle>
#                                  (TAVLO_VALIDATOR_TOOLS names another tools folder)
#     wine_check.sh standalone <state> <Tavlo.exe> <artefacts folder>
set -u
check=$1
state=$2
shift 2

need() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIP: $tool is not installed (tools/setup.sh installs it)"
            exit 77
        fi
    done
}
need wine wineserver wineboot
if [ "$check" = validator ] && [ -n "${TAVLO_VALIDATOR_TOOLS:-}" ]; then
    set -- "$TAVLO_VALIDATOR_TOOLS/vst3-validator.exe" "$2"
fi
if [ "$check" = validator ] && [ ! -f "$1" ]; then
    echo "SKIP: no $1 (the prebuilt validators beside the checkout)"
    exit 77
fi

for file in "$@"; do
    case $file in
        *.exe | *.vst3)
            if [ ! -e "$file" ]; then
                echo "FAIL: no $file (tools/build-windows.sh builds it)"
                exit 1
            fi
            ;;
    esac
done

mkdir -p "$state/home"
state=$(cd "$state" && pwd)
# No Mono or Gecko prompts, no debug channels; the prefix and its home are the check's.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$state/prefix HOME=$state/home
unset DISPLAY WAYLAND_DISPLAY

# The path of a Linux file as wine's Z: drive names it.
windows_path() {
    local path
    path=$(realpath "$1")
    printf 'Z:%s' "${path//\//\\}"
}

# Checks sharing the prefix wait here while the first one makes it.
exec 9>"$state/prefix.lock"
flock 9
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== a wine prefix in $WINEPREFIX"
    timeout 300 wineboot -i >"$state/wineboot.log" 2>&1 || {
        cat "$state/wineboot.log"
        rm -rf "$WINEPREFIX"
        echo "FAIL: wineboot"
        exit 1
    }
    timeout 60 wineserver -w
fi
flock -u 9

status=0
case $check in
    probe)
        timeout 120 wine "$1" "$(windows_path "$2")/Contents/x86_64-win/Tavlo.vst3" || status=1
        ;;

    engine)
        echo "kernel builds this processor offers: plain$(grep -qw avx2 /proc/cpuinfo && echo ', AVX2')$(grep -qw avx512f /proc/cpuinfo && echo ', AVX-512')"
        timeout 600 wine "$1" --gtest_brief=1 "${@:2}" || status=1
        ;;

    agreement)
        scratch=$(mktemp -d)
        "$2" "$3" "$scratch/linux.f32" || status=1
        timeout 300 wine "$1" "$(windows_path "$3")" "$(windows_path "$scratch")\\windows.f32" || status=1
        if [ $status -eq 0 ]; then
            if cmp "$scratch/linux.f32" "$scratch/windows.f32"; then
                echo "ok: the Windows render is bit for bit the Linux render ($(stat -c %s "$scratch/linux.f32") bytes)"
            else
                echo "FAIL: the Windows render differs from the Linux render"
                status=1
            fi
        fi
        rm -rf "$scratch"
        ;;

    validator)
        log=$state/vst3-validator.log
        timeout 600 wine "$1" -e "$(windows_path "$2")" >"$log" 2>&1
        validator_status=$?
        cat "$log"
        if [ $validator_status -ne 0 ] || ! grep -Eq "[0-9]+ tests passed, 0 tests failed" "$log"; then
            echo "FAIL: vst3-validator.exe (exit $validator_status)"
            status=1
        fi
        ;;

    standalone)
        need xvfb-run xdotool import
        # A wine server left from a run without a display would hand the program a
        # desktop without a display driver (and JUCE a null DXGI factory): none.
        timeout 60 wineserver -w
        mkdir -p "$2"
        shot=$(cd "$2" && pwd)/windows-standalone.png
        # Inside the virtual display: the window titled "Tavlo" within 60 s, a
        # screenshot, then a polite close (WM_CLOSE, as the window's close button
        # sends) that the program must answer by ending with status 0 within 30 s.
        xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
            program=$1 shot=$2
            wine "$program" >"$HOME/standalone.log" 2>&1 &
            pid=$!
            window=
            for _ in $(seq 120); do
                window=$(xdotool search --onlyvisible --name "^Tavlo\$" 2>/dev/null | tail -n 1)
                [ -n "$window" ] && break
                kill -0 $pid 2>/dev/null || break
                sleep 0.5
            done
            if [ -z "$window" ]; then
                echo "FAIL: no window titled \"Tavlo\" within 60 s"
                kill -KILL $pid 2>/dev/null; wait $pid; cat "$HOME/standalone.log"; exit 1
            fi
            # Let it draw; wine may have replaced the window meanwhile.
            sleep 2
            window=$(xdotool search --onlyvisible --name "^Tavlo\$" 2>/dev/null | tail -n 1)
            if [ -z "$window" ]; then
                echo "FAIL: the window titled \"Tavlo\" went away"
                kill -KILL $pid 2>/dev/null; wait $pid; cat "$HOME/standalone.log"; exit 1
            fi
            echo "ok: window \"$(xdotool getwindowname $window)\" $(xdotool getwindowgeometry $window | sed -n "s/ *Geometry: //p")"
            import -window root "$shot" && echo "screenshot: $shot"
            # Asked again after 10 and 20 s: a busy machine can lose the first request.
            for tick in $(seq 0 59); do
                if [ $((tick % 20)) -eq 0 ]; then
                    [ $tick -eq 0 ] || echo "asked to close again after $((tick / 2)) s"
                    wine taskkill /im Tavlo.exe >"$HOME/taskkill.log" 2>&1 || cat "$HOME/taskkill.log"
                fi
                kill -0 $pid 2>/dev/null || break
                sleep 0.5
            done
            if kill -0 $pid 2>/dev/null; then
                echo "FAIL: still running 30 s after being asked to close"
                import -window root "${shot%.png}-not-closed.png"
                cat "$HOME/standalone.log"
                kill -KILL $pid; wait $pid; exit 1
            fi
            wait $pid
            code=$?
            [ $code -eq 0 ] && echo "ok: ended with status 0 when asked to close" || echo "FAIL: ended with status $code"
            exit $code' bash "$1" "$shot" || status=1
        ;;

    *)
        echo "unknown check $check"
        exit 2
        ;;
esac

exit $status
