// The stores of b_copy and the word copy, for a trace of them: one call per
// slot of a zeroed array that nothing else writes, over every pair of a few
// source and destination offsets and many counts: short runs, rows, and a
// few long runs up to the longest. Prints "slot ADDRESS FIRST LAST SIZE
// READ_FIRST READ_LAST" for each call: the slot's destination pointer, the
// indices of the run's first and last destination bytes, the bytes of the
// slot from 16 before the pointer, and whether the run leaves bits of its
// first and of its last byte alone (1) or not (0). bit_copy_store_order.sh
// runs it under Valgrind's lackey and checks that each run's bytes were
// stored once each, in increasing address order, and that no other
// destination byte was read.

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "lumo/bit_copy.h"

namespace {

constexpr unsigned margin = 16;
constexpr unsigned slot_of(unsigned n) { return (n + 7) / 8 + 2 * margin + 16; }

constexpr unsigned short_slots = 6000, long_slots = 120;
alignas(64) uint8_t destination[short_slots * slot_of(2047) + long_slots * slot_of(65535)];
uint8_t source[65535 / 8 + 16];
uint8_t *next = destination;

// One call of each form per pair of offsets, each into a slot of its own.
bool copy_all(unsigned n) {
  for (int form = 0; form < 2; ++form)
    for (uint32_t s = 0; s < 16; s += 5)
      for (uint32_t d = 0; d < 8; d += 3) {
        if (next + slot_of(n) > destination + sizeof destination) return false;
        uint8_t *out = next + margin;
        next += slot_of(n);
        std::printf("slot %p %u %u %u %d %d\n", static_cast<void *>(out), d / 8,
                    (d % 8 + n - 1) / 8, slot_of(n), d % 8 != 0, (d + n) % 8 != 0);
        if (form == 0)
          b_copy(source, s, out, d, static_cast<uint16_t>(n));
        else
          b_copy_litend_to_bigend_word(source, s, out, d, static_cast<uint16_t>(n));
      }
  return true;
}

}  // namespace

int main() {
  for (unsigned i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 151 + 7);
  for (unsigned n = 1; n < 2048; n += n < 600 ? 3 : 37)
    if (!copy_all(n)) return 1;
  for (unsigned n : {2048u, 2055u, 4109u, 20000u, 65535u})
    if (!copy_all(n)) return 1;
  return 0;
}
