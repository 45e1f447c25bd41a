#!/usr/bin/env bash
# Checks the Debian package: unpacked into a throwaway root, its programs, desktop
# entry, icon, the command line's manual page and shell completions, and dependencies,
# and that the unpacked programs start.
# With --install it installs the package for real (apt-get, root), starts the
# installed window offscreen to its first log line, asks the installed command line for
# its version, and removes the package again.
# Usage: scripts/deb_check.sh [--install] path/to/xiujian_*.deb
set -euo pipefail

install=no
if [ "${1:-}" = "--install" ]; then install=yes; shift; fi
if [ $# -lt 1 ] || [ ! -f "$1" ]; then
    echo "usage: $0 [--install] path/to/xiujian_*.deb" >&2
    exit 2
fi
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
export QT_QPA_PLATFORM=offscreen

fail() { echo "deb check: $*" >&2; exit 1; }

self_check() { # program
    local line
    line=$(timeout 120 "$1" --self-check) || fail "$1 --self-check failed: $line"
    case "$line" in 引擎自检：*) echo "$1: $line" ;; *) fail "$1 printed: $line" ;; esac
}

cli_check() { # program
    local line
    line=$(timeout 60 "$1" --version) || fail "$1 --version failed: $line"
    case "$line" in "xiujian-cli v"*) echo "$1: $line" ;; *) fail "$1 printed: $line" ;; esac
}

if [ "$install" = yes ]; then
    as_root=""
    [ "$(id -u)" -eq 0 ] || as_root="sudo"
    DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq "$deb"
    self_check /usr/bin/xiujian
    cli_check /usr/bin/xiujian-cli
    DEBIAN_FRONTEND=noninteractive $as_root apt-get purge -y -qq xiujian
    exit 0
fi

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root"

[ -x "$root/usr/bin/xiujian" ] || fail "no /usr/bin/xiujian"
[ -x "$root/usr/bin/xiujian-cli" ] || fail "no /usr/bin/xiujian-cli"

desktop="$root/usr/share/applications/xiujian.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
for line in "Name=岫剪" "Name[zh_CN]=岫剪" "Exec=xiujian %F" "Icon=xiujian" \
            "Categories=AudioVideo;Video;AudioVideoEditing;"; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks: $line"
done
grep -q "^Comment=.*[^ -~]" "$desktop" || fail "desktop entry lacks a Chinese Comment"

icon="$root/usr/share/icons/hicolor/scalable/apps/xiujian.svg"
grep -q "<svg" "$icon" 2>/dev/null || fail "no SVG icon"

# xiujian-cli's manual page and shell completions, made from its option table.
manual="$root/usr/share/man/man1/xiujian-cli.1.gz"
[ -f "$manual" ] || fail "no manual page $manual"
man -l "$manual" 2>/dev/null | grep -q -- "--every" || fail "the manual page does not render with its options"
bash_completion="$root/usr/share/bash-completion/completions/xiujian-cli"
[ -f "$bash_completion" ] || fail "no bash completion"
bash -n "$bash_completion" || fail "the bash completion is not valid bash"
grep -q "^complete .* xiujian-cli$" "$bash_completion" || fail "the bash completion completes nothing"
zsh_completion="$root/usr/share/zsh/vendor-completions/_xiujian-cli"
head -n 1 "$zsh_completion" 2>/dev/null | grep -qxF "#compdef xiujian-cli" || fail "no zsh completion"

depends=$(dpkg-deb -f "$deb" Depends)
for package in ffmpeg libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins fonts-noto-cjk; do
    echo "$depends" | tr ',' '\n' | grep -qE "^ *$package( |$)" || fail "Depends lacks $package: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "$recommends" | grep -qw "qt6-translations-l10n" || fail "Recommends lacks qt6-translations-l10n: $recommends"

self_check "$root/usr/bin/xiujian"
cli_check "$root/usr/bin/xiujian-cli"
echo "deb check: $(basename "$deb") is complete"
