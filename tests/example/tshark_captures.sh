#!/usr/bin/env bash
# tshark decodes both captures of a call, as sent and as received, in both
# payload formats: every audio RTP packet as AMR-WB, every audio RTCP packet
# as a compound with an SDES CNAME, a BYE from each side; every video RTP
# packet as H.264, with as many FU-A and STAP-A packets as the sender
# counted in the capture as sent, the video's RTCP with as many PLIs (PSFB,
# format 1) as the receiver sent and the sender took; and no malformed
# packet and no expert warning or error anywhere. The H.264 dissector marks
# every slice's data "[Not decoded yet]" (a warning of its Undecoded group):
# that one says what it does not do, not what is wrong, and is not counted
# on the video's packets. In the capture as sent, each of the video's sender
# reports gives the media clock at its instant: its RTP time lies within
# half a picture's time (33 ms) of the pictures' clock. That clock is read
# off the wire: a picture's timestamp at the instant its packets left is the
# clock a little late (they leave once it is encoded), and the picture that
# left soonest after its capture gives the truest line, so one slow
# encoding (the first picture's, under a sanitizer) moves nothing. A
# report that named a picture's time instead would be a picture off, and
# the receiver's lip sync would move with it. The calls lose some packets,
# so that the receiver asks for pictures again.
# Skips (77) when tshark is missing.
#
# usage: tshark_captures.sh VOICE_CALL WORK_DIR
set -uo pipefail
test_name=example_voice_call_tshark
. "$(dirname "$0")/lib.sh"
call=$1
dir=$2/tshark_captures

require_tshark
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"

# One line a frame: its ports, protocols, summary, RTCP packet types, SDES
# item types, feedback formats, and the severities and groups of its expert
# items.
dissect() {
  tshark -r "$1" -d "udp.port==$port,rtp" -d "udp.port==$((port + 1)),rtcp" \
    -d "udp.port==$video_port,rtp" -d "udp.port==$((video_port + 1)),rtcp" \
    -d rtp.pt==97,h264 -o "amr.mode:Wideband AMR" -o "amr.encoding.version:$encoding" \
    -o amr.dynamic.payload.type:96 "${@:2}" 2>/dev/null
}

# check_video_clock FILE WHAT: every video SR against the pictures' clock.
# Times are kept in RTP ticks against the first packet, so that a timestamp
# that wraps and the epoch's size cost no precision.
check_video_clock() {
  local worst
  worst=$(dissect "$1" -T fields -E separator=';' -e frame.time_epoch -e udp.dstport \
            -e rtp.timestamp -e rtcp.timestamp.rtp | awk -F';' \
    -v vrtp=$video_port -v vrtcp=$((video_port + 1)) '
    function ticks(rtp, at,   d) {
      d = (rtp - ts0) % 4294967296
      if (d >= 2147483648) d -= 4294967296
      if (d < -2147483648) d += 4294967296
      return d - (at - at0) * 90000 }
    $2 == vrtp && $3 != "" {
      if (!have) { ts0 = $3; at0 = $1; have = 1; clock = 0 }
      c = ticks($3, $1); if (c > clock) clock = c }
    $2 == vrtcp && $4 != "" && have { report[++reports] = ticks($4, $1) }
    END {
      for (i = 1; i <= reports; i++) {
        ms = (report[i] - clock) / 90; if (ms < 0) ms = -ms
        if (ms > worst) worst = ms }
      printf "%d %.1f\n", reports, worst }')
  read -r reports worst <<<"$worst"
  [ "$reports" -gt 0 ] || fail "$2: no video sender report after a picture"
  awk -v w="$worst" 'BEGIN { exit !(w <= 33) }' ||
    fail "$2: a video sender report's RTP time is $worst ms off the pictures' media clock"
  echo "$2: $reports video sender reports, at most $worst ms off the pictures' media clock"
}

# check_capture FILE WHAT SIDE: SIDE "sent" holds the sender's packets
# before the network and the receiver's PLIs; "received" what arrived.
check_capture() {
  local file=$1 what=$2 side=$3 counts rtp amr rtcp cname byes video h264 fu stap vrtcp pli bad
  counts=$(dissect "$file" -T fields -E separator=';' -e udp.srcport -e udp.dstport \
             -e frame.protocols -e _ws.col.Info -e rtcp.pt -e rtcp.sdes.type -e rtcp.psfb.fmt \
             -e _ws.expert.severity -e _ws.expert.group | awk -F';' \
    -v vrtp=$video_port -v vrtcp=$((video_port + 1)) -v undecoded=$undecoded_group \
    -v warning=$warning '
    { v = $1 == vrtp || $2 == vrtp || $1 == vrtcp || $2 == vrtcp }
    !v && $3 ~ /:rtp(:|$)/ { rtp++ } !v && $3 ~ /:amr(:|$)/ { amr++ }
    !v && $3 ~ /:rtcp(:|$)/ { rtcp++ }
    !v && $5 ~ /(^|,)203(,|$)/ { byes++ } !v && $6 ~ /(^|,)1(,|$)/ { cname++ }
    v && $3 ~ /:rtp(:|$)/ { video++ } v && $3 ~ /:h264(:|$)/ { h264++ }
    v && $3 ~ /:rtp(:|$)/ && $4 ~ /FU-A/ { fu++ } v && $3 ~ /:rtp(:|$)/ && $4 ~ /STAP-A/ { stap++ }
    v && $3 ~ /:rtcp(:|$)/ { video_rtcp++ } v && $5 ~ /(^|,)206(,|$)/ && $7 == "1" { pli++ }
    { bad += $3 ~ /_ws.malformed/
      n = split($8, s, ","); split($9, g, ",")
      for (i = 1; i <= n; i++) bad += s[i] >= warning && !(v && g[i] == undecoded) }
    END { printf "%d %d %d %d %d %d %d %d %d %d %d %d\n", rtp, amr, rtcp, cname, byes, video,
                 h264, fu, stap, video_rtcp, pli, bad }')
  read -r rtp amr rtcp cname byes video h264 fu stap vrtcp pli bad <<<"$counts"
  [ "$rtp" -gt 0 ] && [ "$amr" -eq "$rtp" ] || fail "$what: $amr of $rtp RTP packets decoded as AMR"
  [ "$rtcp" -ge 3 ] && [ "$cname" -eq "$rtcp" ] && [ "$byes" -eq 2 ] ||
    fail "$what: $rtcp RTCP packets, $cname with a CNAME, $byes with a BYE"
  [ "$video" -gt 0 ] && [ "$h264" -eq "$video" ] ||
    fail "$what: $h264 of $video video RTP packets dissected as H.264"
  [ "$vrtcp" -ge 2 ] || fail "$what: $vrtcp video RTCP packets"
  if [ "$side" = sent ]; then
    [ "$video" -eq "$video_sent" ] && [ "$fu" -eq "$fragments" ] && [ "$stap" -eq "$staps" ] ||
      fail "$what: tshark saw $video video packets, $fu FU-A and $stap STAP-A, the sender sent" \
        "$video_sent, $fragments and $staps"
    [ "$pli" -eq "$plis_sent" ] && [ "$pli" -gt 0 ] ||
      fail "$what: $pli PLIs dissected, $plis_sent sent"
  else
    [ "$fu" -gt 0 ] && [ "$stap" -gt 0 ] || fail "$what: $fu FU-A and $stap STAP-A packets"
    [ "$pli" -eq "$plis_received" ] && [ "$pli" -gt 0 ] ||
      fail "$what: $pli PLIs dissected, $plis_received received"
  fi
  [ "$side" != sent ] || check_video_clock "$file" "$what"
  [ "$bad" -eq 0 ] || fail "$what: $bad packets malformed or with an expert warning or error:
$(dissect "$file" -q -z expert)"
  echo "$what: $rtp RTP packets as AMR-WB, $rtcp RTCP compounds; $video as H.264" \
    "($fu FU-A, $stap STAP-A), $vrtcp video RTCP compounds with $pli PLIs; no warning"
}

for payload in be oa; do
  for options in "" "--ptime 100 --dtx"; do
    name="$payload${options:+-multi}"
    timeout 60 "$call" --payload $payload $options --frames 150 --seed 5 --loss 0.03 \
      --pcap "$dir/$name.pcap" --pcap-received "$dir/$name-received.pcap" \
      --output "$dir/$name.wav" --video-output "$dir/$name.y4m" --video-h264 "$dir/$name.264" \
      >"$dir/$name.out" 2>&1 || fail "$name: $(cat "$dir/$name.out")"
    port=$(sed -nE 's/^  m=audio ([0-9]+) .*/\1/p' "$dir/$name.out")
    video_port=$(sed -nE 's/^  m=video ([0-9]+) .*/\1/p' "$dir/$name.out")
    [ -n "$port" ] && [ -n "$video_port" ] || fail "$name: no m= lines in $(cat "$dir/$name.out")"
    read -r video_sent fragments staps < <(sed -nE \
      's/^ +packets +([0-9]+) sent \(([0-9]+) FU-A fragments, ([0-9]+) STAP-A\).*/\1 \2 \3/p' \
      "$dir/$name.out")
    read -r plis_sent plis_received < <(sed -nE \
      's/^ +keyframes +([0-9]+) PLIs sent, ([0-9]+) received.*/\1 \2/p' "$dir/$name.out")
    [ -n "${staps:-}" ] && [ -n "${plis_received:-}" ] ||
      fail "$name: no video counts in $(cat "$dir/$name.out")"
    encoding="RFC 3267 BW-efficient"
    [ $payload = oa ] && encoding="RFC 3267 octet aligned"
    check_capture "$dir/$name.pcap" "$name, as sent" sent
    check_capture "$dir/$name-received.pcap" "$name, as received" received
  done
done
