#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing $BUILD_PACKAGES fonts-noto-cjk
cmake -S . -B build -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target xiujian -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display here: starting the window on a virtual screen (xvfb)."
    install_missing xvfb xauth
    exec xvfb-run -a ./build/window/xiujian "$@"
fi
exec ./build/window/xiujian "$@"
