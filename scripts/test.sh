#!/usr/bin/env bash
# Runs every test: the suite in a test build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and a short
# fuzz run. Fails when any of them fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"

# Runs ctest with a private X display for each test while it runs: one Xvfb server per
# parallel job, handed out by CTest as the resource "displays" (tests/scripts/on-test-display.sh
# points each test at its own). Tests on a shared display would see each other's windows,
# focus and pointer.
ctest_on_displays() {
    local count="$1"; shift
    local spec servers=() entries=()
    spec="$(mktemp)"
    for _ in $(seq 1 "$count"); do
        local numberFile
        numberFile="$(mktemp)"
        Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp -noreset 3> "$numberFile" > /dev/null 2>&1 &
        servers+=("$!")
        for _ in $(seq 1 3000); do
            [ -s "$numberFile" ] && break
            sleep 0.01
        done
        local number
        number="$(tr -d '[:space:]' < "$numberFile")"
        rm -f "$numberFile"
        [ -n "$number" ] || { echo "Xvfb did not start"; kill "${servers[@]}" 2> /dev/null || true; return 1; }
        entries+=("{\"id\": \"$number\", \"slots\": 1}")
    done
    local joined
    joined="$(IFS=,; echo "${entries[*]}")"
    echo "{\"version\": {\"major\": 1, \"minor\": 0}, \"local\": [{\"displays\": [$joined]}]}" > "$spec"

    local status=0
    ctest --resource-spec-file "$spec" -j "$count" "$@" || status=$?
    kill "${servers[@]}" 2> /dev/null || true
    wait "${servers[@]}" 2> /dev/null || true
    rm -f "$spec"
    return $status
}

run_suite() {
    local name="$1"; shift
    local build="$root/build/$name"
    echo "=== $name: configure and build"
    cmake -S "$root" -B "$build" -G Ninja "$@" > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; return 1; }
    cmake --build "$build" -j "$jobs"
    echo "=== $name: ctest"
    (cd "$build" && ctest_on_displays "$jobs" --output-on-failure --timeout 600)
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
    ctest_on_displays "$jobs" --output-on-failure -R Concurrency --timeout 600)
# ---------------------------------------------------------------------------------------

if [ -x "$root/scripts/fuzz.sh" ]; then
    echo "=== fuzz: short run"
    "$root/scripts/fuzz.sh" "${TIDEWARP_FUZZ_SECONDS:-15}"
fi

echo "All test suites passed."
