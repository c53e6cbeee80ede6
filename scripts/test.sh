#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build with all tests (unit, loopback, interop with
# real servers), then the engine tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

echo "== build and test (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== engine, crypto and settings tests under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/sanitize-test.sh

echo "== fuzz smoke run"
scripts/fuzz-smoke.sh
