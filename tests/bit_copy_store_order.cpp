// The stores of b_copy and the word copy, for a trace of them: one call per
// slot of a zeroed array that nothing else writes, over every pair of a few
// source and destination offsets and many counts, short runs and rows.
// Prints "slot ADDRESS FIRST LAST" for each call: the slot's destination
// pointer and the indices of the run's first and last destination bytes.
// bit_copy_store_order.sh runs it under Valgrind's lackey and checks that
// each run's bytes were stored once each, in increasing address order.
// Runs of 2048 bits and more at equal offsets are left out: they go to the
// C library's copy, whose order of stores is its own.

#include <cstdint>
#include <cstdio>

#include "lumo/bit_copy.h"

namespace {

constexpr unsigned slot = 320;  // a run of up to 2047 bits and a margin
constexpr unsigned slots = 6000;
alignas(64) uint8_t destination[slots * slot];
uint8_t source[1024];

}  // namespace

int main() {
  for (unsigned i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 151 + 7);
  unsigned k = 0;
  for (int form = 0; form < 2; ++form)
    for (unsigned n = 1; n < 2048; n += n < 600 ? 3 : 37)
      for (uint32_t s = 0; s < 16; s += 5)
        for (uint32_t d = 0; d < 8; d += 3) {
          if (k == slots) return 1;
          uint8_t *out = destination + slot * k++ + 16;
          std::printf("slot %p %u %u\n", static_cast<void *>(out), d / 8, (d % 8 + n - 1) / 8);
          if (form == 0)
            b_copy(source, s, out, d, static_cast<uint16_t>(n));
          else
            b_copy_litend_to_bigend_word(source, s, out, d, static_cast<uint16_t>(n));
        }
  return 0;
}
