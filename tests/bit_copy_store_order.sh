#!/usr/bin/env bash
# Runs bit_copy_store_order under Valgrind's lackey, which traces every
# load and store, and checks each run's stores: inside the run's bytes,
# each at or after the end of the run's store before it (every byte once,
# in increasing address order), and together covering the run. Of the
# destination it reads only the first byte, and only when the run leaves
# bits of it alone, and the last, on the same terms.
#
# usage: bit_copy_store_order.sh VALGRIND DRIVER WORK_DIR
set -uo pipefail
valgrind=$1 driver=$2 dir=$3
mkdir -p "$dir" || exit 1
"$valgrind" --tool=lackey --trace-mem=yes --log-file="$dir/trace" "$driver" >"$dir/slots" ||
  { echo "the driver failed"; exit 1; }
awk '
  function hex(s,   i, v) {
    sub(/^0x/, "", s); v = 0
    for (i = 1; i <= length(s); ++i) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return v
  }
  FNR == NR {
    a = hex($2); base[NR] = a; lo[NR] = a + $3; hi[NR] = a + $4; size[NR] = $5
    read_first[NR] = $6; read_last[NR] = $7; n = NR; next
  }
  # The slot whose margin or run holds addr, or 0: slots lie in order.
  function slot(addr,   l, h, m) {
    l = 1; h = n
    while (l < h) { m = int((l + h + 1) / 2); if (base[m] - 16 <= addr) l = m; else h = m - 1 }
    return addr < base[l] - 16 || addr >= base[l] - 16 + size[l] ? 0 : l
  }
  /^ [LSM] / { split($2, f, ","); addr = hex(tolower(f[1])); bytes = f[2] + 0; l = slot(addr) }
  /^ [LM] / && l {
    for (b = addr; b < addr + bytes; ++b)
      if (!(b == lo[l] && read_first[l]) && !(b == hi[l] && read_last[l])) {
        printf "run %d: a load of %d bytes at %x reads byte %x, which it may not\n", l, bytes, addr, b
        bad++
        break
      }
  }
  /^ [SM] / && l {
    if (addr < lo[l] || addr + bytes - 1 > hi[l]) {
      printf "run %d: a store of %d bytes at %x lies outside its bytes %x ... %x\n", l, bytes, addr, lo[l], hi[l]
      bad++
    } else if (l in end && addr < end[l]) {
      printf "run %d: a store of %d bytes at %x comes after one that ended at %x\n", l, bytes, addr, end[l]
      bad++
    }
    if (addr + bytes > end[l]) end[l] = addr + bytes
  }
  END {
    for (i = 1; i <= n; ++i)
      if (end[i] != hi[i] + 1) { printf "run %d: its stores end at %x, the run at %x\n", i, end[i], hi[i] + 1; bad++ }
    printf "bit_copy_store_order: %d runs, %d faults\n", n, bad
    exit bad != 0
  }' "$dir/slots" "$dir/trace" | tail -n 20
