#!/usr/bin/env bash
# The unit tests and the fuzz corpus replay again, in a clang build with
# AddressSanitizer and UndefinedBehaviorSanitizer (build-san/). tools/test.sh runs
# it after the main suite; only the targets it needs are built. Warnings are held to
# zero by the main (GCC) build; clang's set differs, so here they stay warnings.
set -euo pipefail
cd "$(dirname "$0")/.."

export CCACHE_SLOPPINESS=time_macros
cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DTAVLO_SANITIZE=ON -DTAVLO_BUILD_BENCH=OFF \
      -DTAVLO_WARNINGS_AS_ERRORS=OFF
cmake --build build-san --target engine_tests processor_tests TavloWebHostTests \
      fuzz_state_restore fuzz_page_messages fuzz_midi_blocks fuzz_resource_paths fuzz_frame_decoder \
      Tavlo_VST3 vst3_hostile_host_tests

# Leaks are not what this build looks for, and GTK and JUCE keep some to the end.
export ASAN_OPTIONS=detect_leaks=0
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/fuzz/ubsan.supp"

cd build-san
DISPLAY= tests/engine_tests --gtest_brief=1
DISPLAY= tests/processor_tests --gtest_brief=1
DISPLAY= editor/webhost/TavloWebHostTests --gtest_brief=1 --gtest_filter=-*WithDisplay.*
ctest --output-on-failure -L fuzz
# The module itself, instrumented, under the hostile host; the sanitizers are slow.
TAVLO_CASE_SECONDS=600 ctest --output-on-failure -R '^vst3_hostile_host$'
