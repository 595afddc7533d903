#!/usr/bin/env bash
# The library's main job: builds the library and runs its example program.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
lumo_require_packages cmake ninja-build g++ pkgconf libpcap-dev

cmake -S . -B out/example -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build out/example >/dev/null
exec out/example/examples/timer_lateness "$@"
