// The rows of the bit-run copies on x86-64: 32-byte AVX2 blocks where the
// processor has AVX2, the 16-byte SSE2 blocks of every x86-64 otherwise. Compiled only for x86-64.

#include <cpuid.h>
#include <immintrin.h>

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

// The first lead bytes of a row (lead < 32), in one step of each width
// that lead holds, narrowest first: a few steps instead of a byte at a time
// bring the stores onto a 32-byte boundary. step.operator()<Width>(i)
// does the Width bytes from i on.
template <class Step>
[[gnu::always_inline]] inline void lead_in(uint32_t lead, const Step &step) {
  // The step of Width lies after the narrower ones: at lead's bits below it.
  const auto one = [&]<uint32_t Width>() {
    if ((lead & Width) != 0) step.template operator()<Width>(lead & (Width - 1));
  };
  one.template operator()<1>();
  one.template operator()<2>();
  one.template operator()<4>();
  one.template operator()<8>();
  one.template operator()<16>();
}

// Bytes to go before out lies on a 32-byte boundary, for a long row.
inline uint32_t lead_of(const uint8_t *out, uint32_t count) {
  return count >= long_row ? static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(out)) & 31u : 0;
}

// Stores that cross cache lines cost most in a long row: its stores are
// brought onto a 32-byte boundary first, then go four blocks a step by
// pointer, as a join row does.
__attribute__((target("avx2"))) void copy_byte_row_avx2(uint8_t *out, const uint8_t *b,
                                                        uint32_t count) {
  const uint32_t i = lead_of(out, count);
  lead_in(i, [=]<uint32_t Width>(uint32_t j) { __builtin_memcpy(out + j, b + j, Width); });
  uint8_t *o = out + i;
  const uint8_t *s = b + i;
  for (uint8_t *const end = o + size_t{(count - i) / 128} * 128; o != end; o += 128, s += 128) {
    __builtin_memcpy(o, s, 32);
    __builtin_memcpy(o + 32, s + 32, 32);
    __builtin_memcpy(o + 64, s + 64, 32);
    __builtin_memcpy(o + 96, s + 96, 32);
  }
  copy_byte_row_wide<u64x4>(o, s, (count - i) % 128);
}

// The constants of a join by q in 32-byte blocks whose halves no bit
// crosses: of each byte the low 8 - q bits, the ones that stay in it, are
// kept and moved up by a multiplication of the 16-bit lanes by 2^q; of
// each next byte the top q bits are kept and moved down by 8 - q, either
// by a shift of the 64-bit lanes or as the high half of a multiplication
// of the 16-bit lanes by 2^(8 + q). The bits cleared first are the ones a
// move would carry into a neighbouring byte, so no mask is needed after.
struct split_join {
  __m256i stay, up, down;
  __m128i down_count;
  __attribute__((target("avx2"))) explicit split_join(unsigned q)
      : stay(_mm256_set1_epi8(static_cast<char>(0xFFu >> q))),
        up(_mm256_set1_epi16(static_cast<int16_t>(1u << q))),
        down(_mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(1u << (8 + q))))),
        down_count(_mm_cvtsi32_si128(static_cast<int>(8 - q))) {}
};

// 32 joined bytes from b[0] ... b[32]; the next bytes' bits move down by
// the multiplier when ByMultiply, else by the shifter. Each load goes
// straight into its mask: the three-operand forms read unaligned memory.
template <bool ByMultiply>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void split_join_block(
    uint8_t *out, const uint8_t *b, const split_join &c) {
  __m256i x, y;
  __builtin_memcpy(&x, b, 32);
  __builtin_memcpy(&y, b + 1, 32);
  x = _mm256_mullo_epi16(_mm256_and_si256(x, c.stay), c.up);
  y = _mm256_andnot_si256(c.stay, y);
  y = ByMultiply ? _mm256_mulhi_epu16(y, c.down) : _mm256_srl_epi64(y, c.down_count);
  const __m256i o = _mm256_or_si256(x, y);
  __builtin_memcpy(out, &o, 32);
}

// A block needs two moves of bits across a byte, and the processor runs
// vector multiplications and vector shifts on different units: every left
// half goes to the multiplier, the right halves in turn to the shifter and
// to the multiplier, so that neither unit waits for the other. Measured on
// Zen 1 for an 8 KiB row, against rows of join_block with the same lead-in:
// 0.90 of their time; with every right half on the shifter, 0.99. The
// lead-in in steps of each width takes that row to 0.97 of the one with a
// lead-in a byte at a time.
__attribute__((target("avx2"))) void join_byte_row_avx2(uint8_t *out, const uint8_t *b,
                                                        uint32_t count, unsigned q) {
  const uint32_t i = lead_of(out, count);
  const join_masks m(q);
  lead_in(i, [=]<uint32_t Width>(uint32_t j) {
    if constexpr (Width == 1)
      out[j] = join(b[j], b[j + 1], q);
    else
      join_block<block_type<Width, u64x2>>(out + j, b + j, q, m);
  });
  // Pointers rather than an index step through the blocks: one addition
  // each instead of an address computation for every load.
  const split_join c(q);
  uint8_t *o = out + i;
  const uint8_t *s = b + i;
  for (uint8_t *const end = o + size_t{(count - i) / 128} * 128; o != end; o += 128, s += 128) {
    split_join_block<true>(o, s, c);
    split_join_block<false>(o + 32, s + 32, c);
    split_join_block<true>(o + 64, s + 64, c);
    split_join_block<false>(o + 96, s + 96, c);
  }
  join_byte_row_wide<u64x4>(o, s, (count - i) % 128, q);
}

// Bytes to go before out lies on a 32-byte boundary, when an even number of
// them gets it there (word rows advance by whole words); otherwise none.
inline uint32_t word_lead_in(const uint8_t *out, uint32_t count) {
  const uint32_t lead = lead_of(out, count);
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

// The first `pairs` bytes of a word row (an even number below 32), in one
// step of each width that it holds, the widest first.
__attribute__((target("avx2"))) uint32_t join_word_lead_in(uint8_t *out, const uint8_t *w,
                                                           uint32_t pairs, unsigned q) {
  uint32_t i = 0;
  if ((pairs & 16u) != 0) {
    join_word_block<u16x8>(out, w, q);
    i = 16;
  }
  if ((pairs & 8u) != 0) {
    join_word_block_int<uint64_t>(out + i, w + i, q);
    i += 8;
  }
  if ((pairs & 4u) != 0) {
    join_word_block_int<uint32_t>(out + i, w + i, q);
    i += 4;
  }
  if ((pairs & 2u) != 0) {
    out[i] = join(w[i + 1], w[i], q);
    out[i + 1] = join(w[i], w[i + 3], q);
    i += 2;
  }
  return i;
}

// 32 joined stream bytes from the words at w and the word after them, as
// join_word_block makes them, with the next words' bits moved down by the
// multiplier (the high half of a multiplication by 2^q) when ByMultiply.
template <bool ByMultiply>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void join_word_block_split(
    uint8_t *out, const uint8_t *w, __m256i up, __m128i down) {
  __m256i x, y;
  __builtin_memcpy(&x, w, 32);
  __builtin_memcpy(&y, w + 2, 32);
  x = _mm256_mullo_epi16(x, up);
  y = ByMultiply ? _mm256_mulhi_epu16(y, up) : _mm256_srl_epi16(y, down);
  x = _mm256_shuffle_epi8(_mm256_or_si256(x, y),
                          _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                           0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14));
  __builtin_memcpy(out, &x, 32);
}

// A word row whose destination reaches a 32-byte boundary only after an
// odd number of bytes: the lead-in of whole words and one byte, then blocks
// of 32 from an odd stream byte. From the whole words at w (stream bytes
// from an even one on), lanes W, and the words after them, lanes L, such a
// block's lane t holds in its low byte join(w[2t], w[2t + 3]) and in its
// high byte join(w[2t + 3], w[2t + 2]): that lane is
//     ((W & low) | (L & high)) << q  |  L >> (16 - q)
// where low keeps the low 8 - q bits of the low byte and high the high
// byte and the top q bits of the low one, so that the shift by q carries
// exactly L's bits of the high byte's join into it. The block reads the
// stream bytes from its first on up to one after its last. Returns the
// bytes done, all but fewer than 32 at the end.
__attribute__((target("avx2"))) uint32_t join_word_row_odd(uint8_t *out, const uint8_t *w,
                                                           uint32_t count, unsigned q,
                                                           uint32_t lead) {
  uint32_t i = join_word_lead_in(out, w, lead - 1, q);
  out[i] = join(w[i + 1], w[i], q);
  ++i;
  const __m256i up = _mm256_set1_epi16(static_cast<int16_t>(1u << q));
  const __m256i low = _mm256_set1_epi16(static_cast<int16_t>(0xFFu >> q));
  const __m256i high =
      _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(0xFF00u | (0xFF00u >> q))));
  const __m128i down = _mm_cvtsi32_si128(static_cast<int>(16 - q));
  for (; i + 32 <= count; i += 32) {
    __m256i x, y;
    __builtin_memcpy(&x, w + i - 1, 32);
    __builtin_memcpy(&y, w + i + 1, 32);
    x = _mm256_or_si256(_mm256_and_si256(x, low), _mm256_and_si256(y, high));
    x = _mm256_or_si256(_mm256_mullo_epi16(x, up), _mm256_srl_epi16(y, down));
    __builtin_memcpy(out + i, &x, 32);
  }
  return i;
}

__attribute__((target("avx2"))) uint32_t join_word_row_avx2(uint8_t *out, const uint8_t *w,
                                                            uint32_t count, unsigned q) {
  const uint32_t odd = lead_of(out, count);
  if ((odd & 1u) != 0) return join_word_row_odd(out, w, count, q, odd);
  const uint32_t i = join_word_lead_in(out, w, word_lead_in(out, count), q);
  // As for a byte row: four blocks a step by pointer, the right halves in
  // turn on the multiplier and the shifter. A block reads the stream bytes
  // up to one after its last, so the blocks stop one byte short of the end.
  const __m256i up = _mm256_set1_epi16(static_cast<int16_t>(1u << q));
  const __m128i down = _mm_cvtsi32_si128(static_cast<int>(16 - q));
  uint8_t *o = out + i;
  const uint8_t *s = w + i;
  for (uint8_t *const end = o + size_t{count > i ? (count - i - 1) / 128 : 0} * 128; o != end;
       o += 128, s += 128) {
    join_word_block_split<true>(o, s, up, down);
    join_word_block_split<false>(o + 32, s + 32, up, down);
    join_word_block_split<true>(o + 64, s + 64, up, down);
    join_word_block_split<false>(o + 96, s + 96, up, down);
  }
  const auto done = static_cast<uint32_t>(o - out);
  return done + join_word_row_wide<u16x16>(o, s, count - done, q);
}

}  // namespace

void copy_byte_row(uint8_t *out, const uint8_t *b, uint32_t count) {
  if (have_avx2())
    copy_byte_row_avx2(out, b, count);
  else
    copy_byte_row_wide<u64x2>(out, b, count);
}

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
