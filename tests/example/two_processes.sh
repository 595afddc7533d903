#!/usr/bin/env bash
# A --listen receiver and a --send sender in two processes complete calls
# over UDP on 127.0.0.1 in both payload formats, one frame a packet and
# many, with DTX, and with the format taken from the sender's SDP; then
# runtime failures (unreadable or wrong-format WAVs, a port in use, nobody
# listening, an unwritable output) end with one line of error and status 1.
#
# usage: two_processes.sh VOICE_CALL WORK_DIR
set -uo pipefail
test_name=example_voice_call_two_processes
. "$(dirname "$0")/lib.sh"
call=$1
dir=$2/two_processes
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"

# One call: NAME, listener options, sender options.
run_call() {
  local name=$1 listen_options=$2 send_options=$3 port listener
  port=$(free_port 20000) || fail "no free port"
  if [[ $send_options == *--sdp* ]]; then
    # The sender writes the SDP, waits, then sends; the listener reads it.
    timeout 60 "$call" --send "127.0.0.1:$port" --no-video $send_options --delay 2 \
      >"$dir/$name.send" 2>&1 &
    local sender=$!
    wait_for 10 test -s "$dir/$name.sdp" || fail "$name: the sender wrote no SDP"
    # An offer may carry a camera's stream too; a voice call declines it but
    # names its parameter sets.
    printf '%s\r\n' "m=video 0 RTP/AVP 97" "a=rtpmap:97 H264/90000" \
      "a=fmtp:97 packetization-mode=1; sprop-parameter-sets=Z0LgH9oCgPbARAAAAwAEAAAAyDxgySA=,aM48gA==" \
      >>"$dir/$name.sdp"
    timeout 60 "$call" --listen "$port" $listen_options --output "$dir/$name.wav" \
      >"$dir/$name.listen" 2>&1 &
    listener=$!
    wait "$sender" || fail "$name: the sender failed: $(cat "$dir/$name.send")"
  else
    timeout 60 "$call" --listen "$port" $listen_options --output "$dir/$name.wav" \
      >"$dir/$name.listen" 2>&1 &
    listener=$!
    wait_for 10 grep -q "listening on" "$dir/$name.listen" ||
      fail "$name: the listener did not start: $(cat "$dir/$name.listen")"
    timeout 60 "$call" --send "127.0.0.1:$port" --no-video $send_options >"$dir/$name.send" 2>&1 ||
      fail "$name: the sender failed: $(cat "$dir/$name.send")"
  fi
  wait "$listener" || fail "$name: the listener failed: $(cat "$dir/$name.listen")"

  local sent received lost malformed
  sent=$(figure "$dir/$name.send" "frames sent")
  received=$(figure "$dir/$name.listen" "frames received")
  lost=$(figure "$dir/$name.listen" "frames lost")
  malformed=$(figure "$dir/$name.listen" "packets malformed")
  [ -n "$sent" ] && [ "$sent" = "$received" ] && [ "$lost" = 0 ] && [ "$malformed" = 0 ] ||
    fail "$name: sent '$sent', received '$received', lost '$lost', malformed '$malformed'"
  grep -q "ended              on the sender's BYE" "$dir/$name.listen" ||
    fail "$name: the listener did not end on the BYE: $(cat "$dir/$name.listen")"
  grep -qE "^  round trip +[0-9.]+ ms" "$dir/$name.send" ||
    fail "$name: the sender learnt no round trip: $(cat "$dir/$name.send")"
  local bytes=$(($(stat -c %s "$dir/$name.wav") - 44))
  [ "$bytes" -ge $((received * 640)) ] || fail "$name: $bytes bytes of WAV for $received frames"
  echo "$name: $sent frames sent and received, $(grep -oE "^  round trip +[0-9.]+ ms" "$dir/$name.send")"
  [ "${4:-}" = compare ] || return 0
  # The same call in one process proves its WAV a direct decode of the
  # encoder's output; the listener must have played exactly that.
  timeout 60 "$call" $send_options --output "$dir/$name-loopback.wav" \
    --video-output "$dir/$name-loopback.y4m" --video-h264 "$dir/$name-loopback.264" \
    >"$dir/$name.loopback" 2>&1 ||
    fail "$name: the loopback call failed: $(cat "$dir/$name.loopback")"
  grep -q "direct decode      identical" "$dir/$name.loopback" ||
    fail "$name: the loopback call is not lossless: $(cat "$dir/$name.loopback")"
  cmp -s "$dir/$name.wav" "$dir/$name-loopback.wav" ||
    fail "$name: the listener played other sound than the direct decode"
}

clean="--frames 100 --loss 0 --reorder 0 --duplicate 0"
run_call be "--payload be" "--payload be $clean"
run_call oa "--payload oa" "--payload oa $clean"
run_call be-200ms "--payload be" "--payload be --ptime 200 $clean" compare
run_call oa-400ms-dtx "--payload oa" "--payload oa --ptime 400 --dtx $clean" compare
run_call oa-from-sdp "--sdp $dir/oa-from-sdp.sdp" "--payload oa --ptime 60 --sdp $dir/oa-from-sdp.sdp $clean"
for text in "AMR-WB payload type 96, octet-aligned" "m=video 0 RTP/AVP 97: declined" \
  "23 bytes, NAL type 7 (sequence parameter set: profile_idc 66, level_idc 31)" \
  "4 bytes, NAL type 8 (picture parameter set)"; do
  grep -qF "$text" "$dir/oa-from-sdp.listen" ||
    fail "the listener's reading of the SDP lacks '$text': $(cat "$dir/oa-from-sdp.listen")"
done

# Runtime failures: one line on standard error, exit status 1, no hang.
expect_error() {
  local what=$1 pattern=$2 status
  shift 2
  timeout 20 "$call" "$@" >"$dir/error.out" 2>"$dir/error.err"
  status=$?
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1: $(cat "$dir/error.err")"
  [ "$(wc -l <"$dir/error.err")" -eq 1 ] && grep -qE "^voice_call: .*$pattern" "$dir/error.err" ||
    fail "$what: printed '$(cat "$dir/error.err")', not one line with '$pattern'"
}
printf 'RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\0\0\0\0' \
  >"$dir/8khz.wav"
echo "not a sound" >"$dir/text.wav"
port=$(free_port 20000) || fail "no free port"
expect_error "missing input" "cannot read" --input "$dir/missing.wav" --frames 5
expect_error "8 kHz input" "16000 Hz" --input "$dir/8khz.wav" --frames 5
expect_error "text input" "not a WAV file" --input "$dir/text.wav" --frames 5
expect_error "unwritable output" "cannot write" --output "$dir/text.wav/x.wav" --frames 5
expect_error "nobody listening" "nothing listens there" --send "127.0.0.1:$port" --frames 50
expect_error "missing SDP" "cannot read" --listen "$port" --sdp "$dir/missing.sdp"
expect_error "nothing arrives" "no media packet" --listen "$port" --idle 0.3 --output "$dir/idle.wav"
timeout 30 "$call" --listen "$port" --idle 2 --output "$dir/busy.wav" >"$dir/busy.out" 2>&1 &
busy=$!
wait_for 10 grep -q "listening on" "$dir/busy.out" || fail "the first listener did not start"
expect_error "port in use" "in use" --listen "$port" --output "$dir/second.wav"
wait "$busy"
echo "$test_name: 5 calls and 8 failures as expected"
