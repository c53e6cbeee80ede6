#!/usr/bin/env bash
# check_install.sh tree|package BUILD_DIR
#   tree:    `cmake --install` into a scratch prefix lays out the programs, desktop entry, icon,
#            metainfo and man pages, and the installed programs start.
#   package: CPack's Debian package carries the same files under /usr, depends on the libraries the
#            programs link and on the SVG plugin the toolbar needs, and its programs start when unpacked
#            into a scratch root; there, a vnc:// link given to xdg-open starts the packaged viewer,
#            which connects to our demo server and takes screen updates.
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

# xdg-open finds the viewer for a vnc: link through the unpacked desktop entry alone (no desktop
# environment, no system-wide registration) and the viewer connects to the demo server it names.
check_vnc_link() {
    local prefix=$1 demo=$build/tools/demo/vornvnc-demo-server
    [[ -x "$demo" ]] || fail "demo server not built: $demo"
    update-desktop-database "$prefix/share/applications"
    local port=5970
    while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
    "$demo" --port "$port" >"$scratch/demo.log" 2>&1 &
    local demo_pid=$!
    # Its log, not a probe connection, tells that it listens: the demo server would count a probe as
    # its first client.
    for _ in $(seq 50); do grep -q "listening on" "$scratch/demo.log" && break; sleep 0.1; done
    mkdir -p "$scratch/home"
    # xdg-open looks for a link's handler only when it sees a display; the viewer itself draws on Qt's
    # offscreen platform, so the display named here is never opened.
    env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" \
        XDG_DATA_DIRS="$prefix/share" XDG_DATA_HOME="$scratch/home/.local/share" DISPLAY=:99 \
        QT_QPA_PLATFORM=offscreen xdg-open "vnc://127.0.0.1:$port" >"$scratch/viewer.log" 2>&1 &
    local served=
    for _ in $(seq 100); do
        grep -q "connected from" "$scratch/demo.log" && { sleep 1.5; served=1; break; }
        sleep 0.1
    done
    pkill -f "vornvnc vnc://127.0.0.1:$port" || true
    sleep 0.5
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
    [[ -n "$served" ]] || { cat "$scratch/viewer.log" >&2; fail "xdg-open vnc:// did not connect a viewer"; }
    grep -Eq "disconnected .*: RFB 3\.8, [1-9][0-9]* updates" "$scratch/demo.log" ||
        { cat "$scratch/demo.log" >&2; fail "the viewer opened by the link took no screen update"; }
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
    check_vnc_link "$scratch/root/usr"
    ;;
*)
    fail "usage: check_install.sh tree|package BUILD_DIR"
    ;;
esac
echo "OK: $mode"
