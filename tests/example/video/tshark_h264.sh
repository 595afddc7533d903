#!/usr/bin/env bash
# tshark dissects a capture of the call's video: every RTP packet as H.264
# with as many FU-A and STAP-A packets as the sender counted, the RTCP
# compound with its PLI (PSFB, format 1), no malformed packet and no expert
# warning or error. The H.264 dissector marks every slice's data
# "[Not decoded yet]" (a warning of its Undecoded group): that one says what
# it does not do, not what is wrong, and is not counted. Skips (77) when
# tshark is missing.
#
# usage: tshark_h264.sh VIDEO_CAPTURE WORK_DIR
set -uo pipefail
test_name=example_video_tshark
. "$(dirname "$0")/../lib.sh"
capture=$1
dir=$2/tshark_h264

require_tshark
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"
"$capture" "$dir/video.pcap" >"$dir/capture.out" 2>&1 || fail "$(cat "$dir/capture.out")"
read -r rtp_port rtcp_port sender_rtcp packets fragments staps < <(sed -nE \
  's/^rtp ([0-9]+) rtcp ([0-9]+) ([0-9]+): [0-9]+ pictures, ([0-9]+) packets, ([0-9]+) FU-A, ([0-9]+) STAP-A.*/\1 \2 \3 \4 \5 \6/p' \
  "$dir/capture.out")
[ -n "${staps:-}" ] || fail "no counts from the capture tool: $(cat "$dir/capture.out")"

dissect() {
  tshark -r "$dir/video.pcap" -d "udp.port==$rtp_port,rtp" -d "udp.port==$rtcp_port,rtcp" \
    -d "udp.port==$sender_rtcp,rtcp" -d rtp.pt==97,h264 "$@" 2>/dev/null
}
counts=$(dissect -T fields -E separator=';' -e frame.protocols -e _ws.col.Info -e rtcp.pt \
           -e rtcp.psfb.fmt -e _ws.expert.severity -e _ws.expert.group | awk -F';' \
  -v undecoded=$undecoded_group -v warning=$warning '
  $1 ~ /:rtp(:|$)/ { rtp++ } $1 ~ /:h264(:|$)/ { h264++ }
  $2 ~ /FU-A/ { fu++ } $2 ~ /STAP-A/ { stap++ }
  $3 ~ /(^|,)206(,|$)/ && $4 == "1" { pli++ }
  { bad += $1 ~ /_ws.malformed/
    n = split($5, s, ","); split($6, g, ",")
    for (i = 1; i <= n; i++) bad += s[i] >= warning && g[i] != undecoded }
  END { printf "%d %d %d %d %d %d\n", rtp, h264, fu, stap, pli, bad }')
read -r rtp h264 fu stap pli bad <<<"$counts"
[ "$rtp" -eq "$packets" ] && [ "$h264" -eq "$rtp" ] ||
  fail "$h264 of $rtp RTP packets dissected as H.264, $packets sent"
[ "$fu" -eq "$fragments" ] && [ "$stap" -eq "$staps" ] ||
  fail "tshark saw $fu FU-A and $stap STAP-A packets, the sender $fragments and $staps"
[ "$pli" -eq 1 ] || fail "$pli PLIs dissected, 1 sent"
[ "$bad" -eq 0 ] || fail "$bad packets malformed or with an expert warning or error:
$(dissect -q -z expert)"
echo "$test_name: $rtp RTP packets as H.264 ($fu FU-A, $stap STAP-A), 1 PLI, no warning"
