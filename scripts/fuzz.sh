#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang 19, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for SECONDS seconds (default 20) from its
# seed corpus in fuzz/corpus/<target>/. Inputs that crash, hang or trap are kept in
# fuzz/regressions/ (state-*, shape-*, <target>-*), which the unit tests replay.
# Fails when any target found something.
#
#   scripts/fuzz.sh [SECONDS]        TIDEWARP_FUZZ_BUILD=dir to choose the build folder
#
# The folder may already hold a clang 19 build with these sanitizers and the fuzz targets
# (scripts/test.sh runs its sanitizer suite from one): its other settings, the tests
# included, are kept, and only what is missing is built.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-${TIDEWARP_FUZZ_SECONDS:-20}}"
build="${TIDEWARP_FUZZ_BUILD:-$root/build/fuzz}"
jobs="$(nproc)"

# A folder of its own builds the fuzz targets only.
own_settings=()
if [ ! -f "$build/CMakeCache.txt" ]; then own_settings+=(-DTIDEWARP_TESTS=OFF); fi

mkdir -p "$build"
echo "=== fuzz: configure and build ($build)"
CC=clang-19 CXX=clang++-19 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTIDEWARP_FUZZ=ON -DTIDEWARP_SANITIZE=address,undefined "${own_settings[@]}" \
    > "$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }

targets=()
for source in "$root"/fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build" --target "${targets[@]}" -j "$jobs"

prefix_of() {
    case "$1" in
        fuzz_state_chunk) echo "state" ;;
        fuzz_shape_text) echo "shape" ;;
        *) echo "${1#fuzz_}" ;;
    esac
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for target in "${targets[@]}"; do
    work="$build/corpus/$target"
    mkdir -p "$work" "$root/fuzz/regressions"
    seeds=()
    if [ -d "$root/fuzz/corpus/$target" ]; then seeds+=("$root/fuzz/corpus/$target"); fi

    # Every input that once crashed a target is replayed through it first.
    regressions=("$root"/fuzz/regressions/"$(prefix_of "$target")"-*)
    if [ -e "${regressions[0]}" ]; then
        echo "=== fuzz: $target replays ${#regressions[@]} kept inputs"
        if ! "$build/fuzz/$target" "${regressions[@]}" > "$build/$target.replay.log" 2>&1; then
            tail -n 60 "$build/$target.replay.log"
            failed+=("$target")
            continue
        fi
    fi

    echo "=== fuzz: $target for ${seconds}s"
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 \
            -print_final_stats=1 -artifact_prefix="$root/fuzz/regressions/$(prefix_of "$target")-" \
            "$work" "${seeds[@]}" > "$build/$target.log" 2>&1; then
        tail -n 60 "$build/$target.log"
        failed+=("$target")
    else
        grep -E "^stat::number_of_executed_units|^Done" "$build/$target.log" || true
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]}; the inputs are in fuzz/regressions/"
    exit 1
fi
echo "fuzz: no findings"
