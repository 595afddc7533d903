#!/usr/bin/env bash
# A table of hostile peers against a --listen receiver (in the asan preset,
# the AddressSanitizer and UndefinedBehaviorSanitizer build, which aborts
# on the first fault): a stray source before the real one, a stray BYE,
# sequence and timestamp jumps, packets larger than any bound, a flood of
# 150,000 datagrams (a queue without a bound grew to 400 MB under them),
# control bytes in a CNAME, an empty SDES, and the other payload format.
# Each row's call must still play as its checks say.
#
# usage: hostile_packets.sh VOICE_CALL HOSTILE_PEER WORK_DIR
set -uo pipefail
test_name=example_voice_call_hostile_packets
. "$(dirname "$0")/lib.sh"
call=$1 peer=$2
dir=$3/hostile_packets
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"

# attack | checks, in bash arithmetic over the figures read below
rows=(
  "stray-ssrc-first|status == 0 && bye && received == 100 && foreign >= 1 && rr >= 1 && ours"
  "stray-bye|status == 0 && bye && received == 100 && rtcp_foreign >= 1 && rr >= 1"
  "sequence-30000-ahead|status == 0 && bye && received == 100 && jumps == 1 && rr_lost == 0"
  "five-1000-ahead|status == 0 && bye && played >= 90 && ticks <= 130 && rr >= 1"
  "timestamp-2^31|status == 0 && bye && received == 100 && ts_jumps == 1 && jitter_us < 20000"
  "timestamp-200-frames|status == 0 && bye && received == 100 && ts_jumps == 1 && ticks <= 110"
  "4000-no-data|status == 0 && bye && received == 100 && malformed == 1 && ticks <= 110"
  "oversized|status == 0 && bye && received == 100 && malformed == 1"
  "cname-escapes|status == 0 && bye && received == 100 && escaped && !raw_escape"
  "empty-sdes|status == 0 && bye && received == 100 && rtcp_malformed == 0"
  "flood|status == 0 && bye && received == 100 && memory_kb <= base_memory_kb + 16384"
  "octet-aligned|status == 1 && oa_hint"
)

number() { sed -nE "s/$2/\1/p" "$1" | head -n 1; }
base_memory_kb=
seed=1
for row in "${rows[@]}"; do
  attack=${row%%|*} checks=${row#*|}
  port=$(free_port 32000 2>/dev/null || free_port 12000) || fail "no free port"
  out=$dir/${attack//^/}
  timeout 60 "$call" --listen "127.0.0.1:$port" --idle 1.5 --rtcp-interval 0.5 \
    --output "$out.wav" >"$out.listen" 2>"$out.err" &
  listener=$!
  wait_for 10 grep -q "listening on" "$out.listen" || fail "$attack: the listener did not start"
  timeout 60 "$peer" "$attack" 127.0.0.1 "$port" $((seed++)) >"$out.peer" 2>&1 ||
    fail "$attack: the peer failed: $(cat "$out.peer")"
  wait "$listener"
  status=$?
  f=$out.listen
  received=$(figure "$f" "frames received")
  played=$(number "$f" '^  playout clock +[0-9]+ ticks of 20 ms: ([0-9]+) frames played.*')
  ticks=$(figure "$f" "playout clock")
  malformed=$(figure "$f" "packets malformed")
  foreign=$(number "$f" '^  packets malformed +[0-9]+ \(and ([0-9]+) of another stream.*')
  rtcp_malformed=$(number "$f" '^  packets malformed .* ([0-9]+) RTCP, .*')
  rtcp_foreign=$(number "$f" '^  packets malformed .* ([0-9]+) RTCP of another stream.*')
  jumps=$(figure "$f" "packets dropped")
  ts_jumps=$(number "$f" '^  packets dropped +[0-9]+ sequence jumps, ([0-9]+) timestamp.*')
  # In microseconds as a plain decimal: "0.188 ms" pasted into "0188" would
  # be an octal number to the checks' arithmetic.
  jitter_us=$(sed -nE 's/^  jitter +([0-9]+\.[0-9]{3}) ms.*/\1/p' "$f" | awk '{ printf "%.0f", $1 * 1000 }')
  memory_kb=$(sed -nE 's/^  memory +([0-9]+)\.([0-9]) MB.*/\1 \2/p' "$f" | awk '{ print $1 * 1024 + $2 * 102 }')
  rr=$(number "$out.peer" '^sent [0-9]+ rr ([0-9]+).*')
  rr_lost=$(number "$out.peer" '.* lost (-?[0-9]+)$')
  ssrc=$(number "$out.peer" '.* ssrc ([0-9A-F]+).*')
  bye=0 ours=0 escaped=0 raw_escape=0 oa_hint=0
  grep -q "ended              on the sender's BYE" "$f" && bye=1
  [ -n "$ssrc" ] && grep -q "^  source             SSRC $ssrc," "$f" && ours=1
  grep -qF 'CNAME \x1b[2J\x1b[Hgotcha\x07\xff' "$f" && escaped=1
  grep -q $'\x1b' "$f" && raw_escape=1
  grep -q "the packets look octet-aligned: try --payload oa" "$out.err" && oa_hint=1
  [ "$attack" = stray-ssrc-first ] && base_memory_kb=$memory_kb
  # A figure the checks name must be in the summary.
  for v in received played ticks malformed foreign rtcp_malformed rtcp_foreign jumps ts_jumps \
    jitter_us memory_kb rr rr_lost base_memory_kb; do
    [[ $checks == *$v* ]] && [ -z "${!v}" ] && fail "$attack: no '$v' figure: $(cat "$f" "$out.peer")"
    [ -n "${!v}" ] || eval "$v=0"
  done
  if ! (( $checks )); then
    fail "$attack: not ($checks): status $status, received $received, played $played, ticks $ticks, malformed $malformed, foreign $foreign, RTCP malformed $rtcp_malformed, RTCP foreign $rtcp_foreign, jumps $jumps, timestamp jumps $ts_jumps, jitter ${jitter_us} us, memory ${memory_kb} kB, rr $rr, rr lost $rr_lost
$(cat "$f" "$out.err" "$out.peer")"
  fi
  echo "$attack: ok (status $status, received $received, ticks $ticks, memory ${memory_kb} kB)"
done
echo "$test_name: ${#rows[@]} hostile peers, the call played through each"
