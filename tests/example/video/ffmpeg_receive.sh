#!/usr/bin/env bash
# ffmpeg receives the call's video from the call's own SDP (`voice_call
# --send ... --sdp FILE`, its m=video section and parameter sets) and
# decodes it: its pictures equal, picture for picture, the decode of the
# encoder's own stream as sent (--video-h264; the loopback check holds our
# receiver's pictures to that same decode), and their count is the count
# the sender's summary gives. Skips (77) when ffmpeg is missing.
#
# usage: ffmpeg_receive.sh VOICE_CALL WORK_DIR
set -uo pipefail
test_name=example_video_ffmpeg_receive
. "$(dirname "$0")/../lib.sh"
call=$1
dir=$2/ffmpeg_receive

if ! command -v ffmpeg >/dev/null; then
  echo "SKIP: ffmpeg is not installed (Debian: ffmpeg)"
  exit 77
fi
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"
# The video goes to the two ports after the audio's pair: all four free.
for tries in 1 2 3 4 5 6 7 8; do
  port=$(free_port 6000) || fail "no free port"
  ! port_bound $((port + 2)) && ! port_bound $((port + 3)) && break
done
# The audio octet-aligned, the one AMR-WB payload ffmpeg reads. The sender
# writes the SDP, then waits until ffmpeg has had time to open it and its
# ports: a first IDR sent before then would be lost, and with it pictures.
# ffmpeg writes each picture it decodes once (passthrough): at a constant
# rate it would repeat pictures wherever the sender ran late.
timeout 60 "$call" --send "127.0.0.1:$port" --payload oa --sdp "$dir/call.sdp" --delay 3 \
  --video-h264 "$dir/sent.264" >"$dir/send.out" 2>&1 &
sender=$!
wait_for 10 test -s "$dir/call.sdp" || fail "the sender wrote no SDP: $(cat "$dir/send.out")"
timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -protocol_whitelist file,udp,rtp \
  -i "$dir/call.sdp" -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt yuv420p \
  -y "$dir/ffmpeg.yuv" \
  >"$dir/ffmpeg.out" 2>&1 &
ffmpeg=$!
wait_for 3 port_bound $((port + 2)) || fail "ffmpeg did not open port $((port + 2)) in time"
wait "$sender" || fail "the sender failed: $(cat "$dir/send.out")"
wait "$ffmpeg" || fail "ffmpeg failed (a hang ends at 60 s): $(cat "$dir/ffmpeg.out")"
sent=$(sed -nE 's/^    pictures +([0-9]+) sent$/\1/p' "$dir/send.out")
[[ -n $sent ]] || fail "no pictures line: $(cat "$dir/send.out")"
timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -i "$dir/sent.264" -f rawvideo \
  -pix_fmt yuv420p -y "$dir/direct.yuv" >/dev/null 2>&1 || fail "ffmpeg cannot decode sent.264"
size=$(stat -c %s "$dir/ffmpeg.yuv")
((size == sent * 320 * 240 * 3 / 2)) ||
  fail "ffmpeg decoded $((size / (320 * 240 * 3 / 2))) pictures of the $sent sent"
cmp -s "$dir/ffmpeg.yuv" "$dir/direct.yuv" || fail "ffmpeg's pictures differ from the direct decode"
echo "$test_name: ffmpeg decoded all $sent pictures from our SDP, each equal to the direct decode"
