// The short bit copies of bench_bits, one call of each, for arm_cycles.sh
// to trace under qemu-arm and hand to the cycle model: b_copy, the scalar
// reference and b_copy_litend_to_bigend_word, at the voice frames' sizes
// and both offset pairs of the bench.
//
// It prints where the library and the program lie and the address of
// marker(), then one line "case K COPY N S D" for each case. marker(2 K)
// and marker(2 K + 1) each come just before a call of case K: the
// instructions run between the second marker and the next one are one
// call's, the first call having bound the library's symbol.

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "lumo/bit_copy.h"
#include "scalar_copy.h"

namespace {

// Source and destination as bench_bits lays them out: 2 KiB apart modulo
// 4 KiB, a cache line into the arena.
alignas(4096) uint8_t arena[4 * 8192];

void scalar_entry(const uint8_t *src, uint32_t s, uint8_t *dst, uint32_t d, uint16_t n) {
  lumo_bench::scalar_copy(src, s, dst, d, n);
}

void word_entry(const uint8_t *src, uint32_t s, uint8_t *dst, uint32_t d, uint16_t n) {
  b_copy_litend_to_bigend_word(src, s, dst, d, n);
}

using copy_fn = void (*)(const uint8_t *, uint32_t, uint8_t *, uint32_t, uint16_t);

struct copy_kind {
  const char *name;
  copy_fn copy;
};

const void *base_of(const void *address) {
  Dl_info info;
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace

// A call the trace can find, that the compiler may not leave out.
extern "C" [[gnu::noinline]] void marker(int k) { __asm__ volatile("" : : "r"(k) : "memory"); }

int main() {
  for (size_t i = 0; i < sizeof arena; ++i) arena[i] = static_cast<uint8_t>(i * 37 + (i >> 8));
  const uint8_t *src = arena + 64;
  uint8_t *dst = arena + 2 * 8192 + 2048 + 64;
  const copy_kind kinds[] = {{"scalar", scalar_entry}, {"b_copy", b_copy}, {"word", word_entry}};
  std::printf("library %p\nprogram %p\nmarker %p\n", base_of(reinterpret_cast<void *>(&b_copy)),
              base_of(reinterpret_cast<void *>(&marker)), reinterpret_cast<void *>(&marker));
  int k = 0;
  for (const copy_kind &kind : kinds)
    for (const uint16_t n : {253, 477, 480})
      for (const uint32_t d : {3u, 5u}) {
        std::printf("case %d %s %u 3 %u\n", k, kind.name, static_cast<unsigned>(n),
                    static_cast<unsigned>(d));
        for (int call = 0; call < 2; ++call) {
          marker(2 * k + call);
          kind.copy(src, 3, dst, d, n);
        }
        ++k;
      }
  marker(2 * k);
  return 0;
}
