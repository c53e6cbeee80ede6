#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) in build-fuzz and
# runs each for a short while on a copy of its seed corpus, so that a run never adds to the corpus in the
# repository. Exits non-zero when a target crashes, fails one of its checks, leaks, times out or runs out
# of memory; the input that did it stays in build-fuzz/smoke/<target>/findings/.
#
#   scripts/fuzz-smoke.sh [seconds per target]      (default 60, or $FUZZ_SECONDS)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-60}}
build=build-fuzz
targets=(fuzz_handshake fuzz_vencrypt fuzz_updates fuzz_zrle fuzz_tight fuzz_extclip fuzz_settings)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNVNC_FUZZ=ON -DVORNVNC_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# The fuzz build recovers from undefined behaviour by default; a report must end the run instead.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
failed=()
for target in "${targets[@]}"; do
    work="$build/smoke/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    cp tests/fuzz/corpus/"$target"/* "$work/corpus/"
    echo "== $target for ${seconds}s"
    if "$build/tests/fuzz/$target" "$work/corpus" -dict="tests/fuzz/$target.dict" \
        -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$work/findings/" -print_final_stats=1 >"$work/log" 2>&1; then
        grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units' "$work/log" || true
    else
        echo "$target FAILED; the input is in $work/findings/, the log follows"
        tail -n 60 "$work/log"
        failed+=("$target")
    fi
done

if ((${#failed[@]})); then
    echo "fuzz smoke run failed: ${failed[*]}"
    exit 1
fi
