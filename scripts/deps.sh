# Installs the Debian packages named in the arguments that are not installed yet.
# Sourced by run.sh and test.sh; needs root (or sudo) only when something is missing.
install_missing() {
    missing=""
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing="$missing $package"
    done
    [ -z "$missing" ] && return 0
    as_root=""
    [ "$(id -u)" -eq 0 ] || as_root="sudo"
    echo "Installing:$missing"
    $as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends $missing
}

# qt6-translations-l10n: Qt's own Chinese texts for the standard buttons and dialogs.
BUILD_PACKAGES="cmake make g++ qt6-base-dev ffmpeg qt6-translations-l10n"
# What the tests need beyond the build: the Windows cross compiler of the compile
# check, the tools that build and check the Debian package (man-db shows its manual page),
# and the encoders other than FFmpeg's that make part of the corpus of real media.
TEST_PACKAGES="g++-mingw-w64-x86-64-posix qt6-base-dev-tools dpkg-dev desktop-file-utils man-db
               musepack-tools speex twolame"
# What scripts/screenshot.sh needs besides a build: a virtual display, clicks, a capture, a CJK font.
SCREENSHOT_PACKAGES="xvfb xauth xdotool imagemagick fonts-noto-cjk"
