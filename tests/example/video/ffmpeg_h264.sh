#!/usr/bin/env bash
# ffmpeg sends H.264 over RTP (libx264, High profile with B-frames, as it
# comes, and Constrained Baseline) with -sdp_file, its parameter sets only
# in the SDP (global headers); our test receiver takes ffmpeg's
# sprop-parameter-sets through DecodeBase64, prints the picture
# size the SPS gives, and decodes every access unit counted off the wire;
# its pictures equal ffmpeg's own decode of the same encoder's output.
# Skips (77) when ffmpeg or its libx264 encoder is missing.
#
# usage: ffmpeg_h264.sh VIDEO_RTP_RECEIVE WORK_DIR
set -uo pipefail
test_name=example_video_ffmpeg_h264
. "$(dirname "$0")/../lib.sh"
receive=$1
dir=$2/ffmpeg_h264
pictures=30

require_ffmpeg_encoder libx264
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"

# One run: $1 names it, the rest are ffmpeg's encoder options.
run() {
  local name=$1 port
  shift
  port=$(free_port 12000) || fail "no free port"
  local source=(-f lavfi -i "testsrc=size=330x250:rate=15" -frames:v $pictures -pix_fmt yuv420p
    -c:v libx264 -threads 1 "$@")
  timeout 60 "$receive" "$port" "$dir/$name.sdp" "$dir/$name.y4m" >"$dir/$name.out" 2>&1 &
  local receiver=$!
  wait_for 10 grep -q "listening on" "$dir/$name.out" || fail "$name: the receiver did not start"
  timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -re "${source[@]}" -flags +global_header \
    -f rtp -sdp_file "$dir/$name.sdp" "rtp://127.0.0.1:$port?pkt_size=1200" \
    >"$dir/$name.ffmpeg.out" 2>&1 || fail "$name: ffmpeg failed: $(cat "$dir/$name.ffmpeg.out")"
  wait "$receiver" || fail "$name: our receiver failed: $(cat "$dir/$name.out")"
  grep -q "^video 330x250, from sprop-parameter-sets$" "$dir/$name.out" ||
    fail "$name: no picture size from the SDP: $(cat "$dir/$name.out")"
  grep -q " $pictures access units on the wire .* $pictures pictures decoded$" "$dir/$name.out" ||
    fail "$name: not every picture decoded: $(cat "$dir/$name.out")"
  # ffmpeg's decode of the same encoder's output, written to a file with
  # the parameter sets in the stream.
  timeout 60 ffmpeg -hide_banner -nostdin -loglevel error "${source[@]}" -f h264 -y \
    "$dir/$name.264" >/dev/null 2>&1 || fail "$name: ffmpeg could not write $name.264"
  timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -i "$dir/$name.264" -f rawvideo \
    -pix_fmt yuv420p -y "$dir/$name.ffmpeg.yuv" >/dev/null 2>&1 || fail "$name: ffmpeg decode"
  timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -i "$dir/$name.y4m" -f rawvideo \
    -y "$dir/$name.ours.yuv" >/dev/null 2>&1 || fail "$name: ffmpeg cannot read our y4m"
  cmp -s "$dir/$name.ffmpeg.yuv" "$dir/$name.ours.yuv" ||
    fail "$name: our pictures differ from ffmpeg's decode"
  echo "$test_name: $name: $(grep "^video" "$dir/$name.out"); $(tail -n 1 "$dir/$name.out")"
}

run high -g 10
run baseline -profile:v baseline -g 10
