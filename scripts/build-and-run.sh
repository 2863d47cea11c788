#!/usr/bin/env bash
# Builds Tidewarp.so in Release, installs it into ~/.vst/ and renders a short demo
# through it with the command-line host: a generated signal at 120 BPM, transport playing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTIDEWARP_TESTS=OFF
cmake --build "$build" --target Tidewarp_VST tidewarp-host -j "$jobs"

mkdir -p "$HOME/.vst"
install -m 755 "$build/Tidewarp_artefacts/Release/VST/Tidewarp.so" "$HOME/.vst/Tidewarp.so"
echo "Installed $HOME/.vst/Tidewarp.so"

host="$build/tools/tidewarp-host"
demo="$root/build/tidewarp-demo.wav"

"$host" info "$HOME/.vst/Tidewarp.so"
"$host" render "$HOME/.vst/Tidewarp.so" --signal sine:220 --seconds 4 --bpm 120 --out "$demo"
