// The rows of the bit-run copies on x86-64: 32-byte AVX2 blocks where the
// processor has AVX2, the 16-byte SSE2 blocks of every x86-64 otherwise. Compiled only for x86-64.

#include <cpuid.h>

#include "bit_rows.h"

namespace lumo::bits {
namespace {

bool detect_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  (void)hi;
  if ((lo & 6u) != 6u)  // the system saves the vector registers
    return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2) != 0;
}

// Found out once, when the library is loaded: no call pays for the test,
// and no guard of a local static (a C++ runtime function) is needed.
const bool avx2_found = detect_avx2();

inline bool have_avx2() { return avx2_found; }

// From this length on a row first brings its stores onto a 32-byte boundary.
constexpr uint32_t long_row = 256;

__attribute__((target("avx2"))) void join_byte_row_avx2(uint8_t *out, const uint8_t *b,
                                                        uint32_t count, unsigned q) {
  uint32_t lead = 0;
  if (count >= long_row) {
    lead = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(out)) & 31u;
    for (uint32_t i = 0; i < lead; ++i) out[i] = join(b[i], b[i + 1], q);
  }
  join_byte_row_wide<u64x4>(out + lead, b + lead, count - lead, q);
}

// Bytes to go before out lies on a 32-byte boundary, when an even number of
// them gets it there (word rows advance by whole words); otherwise none.
inline uint32_t word_lead_in(const uint8_t *out, uint32_t count) {
  if (count < long_row) return 0;
  const uint32_t lead = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(out)) & 31u;
  return (lead & 1u) == 0 ? lead : 0;
}

// Stores that cross cache lines cost most in the long rows, so these first
// bring the destination onto a 32-byte boundary with narrower steps.
__attribute__((target("avx2"))) uint32_t copy_word_row_avx2(uint8_t *out, const uint8_t *w,
                                                            uint32_t count) {
  const uint32_t lead = word_lead_in(out, count);
  uint32_t i = 0;
  for (; i < lead; i += 2) {
    out[i] = w[i + 1];
    out[i + 1] = w[i];
  }
  return i + copy_word_row_wide<u16x16>(out + i, w + i, count - i);
}

__attribute__((target("avx2"))) uint32_t join_word_row_avx2(uint8_t *out, const uint8_t *w,
                                                            uint32_t count, unsigned q) {
  const uint32_t lead = word_lead_in(out, count);
  uint32_t i = 0;
  for (; i < lead; i += 2) {
    out[i] = join(w[i + 1], w[i], q);
    out[i + 1] = join(w[i], w[i + 3], q);
  }
  return i + join_word_row_wide<u16x16>(out + i, w + i, count - i, q);
}

}  // namespace

void join_byte_row(uint8_t *out, const uint8_t *b, uint32_t count, unsigned q) {
  if (have_avx2())
    join_byte_row_avx2(out, b, count, q);
  else
    join_byte_row_wide<u64x2>(out, b, count, q);
}

uint32_t copy_word_row(uint8_t *out, const uint8_t *w, uint32_t count) {
  if (have_avx2()) return copy_word_row_avx2(out, w, count);
  return copy_word_row_wide<u16x8>(out, w, count);
}

uint32_t join_word_row(uint8_t *out, const uint8_t *w, uint32_t count, unsigned q) {
  if (have_avx2()) return join_word_row_avx2(out, w, count, q);
  return join_word_row_wide<u16x8>(out, w, count, q);
}

}  // namespace lumo::bits
