#!/usr/bin/env bash
# The library's main job: builds the library and runs its example program,
# a short loopback voice call through every family. Options go to the program
# (--frames N, --seed S, --loss P, --reorder P, --pcap FILE).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
lumo_require_packages cmake ninja-build g++ pkgconf libpcap-dev

cmake -S . -B out/example -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build out/example --target loopback_voice_call >/dev/null
exec out/example/examples/loopback_voice_call "$@"
