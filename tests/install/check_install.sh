#!/usr/bin/env bash
# check_install.sh tree|package BUILD_DIR
#   tree:    `cmake --install` into a scratch prefix lays out the programs, desktop entry, icon,
#            metainfo and man pages, and the installed programs start.
#   package: CPack's Debian package carries the same files under /usr, depends on the libraries the
#            programs link and on the SVG plugin the toolbar needs, and its programs start when unpacked
#            into a scratch root.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# --version must not need a display.
unset DISPLAY WAYLAND_DISPLAY

fail() { echo "FAIL: $*" >&2; exit 1; }

expected_files=(
    bin/vornvnc
    bin/vornvnc-snapshot
    share/applications/org.vornvnc.Viewer.desktop
    share/metainfo/org.vornvnc.Viewer.metainfo.xml
    share/icons/hicolor/scalable/apps/org.vornvnc.Viewer.svg
    share/man/man1/vornvnc.1
    share/man/man1/vornvnc-snapshot.1
)

# The installed programs start: the viewer prints the About dialog's version, the snapshot tool its usage.
check_programs() {
    local prefix=$1 want_version=$2
    local version
    version=$("$prefix/bin/vornvnc" --version) || fail "vornvnc --version failed"
    [[ "$version" == *"$want_version"* ]] || fail "vornvnc --version printed '$version', not $want_version"
    "$prefix/bin/vornvnc-snapshot" --help | grep -q "^Usage: vornvnc-snapshot" ||
        fail "vornvnc-snapshot --help printed no usage"
    man -l "$prefix/share/man/man1/vornvnc.1" 2>/dev/null | grep -q -- "--password-file" ||
        fail "the vornvnc man page does not render"
}

check_files() {
    local prefix=$1 f
    for f in "${expected_files[@]}"; do
        [[ -s "$prefix/$f" ]] || fail "$f is missing from $prefix"
    done
    [[ -x "$prefix/bin/vornvnc" && -x "$prefix/bin/vornvnc-snapshot" ]] || fail "programs not executable"
    desktop-file-validate "$prefix/share/applications/org.vornvnc.Viewer.desktop" ||
        fail "installed desktop entry invalid"
}

about_version=$(grep -o '"[0-9][0-9.]*"' "$(dirname "$0")/../../ui/VornUtils.cpp" | head -1 | tr -d '"')

case $mode in
tree)
    cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
    check_files "$scratch/prefix"
    check_programs "$scratch/prefix" "$about_version"
    ;;
package)
    cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
    deb=$(ls "$scratch"/out/vornvnc_*.deb)
    [[ $(dpkg-deb -f "$deb" Package) == vornvnc ]] || fail "package name"
    [[ $(dpkg-deb -f "$deb" Version) == "$about_version" ]] ||
        fail "package version $(dpkg-deb -f "$deb" Version), About shows $about_version"
    depends=$(dpkg-deb -f "$deb" Depends)
    for lib in libqt6widgets6 libqt6gui6 libqt6svg6 libgif7 libimagequant0; do
        [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
    done
    dpkg-deb -x "$deb" "$scratch/root"
    check_files "$scratch/root/usr"
    check_programs "$scratch/root/usr" "$about_version"
    ;;
*)
    fail "usage: check_install.sh tree|package BUILD_DIR"
    ;;
esac
echo "OK: $mode"
