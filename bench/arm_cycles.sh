#!/usr/bin/env bash
# The handset's cost of the bit copies' rows, by a cycle model: qemu-arm
# runs the armv7a build but is no measure of its speed.
#
# Takes the armv7a product (clang, Thumb-2, NEON; the armv7a preset is
# configured and built here, -j4), and the rows of bit_rows_portable.cpp
# compiled with the product's own command for that file's NEON peer into
# out/armv7a/arm_cycles/ (the product does not change). In each row it
# finds the inner loop of the widest blocks (the costliest one where the
# row has one per shift count), hands its body to llvm-mca with LLVM's
# Cortex-A57 model, and prints the model's cycles per 16 destination
# bytes, then the ratios the NEON rows are judged by. Then it traces the
# short copies of bench_bits under qemu-arm and prints the model's cycles
# for one whole call of each (see short_runs below). A figure never fails
# anything: the script exits 0, and skips with its reason where a tool or
# the product is missing.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 0

preset_dir=out/armv7a
work=$PWD/$preset_dir/arm_cycles
product=$preset_dir/liblumo_rtp_common.so
mca_cpu=cortex-a57
triple=thumbv7a-linux-gnueabihf

skip() {
  echo "arm_cycles: skipped: $*"
  exit 0
}

for tool in llvm-mca llvm-objdump clang++ cmake ninja; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (Debian: llvm clang cmake ninja-build)"
done
mkdir -p out/logs
if ! { cmake --preset armv7a && cmake --build --preset armv7a -j 4; } >out/logs/arm_cycles.log 2>&1; then
  skip "the armv7a product does not build (see out/logs/arm_cycles.log)"
fi
[ -e "$product" ] || skip "no $product after the armv7a build"
mkdir -p "$work"

# The portable rows, compiled as the product compiles its NEON rows.
neon_command=$(ninja -C "$preset_dir" -t commands liblumo_rtp_common.so | grep -m1 -- '-c [^ ]*/bit_rows_neon\.cpp')
[ -n "$neon_command" ] || skip "no compile command for bit_rows_neon.cpp in $preset_dir"
portable_command=$(awk -v obj="$work/bit_rows_portable.o" '{
    out = ""
    for (i = 1; i <= NF; i++) {
      if ($i == "-MD") continue
      if ($i == "-MT" || $i == "-MF" || $i == "-o") { i++; continue }
      if ($i == "-c") { i++; sub(/bit_rows_neon\.cpp$/, "bit_rows_portable.cpp", $i); out = out " -c " $i; continue }
      out = out " " $i
    }
    print out " -o " obj
  }' <<<"$neon_command")
if ! (cd "$preset_dir" && eval "$portable_command") >>out/logs/arm_cycles.log 2>&1; then
  skip "bit_rows_portable.cpp does not compile for the armv7a target (see out/logs/arm_cycles.log)"
fi

# The awk function both readers of llvm-objdump's addresses use.
awk_hex='
  function hex(h,   v, i) {  # mawk has no strtonum
    v = 0
    h = tolower(h); sub(/^0x/, "", h)
    for (i = 1; i <= length(h); i++) v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
    return v
  }'

# Writes each inner loop of the symbol in the object whose iterations do
# the most destination bytes (the widest blocks; a row may have one such
# loop per shift count) as an assembly file for llvm-mca, out.s.1,
# out.s.2 ..., and prints those bytes. The whole function is read, past
# the data of a jump table in it. The bytes of one iteration are the step
# of the row's index (a row indexes its source and destination alike), or
# where the loop walks pointers instead, what the pointer its test compares
# moves by. Counting the stores instead would count a spill to the stack
# as well.
extract_loops() {  # object symbol out.s
  llvm-objdump -d --no-show-raw-insn --triple="$triple" --mattr=+neon "$1" |
    awk -v sym="$2" -v out="$3" "$awk_hex"'
      # The bytes an instruction moves the register r by, or -1 if it
      # moves it by an amount not seen here; 0 if it leaves it alone.
      function moves(line, r,   f, n_f, list, regs) {
        n_f = split(line, f, /[ \t,]+/)
        if ((f[1] == "adds" || f[1] == "add" || f[1] == "add.w") && f[2] == r) {
          if (n_f == 3 && f[3] ~ /^#[0-9]+$/) return substr(f[3], 2) + 0
          if (n_f == 4 && f[3] == r && f[4] ~ /^#[0-9]+$/) return substr(f[4], 2) + 0
          return -1
        }
        if (line ~ ("\\[" r "(:[0-9]+)?\\]!")) {
          if (!match(line, /\{[^}]*\}/)) return -1
          list = substr(line, RSTART, RLENGTH)
          if (index(list, "[")) return -1  # lanes: not a whole block
          return 8 * split(list, regs, /,/)
        }
        if (index(line, "[" r "], ")) return -1
        if (f[2] == r && f[1] !~ /^(cmp|cmn|tst|teq|v|st|b)/) return -1
        return 0
      }
      # The destination bytes of one iteration of the loop at[a ... z].
      function step_of(a, z,   i, f, n_f, s, r, k, m) {
        s = 0
        for (i = a; i <= z; i++) {
          n_f = split(text[i], f, /[ \t,]+/)
          if (f[1] == "adds" && n_f == 3 && f[3] ~ /^#[0-9]+$/) s = substr(f[3], 2) + 0
          if (f[1] == "add.w" && n_f == 4 && f[2] == f[3] && f[4] ~ /^#[0-9]+$/) s = substr(f[4], 2) + 0
        }
        if (s > 0) return s
        for (i = z; i >= a && !r; i--) {
          n_f = split(text[i], f, /[ \t,]+/)
          if (f[1] == "cmp" && n_f == 3) { r = f[2]; k = f[3] }
        }
        if (!r) return 0
        for (m = 0; m < 2; m++) {
          s = 0
          for (i = a; i <= z; i++) {
            n_f = moves(text[i], r)
            if (n_f < 0) { s = 0; break }
            s += n_f
          }
          if (s > 0) return s
          r = k
        }
        return 0
      }
      /^[0-9a-f]+ <.*>:$/ {
        name = $0; sub(/^[0-9a-f]+ </, "", name); sub(/>:$/, "", name)
        # Reads on to the end: an early exit would break the pipe.
        if (name !~ /^\$/) inside = name == sym
        next
      }
      inside && /^ *[0-9a-f]+:[ \t]/ {
        addr = hex(substr($1, 1, length($1) - 1))
        line = $0
        sub(/^ *[0-9a-f]+:[ \t]*/, "", line)
        sub(/[ \t]*@.*$/, "", line)
        n++; at[n] = addr; text[n] = line
        split(line, f, /[ \t]+/)
        if (f[1] ~ /^b(eq|ne|hs|lo|hi|ls|ge|lt|gt|le|mi|pl|cs|cc)?(\.w)?$/ &&
            match(line, /0x[0-9a-f]+/)) {
          target = hex(substr(line, RSTART, RLENGTH))
          if (target < addr) { loops++; last[loops] = n; first[loops] = target }
        }
      }
      END {
        best = 0
        for (l = 1; l <= loops; l++) {
          for (a = last[l]; a > 1 && at[a - 1] >= first[l]; a--) continue
          start[l] = a
          inner = 1  # a loop with another loop in it is not an inner loop
          for (o = 1; o <= loops; o++)
            if (o != l && last[o] >= a && last[o] < last[l] && first[o] >= first[l]) inner = 0
          bytes[l] = inner && at[a] == first[l] ? step_of(a, last[l]) : 0
          if (bytes[l] > best) best = bytes[l]
        }
        if (best == 0) exit 1
        files = 0
        for (l = 1; l <= loops; l++) {
          if (bytes[l] != best) continue
          file = out "." ++files
          print ".syntax unified\n.thumb\n.Lloop:" > file
          for (i = start[l]; i <= last[l]; i++) {
            line = text[i]
            if (i == last[l]) sub(/0x[0-9a-f]+.*$/, ".Lloop", line)
            print "\t" line > file
          }
          close(file)
        }
        print best
      }'
}

# The model's cycles per iteration of the loop in the file.
mca_cycles() {  # file.s
  llvm-mca -mtriple="$triple" -mcpu="$mca_cpu" -iterations=200 "$1" 2>>out/logs/arm_cycles.log |
    awk '/^Iterations:/ { it = $2 } /^Total Cycles:/ { c = $3 } END { if (it > 0) printf "%.2f", c / it }'
}

declare -A per16
rows=(join_byte_row:_ZN4lumo4bits13join_byte_rowEPhPKhjj
      join_word_row:_ZN4lumo4bits13join_word_rowEPhPKhjj
      copy_word_row:_ZN4lumo4bits13copy_word_rowEPhPKhj)
echo "bit-copy rows on the $mca_cpu model of llvm-mca ($triple, the armv7a preset's flags)"
printf '  %-9s %-14s %6s %12s %12s %14s\n' build row insns bytes/iter cycles/iter "cycles/16 B"
for build in neon:"$product" portable:"$work/bit_rows_portable.o"; do
  name=${build%%:*} object=${build#*:}
  for row in "${rows[@]}"; do
    label=${row%%:*} symbol=${row#*:}
    file=$work/${name}_$label.s
    rm -f "$file".*
    if ! bytes=$(extract_loops "$object" "$symbol" "$file") || [ "${bytes:-0}" -eq 0 ]; then
      printf '  %-9s %-14s no inner loop found\n' "$name" "$label"
      continue
    fi
    # One loop per shift count where a row has them: the costliest counts.
    cycles= insns= loops=0
    for loop in "$file".*; do
      c=$(mca_cycles "$loop")
      [ -n "$c" ] || { cycles=; break; }
      loops=$((loops + 1))
      if [ -z "$cycles" ] || awk -v a="$c" -v b="$cycles" 'BEGIN { exit !(a > b) }'; then
        cycles=$c insns=$(($(wc -l <"$loop") - 3))
      fi
    done
    [ -n "$cycles" ] || { printf '  %-9s %-14s llvm-mca gave no figure\n' "$name" "$label"; continue; }
    per16[$name.$label]=$(awk -v c="$cycles" -v b="$bytes" 'BEGIN { printf "%.2f", c * 16 / b }')
    note=
    [ "$loops" -gt 1 ] && note="  (the costliest of $loops loops)"
    printf '  %-9s %-14s %6d %12d %12s %14s%s\n' "$name" "$label" "$insns" "$bytes" "$cycles" \
      "${per16[$name.$label]}" "$note"
  done
done

ratio() {  # what a b goal
  [ -n "${per16[$2]:-}" ] && [ -n "${per16[$3]:-}" ] || return 0
  printf '  %-48s %6.2f / %6.2f = %5.2f  %s\n' "$1" "${per16[$2]}" "${per16[$3]}" \
    "$(awk -v a="${per16[$2]}" -v b="${per16[$3]}" 'BEGIN { printf "%.2f", a / b }')" "$4"
}
echo "ratios of cycles per 16 destination bytes (below 1: the first is cheaper)"
ratio "NEON join_byte_row / NEON copy_word_row" neon.join_byte_row neon.copy_word_row "(goal <= 2)"
ratio "NEON join_word_row / NEON copy_word_row" neon.join_word_row neon.copy_word_row "(goal <= 2)"
ratio "NEON join_byte_row / portable join_byte_row" neon.join_byte_row portable.join_byte_row \
  "(goal <= 0.5)"
ratio "NEON join_word_row / portable join_word_row" neon.join_word_row portable.join_word_row \
  "(goal <= 0.5)"
echo "the model sees the loop's instructions only: no cache or memory latency, no branch"
echo "mispredictions, no row's lead-in or last few bytes"

# ---- short runs: the instructions of one whole call --------------------------
#
# bit_copy_calls (bench/bit_copy_calls.cpp) makes the short copies of
# bench_bits under qemu-arm, one instruction a translation block, so that
# qemu's log names every instruction run. The instructions of one call, in
# the order they ran (those of the library, or of the scalar reference in
# the program), become one block for llvm-mca, every branch kept as an
# instruction that the model does not follow: the model's cycles per call
# of a loop that makes that call again and again, as the bench does.

# Writes out.K.s for case K of the program's cases from qemu's log, and
# prints "K copy n s d instructions" for each.
trace_calls() {  # library.dis program.dis calls.out qemu.log out
  awk -v out="$5" "$awk_hex"'
    # The instructions of the library, and of the scalar reference.
    FILENAME == ARGV[1] || FILENAME == ARGV[2] {
      if ($0 ~ /^[0-9a-f]+ <.*>:$/) { inside = FILENAME == ARGV[1] || $0 ~ /scalar_copy/; next }
      if (inside && $0 ~ /^ *[0-9a-f]+:[ \t]/) {
        a = hex(substr($1, 1, length($1) - 1))
        line = $0
        sub(/^ *[0-9a-f]+:[ \t]*/, "", line)
        sub(/[ \t]*@.*$/, "", line)
        if (FILENAME == ARGV[1]) library[a] = line; else program[a] = line
      }
      next
    }
    FILENAME == ARGV[3] {
      if ($1 == "library") library_base = hex($2)
      if ($1 == "program") program_base = hex($2)
      if ($1 == "marker") marker = hex($2) - hex($2) % 2  # less the Thumb bit
      if ($1 == "case") { what[$2] = $3 " " $4 " " $5 " " $6; cases = $2 + 1 }
      next
    }
    # "Trace 0: host [flags/pc/...]": marker entry m - 1 starts region m.
    $1 == "Trace" {
      split($4, f, "/")
      pc = hex(f[2])
      if (pc == marker) { m++; next }
      if (m < 2 || m % 2 == 1) next  # before a case, or its first call
      k = (m - 2) / 2
      if ((pc - library_base) in library) line = library[pc - library_base]
      else if ((pc - program_base) in program) line = program[pc - program_base]
      else next
      n[k]++
      body[k, n[k]] = line
    }
    END {
      for (k = 0; k < cases; k++) {
        file = out "." k ".s"
        print ".syntax unified\n.thumb\n.Lcall:" > file
        for (i = 1; i <= n[k]; i++) {
          line = body[k, i]
          # Every branch goes to the start of the call; the model ignores it.
          if (match(line, /0x[0-9a-f]+ <[^>]*>/))
            line = substr(line, 1, RSTART - 1) ".Lcall" substr(line, RSTART + RLENGTH)
          # A compare and branch only goes forward: its compare stands in.
          if (line ~ /^cbn?z/) { split(line, f, /[ \t,]+/); line = "cmp\t" f[2] ", #0" }
          # The model charges the 16-bit pop of one or two registers 16
          # cycles, of three 2: every pop goes as the load of registers it
          # is, which it charges a cycle for each one or two.
          if (line ~ /^pop/) { sub(/^pop/, "ldm", line); sub(/\{/, "sp!, {", line) }
          # A call goes as a plain branch: the model let a call'"'"'s second
          # micro-op wait some 60 cycles behind younger instructions, which
          # held up everything after it (bls, blo ... are no calls).
          if (match(line, /^blx?(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?(\.w)?\t/)) {
            split(substr(line, 1, RLENGTH - 1), f, ".")
            target = substr(line, RLENGTH + 1)
            line = f[1] ~ /^blx/ ? "bx" substr(f[1], 4) "\t" target : "b" substr(f[1], 3) ".w\t" target
          }
          print "\t" line > file
        }
        close(file)
        print k, what[k], n[k] + 0
      }
    }' "${@:1:4}"
}

short_runs() {
  local program=$preset_dir/bit_copy_calls log=$work/calls.log one_insn=-singlestep
  command -v qemu-arm >/dev/null || { echo "short runs: skipped: qemu-arm is not installed (Debian: qemu-user)"; return; }
  [ -x "$program" ] || { echo "short runs: skipped: no $program after the armv7a build"; return; }
  # The option's newer name, where this qemu has it.
  local help
  help=$(qemu-arm -h 2>&1)
  [[ $help == *-one-insn-per-tb* ]] && one_insn=-one-insn-per-tb
  if ! qemu-arm -L /usr/arm-linux-gnueabihf "$one_insn" -d exec,nochain -D "$log" "$program" \
      >"$work/calls.out" 2>>out/logs/arm_cycles.log; then
    echo "short runs: skipped: $program failed under qemu-arm (see out/logs/arm_cycles.log)"
    return
  fi
  llvm-objdump -d --no-show-raw-insn --triple="$triple" --mattr=+neon "$product" >"$work/library.dis"
  llvm-objdump -d --no-show-raw-insn --triple="$triple" --mattr=+neon "$program" >"$work/program.dis"
  rm -f "$work"/call.*.s
  local cases
  cases=$(trace_calls "$work/library.dis" "$work/program.dis" "$work/calls.out" "$log" "$work/call")
  rm -f "$log"
  declare -A per_call
  echo "short runs on the $mca_cpu model: one call's instructions as they ran under qemu-arm"
  printf '  %-8s %5s %-9s %6s %12s\n' copy bits offsets insns cycles/call
  local k copy n s d insns c
  while read -r k copy n s d insns; do
    c=
    [ "$insns" -gt 0 ] && c=$(mca_cycles "$work/call.$k.s")
    if [ -z "$c" ]; then
      printf '  %-8s %5s %-9s no figure\n' "$copy" "$n" "$s -> $d"
      continue
    fi
    per_call[$copy.$n.$d]=$c
    printf '  %-8s %5s %-9s %6d %12s\n' "$copy" "$n" "$s -> $d" "$insns" "$c"
  done <<<"$cases"
  echo "ratios of cycles per call (below 1: the first is cheaper)"
  local pair what
  for pair in b_copy:scalar word:b_copy; do
    for n in 253 477 480; do
      for d in 3 5; do
        if [ -z "${per_call[${pair%%:*}.$n.$d]:-}" ] || [ -z "${per_call[${pair#*:}.$n.$d]:-}" ]; then
          continue
        fi
        [ "$d" = 3 ] && what=equal || what=unequal
        printf '  %-40s %7s / %7s = %5.2f\n' "${pair%%:*} / ${pair#*:}, $n bits, $what" \
          "${per_call[${pair%%:*}.$n.$d]}" "${per_call[${pair#*:}.$n.$d]}" \
          "$(awk -v a="${per_call[${pair%%:*}.$n.$d]}" -v b="${per_call[${pair#*:}.$n.$d]}" 'BEGIN { printf "%.2f", a / b }')"
      done
    done
  done
  echo "a call's instructions as one block: no cache or memory latency, every branch predicted"
}

short_runs
exit 0
