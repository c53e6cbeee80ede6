#!/usr/bin/env bash
# Sets up, builds and starts the viewer. Arguments go to the viewer; with --demo, our demo server is
# started on 127.0.0.1 first and the viewer connects to it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [[ "${1:-}" != "--demo" ]]; then
    cmake --build build -j"$(nproc)" --target vornvnc
    exec build/app/vornvnc "$@"
fi

shift
cmake --build build -j"$(nproc)" --target vornvnc vornvnc-demo-server
# The first port from 5950 that nothing listens on, so that a VNC server of one's own is no obstacle.
port=5950
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
build/tools/demo/vornvnc-demo-server --port "$port" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
# Wait until it listens.
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
done
build/app/vornvnc "127.0.0.1::$port" "$@"
