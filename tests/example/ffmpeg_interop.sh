#!/usr/bin/env bash
# ffmpeg receives our sender's octet-aligned stream from the SDP the sender
# wrote and decodes it with libopencore_amrwb, the decoder our receiver
# uses: it must decode every frame sent, and its samples must equal those
# of our receiver's decode of the same stream, one for one. Skips (77) when
# ffmpeg or its libopencore_amrwb decoder is missing.
#
# usage: ffmpeg_interop.sh VOICE_CALL WORK_DIR
set -uo pipefail
test_name=example_voice_call_ffmpeg
. "$(dirname "$0")/lib.sh"
call=$1
dir=$2/ffmpeg_interop
frames=100

if ! command -v ffmpeg >/dev/null; then
  echo "SKIP: ffmpeg is not installed (Debian: ffmpeg libavcodec-extra)"
  exit 77
fi
decoders=$(ffmpeg -hide_banner -decoders 2>/dev/null)
if [[ $decoders != *libopencore_amrwb* ]]; then
  echo "SKIP: ffmpeg has no libopencore_amrwb decoder (Debian: libavcodec-extra)"
  exit 77
fi
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"
clean="--payload oa --frames $frames --loss 0 --reorder 0 --duplicate 0"

# Our sender to ffmpeg: the sender writes the SDP, then waits until ffmpeg
# has had time to open it and its ports.
port=$(free_port 26000) || fail "no free port"
timeout 60 "$call" --send "127.0.0.1:$port" --no-video $clean --sdp "$dir/call.sdp" --delay 3 \
  >"$dir/send.out" 2>&1 &
sender=$!
wait_for 10 test -s "$dir/call.sdp" || fail "the sender wrote no SDP: $(cat "$dir/send.out")"
timeout 60 ffmpeg -hide_banner -nostdin -loglevel error -protocol_whitelist file,udp,rtp \
  -sdp_flags rtcp_to_source -c:a libopencore_amrwb -i "$dir/call.sdp" \
  -f s16le -y "$dir/ffmpeg.raw" >"$dir/ffmpeg.out" 2>&1 &
ffmpeg=$!
wait_for 3 port_bound "$port" || fail "ffmpeg did not open port $port in time"
wait "$sender" || fail "the sender failed: $(cat "$dir/send.out")"
wait "$ffmpeg" || fail "ffmpeg failed (a hang ends at 60 s): $(cat "$dir/ffmpeg.out")"
bytes=$(stat -c %s "$dir/ffmpeg.raw")
[ "$bytes" -eq $((frames * 640)) ] ||
  fail "ffmpeg decoded $((bytes / 640)) of $frames frames: $(cat "$dir/ffmpeg.out")"

# The same stream to our receiver.
port=$(free_port 26000) || fail "no free port"
timeout 60 "$call" --listen "$port" --payload oa --output "$dir/ours.wav" >"$dir/listen.out" 2>&1 &
listener=$!
wait_for 10 grep -q "listening on" "$dir/listen.out" || fail "the listener did not start"
timeout 60 "$call" --send "127.0.0.1:$port" --no-video $clean >"$dir/send2.out" 2>&1 ||
  fail "the second sender failed: $(cat "$dir/send2.out")"
wait "$listener" || fail "our receiver failed: $(cat "$dir/listen.out")"
tail -c +45 "$dir/ours.wav" >"$dir/ours.raw"
cmp "$dir/ffmpeg.raw" "$dir/ours.raw" ||
  fail "ffmpeg's decode differs from ours (see $dir/ffmpeg.raw and $dir/ours.raw)"
echo "$test_name: ffmpeg decoded all $frames frames, sample for sample as our receiver did"
