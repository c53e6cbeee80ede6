#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those that are missing, so a second run is quick.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-svg-dev libgl-dev libgif-dev libimagequant-dev libxkbcommon-dev
    # ZRLE and Tight: zlib and libjpeg-turbo's TurboJPEG
    zlib1g-dev libturbojpeg0-dev
    # VeNCrypt: TLS and X.509 certificates
    libgnutls28-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
    clang libclang-rt-14-dev
    # peers: servers to test against, client libraries to measure against
    tigervnc-standalone-server tigervnc-tools x11vnc xvfb xdotool x11-apps x11-utils x11-xserver-utils libx11-dev libxfixes-dev
    libvncserver-dev libgtk-vnc-2.0-dev
    # peer viewers for the live bench
    tigervnc-viewer gvncviewer libxdamage-dev libxtst-dev
    # keyboard layouts on the test X server
    x11-xkb-utils xkb-data
    # install checks: desktop entry, AppStream metainfo, the Debian package
    desktop-file-utils appstream dpkg-dev xdg-utils
    # the viewer's window under a real X server in the end-to-end tests
    openbox imagemagick xclip
    fonts-liberation
    # SSH tunnels: the system's ssh, and a throw-away sshd in the tests
    openssh-client openssh-server
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests need only the sshd program; a system sshd that the package starts and enables would listen
# on port 22 of a developer's machine. Turned off only when this run installed the package.
if [[ " ${missing[*]:-} " == *" openssh-server "* && -d /run/systemd/system ]]; then
    "${sudo_cmd[@]}" systemctl disable --now ssh.service ssh.socket 2>/dev/null || true
fi
