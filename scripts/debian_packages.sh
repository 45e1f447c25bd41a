# Fetches Debian packages into a cache and unpacks them, each checked against its SHA-256
# first; sourced by scripts/corpus.sh and bench/scenes_truth.sh. The caller sets `cache` (the
# .deb files), `out` (the unpacked packages go to $out/.unpacked/PACKAGE) and `who` (the
# name its messages begin with), then calls `unpack_packages "$PACKAGES"` with lines of
# "package version sha256".

# apt-get download needs the package lists; a fresh machine has none.
ensure_package_lists() {
    apt-cache show "$1" >/dev/null 2>&1 && return
    local as_root=""
    [ "$(id -u)" -eq 0 ] || as_root="sudo"
    $as_root apt-get update -qq
}

# As root, apt hands downloads to its own user, who cannot write into root's home.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)

deb_of() { echo "$cache/$1_${2//:/%3a}.deb"; }

fetch() {
    local package=$1 version=$2 sum=$3 deb
    deb=$(deb_of "$package" "$version")
    if [ ! -f "$deb" ] || ! echo "$sum  $deb" | sha256sum -c --quiet - 2>/dev/null; then
        local scratch
        scratch=$(mktemp -d "$cache/download.XXXXXX")
        if ! (cd "$scratch" && apt-get download -qq "${sandbox[@]}" "$package=$version" >/dev/null); then
            rm -rf "$scratch"
            echo "$who: apt-get download $package=$version failed (did Debian replace that version?" \
                 "then update its version and sum in the script that lists it)" >&2
            exit 1
        fi
        mv "$scratch"/*.deb "$deb"
        rmdir "$scratch"
    fi
    # Downloaded or cached, a package is used only when its sum is the one listed here.
    if ! echo "$sum  $deb" | sha256sum -c --quiet -; then
        echo "$who: $deb is not the package listed (SHA-256 differs)" >&2
        rm -f "$deb"
        exit 1
    fi
}

unpacked="$out/.unpacked"
unpack_packages() {
    local package version sum
    ensure_package_lists "$(echo "$1" | awk 'NF {print $1; exit}')"
    while read -r package version sum; do
        [ -n "$package" ] || continue
        fetch "$package" "$version" "$sum"
        mkdir -p "$unpacked/$package"
        dpkg-deb -x "$(deb_of "$package" "$version")" "$unpacked/$package"
    done <<< "$1"
}
