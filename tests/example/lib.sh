# Shared by the voice call's process tests: failing with a message, bounded
# waits, and free ports on 127.0.0.1. Every wait is bounded: a hang is a
# failure with a message, never a stuck suite.

fail() {
  echo "$test_name: $*" >&2
  exit 1
}

# Skips the test (77) when tshark is missing. The two expert-info values the
# tshark checks read: the group of the H.264 dissector's "[Not decoded yet]"
# notes (PI_UNDECODED) and the least severity that fails (PI_WARN).
undecoded_group=83886080
warning=6291456
require_tshark() {
  if ! command -v tshark >/dev/null; then
    echo "SKIP: tshark is not installed (Debian: tshark)"
    exit 77
  fi
}

# Skips the test (77) when ffmpeg, or its encoder $1, is missing.
require_ffmpeg_encoder() {
  if ! command -v ffmpeg >/dev/null; then
    echo "SKIP: ffmpeg is not installed (Debian: ffmpeg)"
    exit 77
  fi
  if [[ $(ffmpeg -hide_banner -encoders 2>/dev/null) != *"$1"* ]]; then
    echo "SKIP: ffmpeg has no $1 encoder (Debian: ffmpeg with $1)"
    exit 77
  fi
}

# Waits until the command succeeds, at most $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local tries=$((seconds * 20))
  while ! "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.05
  done
}

# Whether a UDP port is bound on this machine (IPv4).
port_bound() {
  local hex
  hex=$(printf ':%04X ' "$1")
  grep -q "$hex" /proc/net/udp
}

# An even port whose pair is free now, drawn from the 3000 pairs above
# base ($1), below the system's ephemeral ports (32768 on), so that no call
# that asks the system for a port can take it meanwhile; each test script
# has a base of its own.
free_port() {
  local port tries=0
  while [ $tries -lt 200 ]; do
    port=$(($1 + ((RANDOM + $$ + tries) % 3000) * 2))
    if ! port_bound "$port" && ! port_bound $((port + 1)); then
      echo "$port"
      return 0
    fi
    tries=$((tries + 1))
  done
  return 1
}

# The number after a summary label, from a file of output.
figure() {
  sed -nE "s/^  $2 +([0-9]+).*/\1/p" "$1" | head -n 1
}
