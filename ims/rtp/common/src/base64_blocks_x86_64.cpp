// The block steps of Base64 decoding on x86-64: byte shuffles (SSSE3) where
// the processor has them, the generic vectors (SSE2) and the group tables
// otherwise. Compiled only for x86-64.
//
// A block's 16 characters are classified and translated by their two
// nibbles. Two 16-entry lookups, by the low and by the high nibble, give bit
// sets whose AND is not zero exactly for a byte that is neither in the
// alphabet nor '='; a third lookup, by the high nibble with '/' moved to an
// entry of its own, gives the offset from a character to its value, and '='
// is cleared. Two multiply-adds then pack value pairs into 12 bits and pairs
// of those into the 24 bits of a group, and one more shuffle puts each
// group's three bytes in order.

#include <cpuid.h>
#include <tmmintrin.h>

#include "base64_blocks.h"

namespace lumo::base64 {
namespace {

bool detect_ssse3() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) != 0;
}

#define LUMO_SSSE3 __attribute__((target("ssse3")))

// The high nibble sets one bit of a class (2, 3, 4 or 6, 5 or 7, and 0x10
// for the rest); the low nibble's entry holds the classes in which that low
// nibble is outside the alphabet. 2: only '+' and '/' (B, F) are in; 3: the
// digits and '=' (0 to 9, D); 4 and 6: all but 0; 5 and 7: 0 to A.
LUMO_SSSE3 inline __m128i outside_lanes(__m128i c, __m128i high) {
  const __m128i by_low = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                       0x13, 0x1A, 0x1B, 0x19, 0x1B, 0x1A);
  const __m128i by_high = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                                        0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i low = _mm_and_si128(c, _mm_set1_epi8(0x0F));
  return _mm_and_si128(_mm_shuffle_epi8(by_low, low), _mm_shuffle_epi8(by_high, high));
}

LUMO_SSSE3 inline __m128i high_nibbles(__m128i c) {
  return _mm_and_si128(_mm_srli_epi16(c, 4), _mm_set1_epi8(0x0F));
}

// The values of the characters in the alphabet ('=' is 0); the other lanes
// mean nothing. The offset's entry is the high nibble's, except for '/',
// which takes entry 1; '=' takes the digits' and is then cleared.
LUMO_SSSE3 inline __m128i values(__m128i c, __m128i high) {
  const __m128i offset = _mm_setr_epi8(0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a',
                                       26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
  const __m128i pad = _mm_cmpeq_epi8(c, _mm_set1_epi8('='));
  const __m128i entry = _mm_add_epi8(high, slash);
  return _mm_andnot_si128(pad, _mm_add_epi8(c, _mm_shuffle_epi8(offset, entry)));
}

// The block's 12 bytes in the first 12 lanes.
LUMO_SSSE3 inline __m128i block_bytes_of(__m128i v) {
  const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi32(0x01400140));    // v0 * 64 + v1
  const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));  // p0 * 4096 + p1
  return _mm_shuffle_epi8(groups,
                          _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

LUMO_SSSE3 inline __m128i load(const unsigned char *s) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s));
}

LUMO_SSSE3 inline void store_block(uint8_t *out, __m128i bytes) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(out), bytes);
  const auto last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
  std::memcpy(out + 8, &last, 4);
}

// Lane i of a shuffle by the 16 entries from shift_by + k takes lane i + k.
constexpr uint8_t shift_by[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

LUMO_SSSE3 inline __m128i shifted(__m128i bytes, size_t k) {
  return _mm_shuffle_epi8(bytes, load(shift_by + k));
}

// Writes the first count (1 to 12) of the bytes at out, and no more, from
// the register: two overlapping stores, the second of the bytes shifted down
// (a copy through memory would wait for the wide store to land).
LUMO_SSSE3 inline void store_head(uint8_t *out, __m128i bytes, size_t count) {
  if (count >= 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + count - 8), shifted(bytes, count - 8));
    return;
  }
  const auto head = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
  if (count >= 4) {
    const auto tail = static_cast<uint32_t>(_mm_cvtsi128_si32(shifted(bytes, count - 4)));
    std::memcpy(out, &head, 4);
    std::memcpy(out + count - 4, &tail, 4);
    return;
  }
  out[0] = static_cast<uint8_t>(head);
  if (count > 1) {
    const auto tail = static_cast<uint16_t>(head >> (8 * (count - 2)));
    std::memcpy(out + count - 2, &tail, 2);
  }
}

LUMO_SSSE3 inline bool any_outside(__m128i outside) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(outside, _mm_setzero_si128())) != 0xFFFF;
}

LUMO_SSSE3 bool all_in_alphabet_ssse3(const unsigned char *s, size_t n) {
  size_t i = 0;
  for (; n - i >= 4 * block_characters; i += 4 * block_characters) {
    __m128i outside = _mm_setzero_si128();
    for (size_t k = 0; k < 4 * block_characters; k += block_characters) {
      const __m128i c = load(s + i + k);
      outside = _mm_or_si128(outside, outside_lanes(c, high_nibbles(c)));
    }
    if (any_outside(outside)) return false;
  }
  __m128i outside = _mm_setzero_si128();
  for (; n - i >= block_characters; i += block_characters) {
    const __m128i c = load(s + i);
    outside = _mm_or_si128(outside, outside_lanes(c, high_nibbles(c)));
  }
  if (i != n) {  // the last 16 bytes, some of them once more
    const __m128i c = load(s + n - block_characters);
    outside = _mm_or_si128(outside, outside_lanes(c, high_nibbles(c)));
  }
  return !any_outside(outside);
}

LUMO_SSSE3 size_t decode_blocks_ssse3(const unsigned char *s, size_t count, uint8_t *out) {
  for (size_t block = 0; block < count; ++block) {
    const __m128i c = load(s + block * block_characters);
    const __m128i high = high_nibbles(c);
    store_block(out + block * block_bytes, block_bytes_of(values(c, high)));
    const int inside =
        _mm_movemask_epi8(_mm_cmpeq_epi8(outside_lanes(c, high), _mm_setzero_si128()));
    if (inside != 0xFFFF)
      return 4 * block + static_cast<size_t>(std::countr_one(static_cast<unsigned>(inside))) / 4;
  }
  return 4 * count;
}

LUMO_SSSE3 void decode_block_head_ssse3(const unsigned char *s, uint8_t *out, size_t count) {
  const __m128i c = load(s);
  store_head(out, block_bytes_of(values(c, high_nibbles(c))), count);
}

// Every block is classified before the first byte is written, then
// decoded. A text of up to three blocks is held decoded in registers
// meanwhile (decode_few_blocks); in a longer one a second load of a block
// costs less than keeping it.
LUMO_SSSE3 inline __m128i outside_at(const unsigned char *s) {
  const __m128i c = load(s);
  return outside_lanes(c, high_nibbles(c));
}

LUMO_SSSE3 inline __m128i bytes_at(const unsigned char *s) {
  const __m128i c = load(s);
  return block_bytes_of(values(c, high_nibbles(c)));
}

// A text of K blocks or fewer (n from 16 to 16 K): blocks from 0 on, and
// the one that ends the text, over the block before it. Each is loaded
// once and held decoded until all are known to be clean; the last rewrites
// the bytes it shares with the block before with the same values. Measured
// on Zen 1 against loading each block twice: a 20-character value 1.53 ->
// 1.38 of modp_b64's time, a 40-character one 1.09-1.15 -> 0.99.
template <size_t K>
LUMO_SSSE3 inline bool decode_few_blocks(const unsigned char *s, size_t n, uint8_t *out,
                                         size_t length) {
  __m128i bytes[K];
  __m128i outside = _mm_setzero_si128();
  for (size_t k = 0; k < K; ++k) {
    const __m128i c = load(s + (k + 1 < K ? k * block_characters : n - block_characters));
    const __m128i high = high_nibbles(c);
    outside = _mm_or_si128(outside, outside_lanes(c, high));
    bytes[k] = block_bytes_of(values(c, high));
  }
  if (any_outside(outside)) return false;
  // Block k starts at output byte o < length; when the result ends within
  // its 12 bytes, only the 1 to 12 wanted are written.
  for (size_t k = 0; k + 1 < K; ++k) {
    const size_t o = k * block_bytes;
    if (length - o <= block_bytes) {
      store_head(out + o, bytes[k], length - o);
      return true;
    }
    store_block(out + o, bytes[k]);
  }
  // The bytes left, 1 to 12, all from the last block (length is at most
  // 3 n / 4, where that block's bytes end).
  const size_t o = (n - block_characters) / 4 * 3;
  store_head(out + o, bytes[K - 1], length - o);
  return true;
}

LUMO_SSSE3 bool decode_clean_head_ssse3(const unsigned char *s, size_t n, uint8_t *out,
                                        size_t length) {
  if (n <= 2 * block_characters) return decode_few_blocks<2>(s, n, out, length);
  if (n <= 3 * block_characters) return decode_few_blocks<3>(s, n, out, length);
  __m128i outside = outside_at(s + n - block_characters);
  for (size_t i = 0; i + block_characters <= n; i += block_characters)
    outside = _mm_or_si128(outside, outside_at(s + i));
  if (any_outside(outside)) return false;
  size_t i = 0;
  for (; i + block_characters <= n && i / 4 * 3 + block_bytes <= length; i += block_characters)
    store_block(out + i / 4 * 3, bytes_at(s + i));
  if (i / 4 * 3 >= length) return true;
  // At most a block's bytes are left: from the block at i, or from the one
  // that ends the text.
  const size_t at = block_start(i, n);
  store_head(out + at / 4 * 3, bytes_at(s + at), length - at / 4 * 3);
  return true;
}

// Found out once, when the library is loaded: no call pays for the test,
// and a call made before then (false) takes the portable steps, which give
// the same results.
const bool ssse3_found = detect_ssse3();

// The portable steps out of line, so that the entry points below stay a
// test and a jump.
[[gnu::noinline]] bool all_in_alphabet_portable(const unsigned char *s, size_t n) {
  return all_in_alphabet_by_vectors(s, n);
}

[[gnu::noinline]] size_t decode_blocks_portable(const unsigned char *s, size_t count,
                                                uint8_t *out) {
  return decode_blocks_by_table(s, count, out);
}

[[gnu::noinline]] void decode_block_head_portable(const unsigned char *s, uint8_t *out,
                                                  size_t count) {
  decode_block_head_by_table(s, out, count);
}

[[gnu::noinline]] bool decode_clean_head_portable(const unsigned char *s, size_t n, uint8_t *out,
                                                  size_t length) {
  return decode_clean_head_by_table(s, n, out, length);
}

}  // namespace

bool all_in_alphabet(const unsigned char *s, size_t n) {
  return ssse3_found ? all_in_alphabet_ssse3(s, n) : all_in_alphabet_portable(s, n);
}

size_t decode_blocks(const unsigned char *s, size_t count, uint8_t *out) {
  return ssse3_found ? decode_blocks_ssse3(s, count, out) : decode_blocks_portable(s, count, out);
}

void decode_block_head(const unsigned char *s, uint8_t *out, size_t count) {
  if (ssse3_found)
    decode_block_head_ssse3(s, out, count);
  else
    decode_block_head_portable(s, out, count);
}

bool decode_clean_head(const unsigned char *s, size_t n, uint8_t *out, size_t length) {
  return ssse3_found ? decode_clean_head_ssse3(s, n, out, length)
                     : decode_clean_head_portable(s, n, out, length);
}

}  // namespace lumo::base64
