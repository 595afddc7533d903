#!/usr/bin/env bash
# The library's main job: builds the library and runs its example program,
# a voice and video call: a spoken clip through the AMR-WB codec and a moving
# test picture through H.264, RTP and RTCP over UDP on 127.0.0.1, decoded
# back to out/received.wav and out/received.y4m. Options go to the program
# (see --help: --input, --payload be|oa, --loss P, --pcap FILE, --no-video,
# --video-kbps N, --send, --listen, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
lumo_require_packages cmake ninja-build g++ pkgconf libpcap-dev \
  libvo-amrwbenc-dev libopencore-amrwb-dev libopenh264-dev libavcodec-dev libglib2.0-dev \
  ffmpeg libavcodec-extra tshark

cmake -S . -B out/example -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMO_BUILD_TESTS=OFF >/dev/null
cmake --build out/example --target voice_call >/dev/null
exec out/example/examples/voice_call "$@"
