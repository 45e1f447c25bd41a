#!/usr/bin/env bash
# Compiles every source of engine/, window/ and cli/ for Windows (MinGW-w64, syntax
# only) against this system's Qt headers, the platform layer with platform_win.cpp,
# and checks that nothing outside engine/platform/ reaches for Windows itself.
# No Windows Qt is needed: Qt's headers are the same on every system.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
install_missing g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools

status=0

# Windows-only headers and macros belong to engine/platform/ alone (tests and benchmarks
# are not built for Windows).
windows_only='#[[:space:]]*include[[:space:]]*[<"](windows|qt_windows|winbase|winnt|winuser|winternl|shellapi|shlobj|shlwapi|tlhelp32|psapi|processthreadsapi|jobapi2?|direct|io|process)\.h[>"]|\bQ_OS_WIN|\b_WIN(32|64)\b|\bWIN32_LEAN_AND_MEAN\b|\bQ_CC_MSVC\b'
folders=()
for folder in engine window cli; do
    if [ -d "$folder" ]; then folders+=("$folder"); fi
done
if found=$(grep -rnE "$windows_only" --include='*.cpp' --include='*.h' "${folders[@]}" \
        | grep -v '^engine/platform/'); then
    echo "Windows-only code outside engine/platform/:"
    echo "$found"
    status=1
fi

headers=$(qtpaths6 --query QT_INSTALL_HEADERS)
moc="$(qtpaths6 --query QT_HOST_LIBEXECS)/moc"
compiler=x86_64-w64-mingw32-g++-posix
# Qt's headers are system headers here: their warnings under MinGW are not ours to fix.
common=(-std=c++20 -fsyntax-only -Wall -Wextra -Werror -DUNICODE -D_UNICODE
        -isystem "$headers" -isystem "$headers/QtCore" -Iengine)
core=("${common[@]}" -DQT_CORE_LIB)
widgets=("${core[@]}" -DQT_GUI_LIB -DQT_WIDGETS_LIB
         -isystem "$headers/QtGui" -isystem "$headers/QtWidgets" -Iwindow)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One line per source: the flags it needs and its path. Every .cpp is picked up by
# its folder, so new files are checked without editing this script.
{
    find engine -name '*.cpp' ! -path engine/platform/platform_posix.cpp | sort | sed 's/^/core /'
    if [ -d cli ]; then find cli -name '*.cpp' | sort | sed 's/^/cli /'; fi
    find window -name '*.cpp' | sort | sed 's/^/widgets /'
    # moc's output for every header that declares a QObject.
    { grep -rlE '\bQ_OBJECT\b' --include='*.h' "${folders[@]}" || true; } | sort \
        | while read -r header; do
            out="$scratch/moc_$(echo "$header" | tr '/' '_').cpp"
            "$moc" -D_WIN32 -DUNICODE "$header" -o "$out"
            case "$header" in window/*) echo "widgets $out" ;; cli/*) echo "cli $out" ;; *) echo "core $out" ;; esac
        done
} > "$scratch/sources"

check() { # kind file index
    local flags
    case "$1" in
        core) flags=("${core[@]}") ;;
        cli) flags=("${core[@]}" -Icli) ;;
        widgets) flags=("${widgets[@]}") ;;
    esac
    if ! "$compiler" "${flags[@]}" "$2" > "$scratch/out.$3" 2>&1; then
        { echo "Does not compile for Windows: $2"; cat "$scratch/out.$3"; } > "$scratch/failed.$3"
    fi
}

index=0
while read -r kind file; do
    index=$((index + 1))
    check "$kind" "$file" "$index" &
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
done < "$scratch/sources"
wait
if compgen -G "$scratch/failed.*" > /dev/null; then
    cat "$scratch"/failed.*
    status=1
fi
echo "Windows compile check: $index sources, $(compgen -G "$scratch/failed.*" | wc -l) failed"
exit $status
