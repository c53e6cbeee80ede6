#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (gcc) in build-asan and runs the
# tests there with leak checks on: engine, crypto, settings, the fake server, the hostile-server table and
# the replay of the fuzz corpora. Any sanitizer report fails its test.
#
# The interop tests (label "interop") are left out: they exercise the same engine code as the loopback
# tests against real server processes, which are not instrumented; their worth is agreement with those
# peers, which the normal build already checks, and under the sanitizers they would only add minutes.
# The end-to-end tests of the window (label "e2e") are left out for the same reason: the widget tests
# run the same window code here, offscreen. Neither is built here: the build holds only what it runs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNVNC_SANITIZE=ON -DVORNVNC_BENCH=OFF \
    >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE "interop|e2e"
