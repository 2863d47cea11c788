#!/usr/bin/env bash
# Runs every test: the suite in a test build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and a short
# fuzz run. Fails when any of them fails.
#
# Four runs from three builds: the test build (GCC, with the benchmarks, which nothing
# runs here but which must keep building); one clang 19 build with AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's instrumentation, which runs the suite and
# holds the fuzz targets the fuzz run uses; and a ThreadSanitizer build (GCC) of the
# concurrency tests alone. The builds carry line tables only: file and line in every
# report and stack, without the full debug information, which adds about a third to the
# compiler's time on JUCE's sources.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
# The suite's tests spend most of their time waiting on the editor's X server and on the
# host tool's held presses and open menus (on 2 cores the cores stand idle about two thirds
# of the time): two tests a core.
suite_jobs=$(( jobs * 2 ))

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
    (cd "$build" && ctest_on_displays "$suite_jobs" --output-on-failure --timeout 600)
}

# Debug information: file and line in every report, no more.
line_tables=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

mkdir -p "$root/build"

run_suite test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWARP_BENCH=ON "${line_tables[@]}"

# A folder of its own: CMake cannot switch a folder an earlier GCC build left to clang.
# Clang 19, not Debian's default 14: up to LLVM 16 the runtime's __tls_get_addr interceptor
# takes any dynamic TLS block that starts 16 bytes into a page for one with the header glibc
# dropped in 2.25, reads the two words before it as the block's range, and the leak check's
# tracer dies on them at exit, after the test has passed. The plug-in each ABI test loads
# keeps its thread-locals in such blocks. From LLVM 17 the interceptor asks the allocator for
# the block's range instead; the newer runtime also catches uses of a stack frame after its
# function has returned.
asan_build="$root/build/asan-fuzz"
# A folder an earlier run configured with clang 14: given another compiler, CMake starts it
# afresh without the settings below, a build with no sanitizer at all. Its cache goes first.
if [ -f "$asan_build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang++-19$' "$asan_build/CMakeCache.txt"; then
    rm -rf "$asan_build/CMakeCache.txt" "$asan_build/CMakeFiles"
fi
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite asan-fuzz -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTIDEWARP_SANITIZE=address,undefined -DTIDEWARP_FUZZ=ON "${line_tables[@]}"

# --- ThreadSanitizer: the concurrency tests only --------------------------------------
# The tests named ...Concurrency...: the processor driven from audio, host and message
# threads at once (tests/engine/ConcurrencyTest.cpp), the editor and its views beside the
# audio thread; tests/tsan.supp names the few reports that are not ours. The test program
# is built from the files that hold them (TIDEWARP_CONCURRENCY_TESTS_ONLY). Each test runs
# three busy threads of its own: two cores a test, so that two tests never share one core
# and each stays well inside its time-out.
tsan_build="$root/build/tsan"
tsan_jobs=$(( jobs / 2 > 0 ? jobs / 2 : 1 ))
echo "=== tsan: configure and build"
cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWARP_SANITIZE=thread \
    -DTIDEWARP_CONCURRENCY_TESTS_ONLY=ON "${line_tables[@]}" \
    > "$tsan_build.configure.log" 2>&1 || { cat "$tsan_build.configure.log"; exit 1; }
cmake --build "$tsan_build" -j "$jobs" --target tidewarp_tests
echo "=== tsan: ctest -R Concurrency"
(cd "$tsan_build" && TSAN_OPTIONS="halt_on_error=1 suppressions=$root/tests/tsan.supp" \
    ctest_on_displays "$tsan_jobs" --output-on-failure -R Concurrency --no-tests=error --timeout 600)
# ---------------------------------------------------------------------------------------

# The fuzz targets were built with the sanitizer suite.
if [ -x "$root/scripts/fuzz.sh" ]; then
    echo "=== fuzz: short run"
    TIDEWARP_FUZZ_BUILD="$asan_build" "$root/scripts/fuzz.sh" "${TIDEWARP_FUZZ_SECONDS:-15}"
fi

echo "All test suites passed."
