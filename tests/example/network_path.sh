#!/usr/bin/env bash
# The call over a real path with delay and jitter: a --send process and a
# --listen process in two network namespaces, joined through a third that
# holds vde2's wirefilter (this kernel has no netem) on veth, bridges and
# taps. Four cases, each a 20 s call, checked against the receiver's goals:
#   fixed      100 ms each way: nothing late or concealed, the WAV played is
#              the direct decode of the encoder's frames, mean playout delay
#              at most 40 ms over the fastest transit;
#   jitter     60 +- 40 ms, in order: at most 1 % of the frames sent late,
#              mean playout delay at most 120 ms;
#   reordered  the same with reordering;
#   stall      100 ms, and the path held for 1 s in mid-call, then released
#              at once: the receiver conceals through it, counts what came
#              too late, and is back at its target delay within 3 s.
# Skips (77) only when it cannot make namespaces or a tool is missing.
# Cleans up its namespaces and daemons on every way out.
#
# usage: network_path.sh VOICE_CALL WORK_DIR
set -uo pipefail
test_name=example_voice_call_network_path
. "$(dirname "$0")/lib.sh"
call=$1
dir=$2/network_path
clip=$(dirname "$0")/../../examples/voice_call/clip.wav

skip() {
  echo "SKIP: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for tool in ip vde_switch wirefilter; do
  command -v $tool >/dev/null || skip "$tool is not installed (Debian: iproute2 vde2)"
done
rm -rf "$dir" && mkdir -p "$dir" || fail "cannot make $dir"

tag=vc$$
wire=${tag}w sender_ns=${tag}s listener_ns=${tag}l
daemons=()
cleanup() {
  local pid
  for pid in "${daemons[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null; done
  for ns in $wire $sender_ns $listener_ns; do ip netns del "$ns" 2>/dev/null; done
}
trap cleanup EXIT
ip netns add "$wire" 2>/dev/null || skip "cannot make a network namespace here"
ip netns add "$sender_ns" && ip netns add "$listener_ns" || fail "cannot make namespaces"

in_wire() { ip netns exec "$wire" "$@"; }
listener_ip=10.231.$(($$ % 200)).1 sender_ip=10.231.$(($$ % 200)).2

# listener - veth - bridge L - tap L - vde_switch - wirefilter - tap S -
# bridge S - veth - sender. The media enters wirefilter from tap S, whose
# queue holds what a stopped wirefilter does not read: that is the stall.
setup_path() {
  local side ns ip
  for side in l s; do
    ns=$listener_ns ip=$listener_ip
    [ $side = s ] && ns=$sender_ns ip=$sender_ip
    ip link add v$side netns "$ns" type veth peer name w$side netns "$wire" || return 1
    ip -n "$ns" addr add "$ip/24" dev v$side && ip -n "$ns" link set v$side up &&
      ip -n "$ns" link set lo up || return 1
    in_wire ip tuntap add dev t$side mode tap || return 1
    in_wire ip link add b$side type bridge forward_delay 0 || return 1
    in_wire ip link set w$side master b$side && in_wire ip link set t$side master b$side || return 1
    in_wire ip link set w$side up && in_wire ip link set t$side up &&
      in_wire ip link set b$side up || return 1
  done
  # Static neighbours: no ARP round trip through the delay at the start.
  local mac_l mac_s
  mac_l=$(ip -n "$listener_ns" -br link show vl | awk '{print $3}')
  mac_s=$(ip -n "$sender_ns" -br link show vs | awk '{print $3}')
  ip -n "$listener_ns" neigh replace "$sender_ip" lladdr "$mac_s" dev vl nud permanent &&
    ip -n "$sender_ns" neigh replace "$listener_ip" lladdr "$mac_l" dev vs nud permanent
}
setup_path || fail "cannot build the path between the namespaces"

path_ready() {
  local ports
  ports=$(in_wire bridge link show)
  [ "$(grep -c 'state forwarding' <<<"$ports")" -eq 4 ] && ! grep -q NO-CARRIER <<<"$ports"
}

# Starts the wire with wirefilter's options; sets wire_pid to wirefilter's.
start_wire() {
  local case=$1
  shift
  rm -rf "$dir/$case.vde"
  in_wire vde_switch --daemon --hub --tap tl --sock "$dir/$case.vde" \
    --pidfile "$dir/$case.switch.pid" </dev/null >"$dir/$case.switch.log" 2>&1 ||
    fail "$case: vde_switch did not start: $(cat "$dir/$case.switch.log")"
  wait_for 5 test -s "$dir/$case.switch.pid" || fail "$case: vde_switch wrote no pid"
  daemons+=("$(cat "$dir/$case.switch.pid")")
  in_wire setsid -f sh -c 'echo $$ >"$0.group"; sleep infinity | wirefilter "$@" & echo $! >"$0.pid"; wait' \
    "$dir/$case.wire" -v "$dir/$case.vde:tap://ts" "$@" </dev/null >"$dir/$case.wire.log" 2>&1
  wait_for 5 test -s "$dir/$case.wire.pid" || fail "$case: wirefilter did not start"
  daemons+=("$(cat "$dir/$case.wire.group")")
  wire_pid=$(cat "$dir/$case.wire.pid")
  wait_for 5 grep -q starting "$dir/$case.wire.log" ||
    fail "$case: wirefilter did not start: $(cat "$dir/$case.wire.log")"
  # Every port of both bridges forwards, with its carrier (a veth's comes
  # up to a second after the link).
  wait_for 10 path_ready || fail "$case: the path did not come up: $(in_wire bridge link show)"
}

stop_wire() {
  kill -- "-$(cat "$dir/$1.wire.group")" 2>/dev/null
  kill "$(cat "$dir/$1.switch.pid")" 2>/dev/null
  daemons=()
}

# A 20 s input: the clip five times.
input=$dir/input.wav
data_bytes=$(($(stat -c %s "$clip") - 44))
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
{
  printf 'RIFF'; le32 $((36 + 5 * data_bytes)); printf 'WAVEfmt '
  printf '\x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data'; le32 $((5 * data_bytes))
  for _ in 1 2 3 4 5; do tail -c +45 "$clip"; done
} >"$input"

# One call over the wire: listener, then sender; the stall case stops
# wirefilter for a second in mid-call.
run_case() {
  local case=$1 stall=$2
  shift 2
  start_wire "$case" "$@"
  local port=5004
  timeout 60 ip netns exec "$listener_ns" "$call" --listen "$listener_ip:$port" \
    --output "$dir/$case.wav" --rtcp-interval 1 >"$dir/$case.listen" 2>&1 &
  local listener=$!
  wait_for 10 grep -q "listening on" "$dir/$case.listen" ||
    fail "$case: the listener did not start: $(cat "$dir/$case.listen")"
  timeout 60 ip netns exec "$sender_ns" "$call" --send "$listener_ip:$port" --input "$input" \
    --rtcp-interval 1 >"$dir/$case.send" 2>&1 &
  local sender=$!
  if [ "$stall" = stall ]; then
    sleep 8
    kill -STOP "$wire_pid" && sleep 1 && kill -CONT "$wire_pid"
  fi
  wait "$sender" || fail "$case: the sender failed: $(cat "$dir/$case.send")"
  wait "$listener" || fail "$case: the listener failed: $(cat "$dir/$case.listen")"
  stop_wire "$case"
  echo "== $case"
  sed -n '/^summary/,$p' "$dir/$case.listen"
}

# The figures of a case's summary.
read_case() {
  local f=$dir/$1.listen
  sent=$(figure "$dir/$1.send" "frames sent")
  late=$(figure "$f" "frames late")
  concealed=$(figure "$f" "frames concealed")
  mean=$(sed -nE 's/^  playout delay +mean ([0-9.]+) ms.*/\1/p' "$f")
  max=$(sed -nE 's/^  playout delay +mean [0-9.]+ ms, max ([0-9.]+) ms.*/\1/p' "$f")
  [ -n "$sent" ] && [ -n "$late" ] && [ -n "$mean" ] || fail "$1: no summary: $(cat "$f")"
}
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

# The fixed path's WAV is compared with the direct decode, which holds only
# while the listener's playout delay never adapted: a loaded machine can
# hold one packet long enough for a frame to be stretched. Such a call
# proves nothing either way and is made again, up to three times.
for attempt in 1 2 3; do
  run_case fixed nostall -d 100
  adapted=$(figure "$dir/fixed.listen" "adaptations")
  [ "$adapted" != 0 ] || break
  echo "the listener adapted its playout delay (attempt $attempt): made again"
done
[ "$adapted" = 0 ] ||
  fail "fixed: the listener adapted its playout delay three times: $(cat "$dir/fixed.listen")"
read_case fixed
received=$(figure "$dir/fixed.listen" "frames received")
[ "$received" = "$sent" ] || fail "fixed: $received of $sent frames came"
[ "$late" = 0 ] && [ "$concealed" = 0 ] && below "$mean" 40 ||
  fail "fixed: late $late, concealed $concealed, mean playout delay $mean ms (at most 40)"
grep -q "^  source .*CNAME sender\.[0-9]*@$sender_ip" "$dir/fixed.listen" ||
  fail "fixed: the CNAME does not name the sender's address $sender_ip"
# The played WAV is the direct decode of the encoder's frames, which the
# call in one process proves of its own WAV. That call goes without video:
# only its sound is wanted. It proves it only when its playout delay never
# adapted and no frame came after its time, and a loaded machine (the
# thread sanitizer's, say) can hold a packet long enough for either: such a
# run proves nothing either way and is made again, up to three times. A
# frame lost or damaged, or a WAV that differs, fails at once.
held_back() {
  grep -q "direct decode      not compared: the playout delay adapted" "$1" && return 0
  grep -q "direct decode      not compared: [0-9]* frames were concealed" "$1" &&
    [ "$(figure "$1" "frames lost")" = 0 ] && [ "$(figure "$1" "frames late")" != 0 ] &&
    grep -qE "^  frames concealed +([0-9]+) \(\1 missing at their time, 0 damaged\)" "$1"
}
direct_ok=
for attempt in 1 2 3; do
  timeout 60 "$call" --input "$input" --loss 0 --reorder 0 --duplicate 0 --no-video \
    --output "$dir/direct.wav" \
    >"$dir/direct.out" 2>&1 ||
    fail "the call in one process failed: $(cat "$dir/direct.out")"
  if grep -q "direct decode      identical" "$dir/direct.out"; then
    direct_ok=1
    break
  fi
  held_back "$dir/direct.out" ||
    fail "the call in one process is not lossless: $(cat "$dir/direct.out")"
  echo "the call in one process was held back by the load (attempt $attempt): made again"
done
[ -n "$direct_ok" ] ||
  fail "the call in one process was held back three times: $(cat "$dir/direct.out")"
cmp -s "$dir/fixed.wav" "$dir/direct.wav" ||
  fail "fixed: the listener played other sound than the direct decode"
echo "fixed: $sent frames, late $late, concealed $concealed, mean playout delay $mean ms, max $max ms; the WAV is the direct decode"

for case in jitter reordered; do
  options="-d 60+40"
  [ $case = reordered ] && options="-d 60+40 -N"
  run_case $case nostall $options
  read_case $case
  allowed=$((sent / 100))
  [ "$late" -le "$allowed" ] && below "$mean" 120 ||
    fail "$case: late $late of $sent (at most $allowed), mean playout delay $mean ms (at most 120)"
  echo "$case: $sent frames, late $late ($(awk -v l="$late" -v s="$sent" 'BEGIN { printf "%.2f", 100 * l / s }') %), mean playout delay $mean ms, max $max ms"
done

run_case stall stall -d 100
read_case stall
recovered=$(sed -nE 's/^  stall +([0-9]+) ms without a packet; back at its target ([0-9]+) ms after$/\2/p' "$dir/stall.listen")
gap=$(sed -nE 's/^  stall +([0-9]+) ms without a packet.*/\1/p' "$dir/stall.listen")
[ -n "$gap" ] && [ "$gap" -ge 800 ] && [ "$concealed" -ge 40 ] && [ "$late" -gt 0 ] &&
  [ -n "$recovered" ] && [ "$recovered" -le 3000 ] ||
  fail "stall: a pause of '$gap' ms, concealed $concealed, late $late, back at the target after '$recovered' ms (at most 3000)"
echo "stall: a pause of $gap ms, concealed $concealed, late $late, back at its target $recovered ms after it"
echo "$test_name: 4 cases over wirefilter met their goals"
