#!/usr/bin/env bash
# Runs every test: the suite in a test build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and a short
# fuzz run. Fails when any of them fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"

run_suite() {
    local name="$1"; shift
    local build="$root/build/$name"
    echo "=== $name: configure and build"
    cmake -S "$root" -B "$build" -G Ninja "$@" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; return 1; }
    cmake --build "$build" -j "$jobs"
    echo "=== $name: ctest"
    (cd "$build" && xvfb-run -a -s "-screen 0 2560x1600x24" ctest --output-on-failure -j "$jobs" --timeout 600)
}

mkdir -p "$root/build"

run_suite test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWARP_BENCH=ON

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWARP_SANITIZE=address,undefined

# --- ThreadSanitizer: the concurrency tests only --------------------------------------
# The processor driven from audio, host and message threads at once (tests/engine/
# ConcurrencyTest.cpp); tests/tsan.supp names the few reports that are not ours.
tsan_build="$root/build/tsan"
echo "=== tsan: configure and build"
cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWARP_SANITIZE=thread \
    > "$tsan_build.configure.log" 2>&1 || { cat "$tsan_build.configure.log"; exit 1; }
cmake --build "$tsan_build" -j "$jobs" --target tidewarp_tests
echo "=== tsan: ctest -R Concurrency"
(cd "$tsan_build" && TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" \
    xvfb-run -a -s "-screen 0 2560x1600x24" ctest --output-on-failure -R Concurrency --timeout 600)
# ---------------------------------------------------------------------------------------

if [ -x "$root/scripts/fuzz.sh" ]; then
    echo "=== fuzz: short run"
    "$root/scripts/fuzz.sh" "${TIDEWARP_FUZZ_SECONDS:-15}"
fi

echo "All test suites passed."
