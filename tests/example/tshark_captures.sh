#!/usr/bin/env bash
# tshark decodes both captures of a call, as sent and as received, in both
# payload formats: every RTP packet as AMR-WB, every RTCP packet as a
# compound with an SDES CNAME, a BYE from each side, and no malformed packet
# and no expert warning or error anywhere. Skips (77) when tshark is missing.
#
# usage: tshark_captures.sh VOICE_CALL WORK_DIR
set -uo pipefail
test_name=example_voice_call_tshark
. "$(dirname "$0")/lib.sh"
call=$1
dir=$2/tshark_captures

if ! command -v tshark >/dev/null; then
  echo "SKIP: tshark is not installed (Debian: tshark)"
  exit 77
fi
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"

# One line a frame: its protocols, RTCP packet types, SDES item types and
# the severities of its expert items.
dissect() {
  tshark -r "$1" -d "udp.port==$port,rtp" -d "udp.port==$((port + 1)),rtcp" \
    -o "amr.mode:Wideband AMR" -o "amr.encoding.version:$encoding" \
    -o amr.dynamic.payload.type:96 "${@:2}" 2>/dev/null
}

check_capture() {
  local file=$1 what=$2 counts rtp amr rtcp cname byes bad
  counts=$(dissect "$file" -T fields -E separator=';' -e frame.protocols -e rtcp.pt \
             -e rtcp.sdes.type -e _ws.expert.severity | awk -F';' '
    $1 ~ /:rtp(:|$)/ { rtp++ } $1 ~ /:amr(:|$)/ { amr++ } $1 ~ /:rtcp(:|$)/ { rtcp++ }
    $2 ~ /(^|,)203(,|$)/ { byes++ } $3 ~ /(^|,)1(,|$)/ { cname++ }
    { bad += $1 ~ /_ws.malformed/; n = split($4, s, ","); for (i = 1; i <= n; i++) bad += s[i] >= 6291456 }
    END { printf "%d %d %d %d %d %d\n", rtp, amr, rtcp, cname, byes, bad }')
  read -r rtp amr rtcp cname byes bad <<<"$counts"
  [ "$rtp" -gt 0 ] && [ "$amr" -eq "$rtp" ] || fail "$what: $amr of $rtp RTP packets decoded as AMR"
  [ "$rtcp" -ge 3 ] && [ "$cname" -eq "$rtcp" ] && [ "$byes" -eq 2 ] ||
    fail "$what: $rtcp RTCP packets, $cname with a CNAME, $byes with a BYE"
  [ "$bad" -eq 0 ] || fail "$what: $bad packets malformed or with an expert warning or error:
$(dissect "$file" -q -z expert)"
  echo "$what: $rtp RTP packets as AMR-WB, $rtcp RTCP compounds, no warning"
}

for payload in be oa; do
  for options in "" "--ptime 100 --dtx"; do
    name="$payload${options:+-multi}"
    timeout 60 "$call" --payload $payload $options --frames 150 --seed 5 \
      --pcap "$dir/$name.pcap" --pcap-received "$dir/$name-received.pcap" \
      --output "$dir/$name.wav" --video-output "$dir/$name.y4m" --video-h264 "$dir/$name.264" \
      >"$dir/$name.out" 2>&1 || fail "$name: $(cat "$dir/$name.out")"
    port=$(sed -nE 's/^  m=audio ([0-9]+) .*/\1/p' "$dir/$name.out")
    [ -n "$port" ] || fail "$name: no m= line in $(cat "$dir/$name.out")"
    encoding="RFC 3267 BW-efficient"
    [ $payload = oa ] && encoding="RFC 3267 octet aligned"
    check_capture "$dir/$name.pcap" "$name, as sent"
    check_capture "$dir/$name-received.pcap" "$name, as received"
  done
done
