#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need, when missing.
set -euo pipefail

# The sanitizer build's compiler and runtimes: clang-19, libclang-rt-19-dev, and llvm-19 for
# the llvm-symbolizer-19 that runtime calls for the file and line in every report's stack.
packages=(
    build-essential cmake ninja-build pkg-config clang-19 libclang-rt-19-dev llvm-19
    juce-modules-source fst-dev
    libcurl4-openssl-dev libflac-dev libvorbis-dev libogg-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev libgl-dev
    libxtst-dev libpng-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core fonts-comfortaa fonts-league-spartan locales
    # The window managers some editor tests start on their own displays: openbox, and Xfce's
    # xfwm4 with its settings daemon (xfconf) on a session bus of its own (dbus-run-session).
    openbox xfwm4 xfconf dbus-daemon
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=""
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
