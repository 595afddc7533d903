#!/usr/bin/env bash
# Our --listen, given our --send's SDP with --sdp-in, receives both media
# of the call in one process: the voice on the listening port and the video
# on the SDP's m=video port, through the one network thread and queue, the
# picture size read from sprop-parameter-sets. On a clean path every frame
# and every picture sent arrives whole and is decoded, and the summary has
# the video's block, its pictures placed by both streams' SRs.
#
# usage: listen_av.sh VOICE_CALL WORK_DIR
set -uo pipefail
test_name=example_video_listen_av
. "$(dirname "$0")/../lib.sh"
call=$1
dir=$2/listen_av
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"
# The video goes to the two ports after the audio's pair: all four free.
for tries in 1 2 3 4 5 6 7 8; do
  port=$(free_port 16000) || fail "no free port"
  ! port_bound $((port + 2)) && ! port_bound $((port + 3)) && break
done

# The sender writes the SDP, then waits for the listener to open its ports.
timeout 60 "$call" --send "127.0.0.1:$port" --sdp "$dir/call.sdp" --delay 2 \
  --loss 0 --reorder 0 --duplicate 0 >"$dir/send.out" 2>&1 &
sender=$!
wait_for 10 test -s "$dir/call.sdp" || fail "the sender wrote no SDP: $(cat "$dir/send.out")"
timeout 60 "$call" --listen "127.0.0.1:$port" --sdp-in "$dir/call.sdp" --output "$dir/heard.wav" \
  --video-output "$dir/shown.y4m" >"$dir/listen.out" 2>&1 &
listener=$!
wait "$sender" || fail "the sender failed: $(cat "$dir/send.out")"
wait "$listener" || fail "the listener failed: $(cat "$dir/listen.out")"

# 'pictures' and 'packets' come twice (voice and video): the video's lines
# are indented further.
video_figure() {
  sed -nE "s|^    $2 +$3.*|\1|p" "$1" | head -n 1
}
grep -qF "video 320x240, from sprop-parameter-sets" "$dir/listen.out" ||
  fail "the listener did not read the picture size: $(cat "$dir/listen.out")"
grep -q "; video on port $((port + 2))" "$dir/listen.out" ||
  fail "the listener did not take the SDP's video port: $(cat "$dir/listen.out")"
grep -q "ended              on the sender's BYE" "$dir/listen.out" ||
  fail "the listener did not end on the BYE: $(cat "$dir/listen.out")"
frames_sent=$(figure "$dir/send.out" "frames sent")
frames_received=$(figure "$dir/listen.out" "frames received")
frames_lost=$(figure "$dir/listen.out" "frames lost")
pictures_sent=$(video_figure "$dir/send.out" pictures '([0-9]+) sent')
pictures_whole=$(video_figure "$dir/listen.out" pictures '([0-9]+) received whole')
decoded=$(video_figure "$dir/listen.out" pictures '[0-9]+ received whole, ([0-9]+) decoded')
damaged=$(video_figure "$dir/listen.out" damage '([0-9]+) access units damaged')
queue_full=$(video_figure "$dir/listen.out" packets '.* ([0-9]+) queue full')
synced=$(video_figure "$dir/listen.out" "A/V offset" '.* over ([0-9]+) pictures shown by the SRs')
[ -n "$frames_sent" ] && [ "$frames_sent" = "$frames_received" ] && [ "$frames_lost" = 0 ] ||
  fail "voice: sent '$frames_sent', received '$frames_received', lost '$frames_lost'"
[ -n "$pictures_sent" ] && [ "$pictures_sent" -gt 0 ] && [ "$pictures_whole" = "$pictures_sent" ] &&
  [ "$decoded" = "$pictures_sent" ] && [ "$damaged" = 0 ] && [ "$queue_full" = 0 ] ||
  fail "video: sent '$pictures_sent', received whole '$pictures_whole', decoded '$decoded'," \
    "damaged '$damaged', queue full '$queue_full': $(cat "$dir/listen.out")"
[ -n "$synced" ] && [ "$synced" -gt 0 ] ||
  fail "no picture was shown by both streams' SRs: $(cat "$dir/listen.out")"
pictures_file=$(grep -c '^FRAME' "$dir/shown.y4m")
[ "$pictures_file" -gt 0 ] || fail "$dir/shown.y4m holds no picture"
echo "$test_name: $frames_sent frames and $pictures_sent pictures sent, all received and" \
  "decoded; $synced pictures shown by the SRs"
