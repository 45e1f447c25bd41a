#!/usr/bin/env bash
# Installs what is missing, checks that every source compiles for Windows, builds,
# runs every test, then builds the Debian package and checks what it holds.
# With --sanitize it builds and runs the tests in a separate build with
# AddressSanitizer and UndefinedBehaviorSanitizer; any sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing $BUILD_PACKAGES $TEST_PACKAGES

build=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
    build=build-asan
    options=(-DXIUJIAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    # Qt and the font libraries keep allocations until exit; leaks are not what this run looks for.
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
else
    bash scripts/windows_check.sh
fi
cmake -S . -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
if [ "$build" = build ]; then
    bash scripts/corpus.sh "$build/corpus" # real media for tests/corpus, fetched once into a cache
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
else
    # The corpus checks what pieces hold, which the plain run has done; under the sanitizers it
    # would take longer than the whole suite, so this run is about memory and undefined behaviour.
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -E '^test_corpus$'
fi
if [ "$build" = build ]; then
    rm -rf "$build/packages"
    (cd "$build" && cpack -G DEB -B packages >/dev/null)
    bash scripts/deb_check.sh "$build"/packages/xiujian_*.deb
fi
