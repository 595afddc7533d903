#!/usr/bin/env bash
# ffmpeg sends H.264 over RTP (libx264, Constrained Baseline) into the
# call's own listener, `voice_call --listen HOST:PORT --sdp-in FILE`, with
# the SDP ffmpeg writes (its parameter sets only there): the listener takes
# them through DecodeBase64, prints the picture size, decodes every picture
# ffmpeg sent (counted off the wire by the listener's summary) and shows
# each once, equal to ffmpeg's own decode of the same encoder's output.
# The SDP comes from a run of one picture first, so that the listener can
# start before the stream; x264 writes the same parameter sets each time.
# Skips (77) when ffmpeg or its libx264 encoder is missing.
#
# usage: ffmpeg_listen.sh VOICE_CALL WORK_DIR
set -uo pipefail
test_name=example_video_ffmpeg_listen
. "$(dirname "$0")/../lib.sh"
call=$1
dir=$2/ffmpeg_listen
pictures=30

require_ffmpeg_encoder libx264
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"
port=$(free_port 9000) || fail "no free port"
source=(-f lavfi -i "testsrc=size=330x250:rate=15" -frames:v $pictures -pix_fmt yuv420p
  -c:v libx264 -threads 1 -profile:v baseline -g 10)
timeout 60 ffmpeg -hide_banner -nostdin -loglevel error "${source[@]}" -frames:v 1 \
  -flags +global_header -f rtp -sdp_file "$dir/call.sdp" "rtp://127.0.0.1:$port?pkt_size=1200" \
  >/dev/null 2>&1 || fail "ffmpeg could not write the SDP"
timeout 60 "$call" --listen "127.0.0.1:$port" --sdp-in "$dir/call.sdp" --idle 2 \
  --video-output "$dir/ours.y4m" >"$dir/listen.out" 2>&1 &
listener=$!
wait_for 10 grep -q "listening for video" "$dir/listen.out" || fail "the listener did not start"
timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -re "${source[@]}" -flags +global_header \
  -f rtp -sdp_file "$dir/sent.sdp" "rtp://127.0.0.1:$port?pkt_size=1200" \
  >"$dir/ffmpeg.out" 2>&1 || fail "ffmpeg failed: $(cat "$dir/ffmpeg.out")"
wait "$listener" || fail "the listener failed: $(cat "$dir/listen.out")"
cmp -s "$dir/call.sdp" "$dir/sent.sdp" || fail "ffmpeg's two SDPs differ"
grep -q "^  video 330x250, from sprop-parameter-sets$" "$dir/listen.out" ||
  fail "no picture size from the SDP: $(cat "$dir/listen.out")"
grep -Eq "^    pictures +$pictures received whole, $pictures decoded, $pictures shown, 0 frozen$" \
  "$dir/listen.out" || fail "not every picture decoded and shown once: $(cat "$dir/listen.out")"
timeout 60 ffmpeg -hide_banner -nostdin -loglevel error "${source[@]}" -f h264 -y \
  "$dir/ffmpeg.264" >/dev/null 2>&1 || fail "ffmpeg could not write ffmpeg.264"
timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -i "$dir/ffmpeg.264" -f rawvideo \
  -pix_fmt yuv420p -y "$dir/ffmpeg.yuv" >/dev/null 2>&1 || fail "ffmpeg decode"
timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -i "$dir/ours.y4m" -f rawvideo \
  -y "$dir/ours.yuv" >/dev/null 2>&1 || fail "ffmpeg cannot read our y4m"
cmp -s "$dir/ffmpeg.yuv" "$dir/ours.yuv" || fail "our pictures differ from ffmpeg's decode"
echo "$test_name: $(grep "^  video" "$dir/listen.out"); $(grep "^    pictures" "$dir/listen.out")"
