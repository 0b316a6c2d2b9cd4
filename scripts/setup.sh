#!/usr/bin/env bash
# Installs what building and testing Gloamwood needs on Debian 12, if it is missing.
# "setup.sh fuzz" adds clang, whose libFuzzer the fuzz targets need (scripts/fuzz.sh; not CI).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth x11-utils xdotool imagemagick libxcb1-dev libxtst-dev libxdamage-dev
    liblo-tools
    jackd2 libjack-jackd2-dev
    libpixman-1-dev libcairo2-dev
    locales
)

if [ "${1:-}" = fuzz ]; then
    packages+=(clang)
fi

# Node.js and npm fetch third-party test data; a machine may already have them outside Debian.
if ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root=()
    if [ "$(id -u)" != 0 ]; then as_root=(sudo -E); fi
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
