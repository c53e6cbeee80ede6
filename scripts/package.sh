#!/usr/bin/env bash
# Builds the Debian package of the viewer: an optimised build without tests in build-package/, then
# CPack. The package lands in out/ (vornvnc_VERSION_ARCH.deb); install it with
#     apt install ./out/vornvnc_*.deb
# which also pulls the Qt libraries it depends on.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVORNVNC_BENCH=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-package -j"$(nproc)" --target vornvnc vornvnc-snapshot
mkdir -p out
cpack --config build-package/CPackConfig.cmake -B out/cpack >/dev/null
mv out/cpack/vornvnc_*.deb out/
rm -rf out/cpack
ls out/vornvnc_*.deb
