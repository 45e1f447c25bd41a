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

BUILD_PACKAGES="cmake make g++ qt6-base-dev ffmpeg"
# What the tests need beyond the build: the Windows cross compiler of the compile
# check, and the tools that build and check the Debian package.
TEST_PACKAGES="g++-mingw-w64-x86-64-posix qt6-base-dev-tools dpkg-dev desktop-file-utils"
