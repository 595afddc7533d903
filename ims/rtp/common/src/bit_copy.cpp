// Bit-run copies between byte buffers, and out of little-endian 16-bit words.
//
// One algorithm serves every entry point; it is written once over a source
// that knows how to fetch stream byte j (ByteStream: byte j; WordStream: the
// byte at offset j XOR 1) and how to produce a row of stream bytes fast.
//
// A run of n bits landing at destination position d covers the destination
// bytes d / 8 ... (d % 8 + n - 1) / 8 counted from there. The first and the
// last of them may hold bits outside the run; they are built one at a time,
// read and merged only when the run does not cover them whole. The bytes in
// between take eight run bits each: destination byte i of that middle is
//     (stream byte k + i << q) | (stream byte k + i + 1 >> (8 - q))
// for the stream byte k and shift q where its first bit lies, or plainly
// stream byte k + i when q = 0. Every stream byte this names holds run bits,
// so nothing outside the run is ever read.

#include "lumo/bit_copy.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define LUMO_BITS_AVX2 1
#endif

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool host_little_endian = true;
#else
constexpr bool host_little_endian = false;
#endif

// Blocks of 16 or 32 bytes, moved in and out through memcpy so that any
// alignment and any aliasing is fine; the compiler keeps them in vector
// registers where the target has them.
typedef uint64_t u64x2 __attribute__((vector_size(16)));
typedef uint64_t u64x4 __attribute__((vector_size(32)));
typedef uint16_t u16x8 __attribute__((vector_size(16)));
typedef uint16_t u16x16 __attribute__((vector_size(32)));

constexpr uint64_t every_byte = 0x0101010101010101u;
constexpr uint64_t every_word = 0x0001000100010001u;

// The joined byte of two neighbouring stream bytes, 0 < q < 8.
inline uint8_t join(unsigned first, unsigned second, unsigned q) {
  return static_cast<uint8_t>((first << q) | (second >> (8 - q)));
}

// ---- rows of a byte buffer ----------------------------------------------

// The masks of a join by q: the bits that stay in each byte after the left
// shift, and the bits that come in from the next byte after the right shift.
struct JoinMasks {
  uint64_t keep_high, keep_low;
  explicit JoinMasks(unsigned q)
      : keep_high(every_byte * ((0xFFu << q) & 0xFFu)), keep_low(every_byte * (0xFFu >> (8 - q))) {}
};

// sizeof(V) joined bytes from b[0] ... b[sizeof(V)]. The shifts work on
// 64-bit lanes; the masks cut off the bits that cross from one byte into its
// neighbour, so the result does not depend on the host's byte order.
template <class V>
[[gnu::always_inline]] inline void join_block(uint8_t *out, const uint8_t *b, unsigned q,
                                              const JoinMasks &m) {
  V x, y;
  std::memcpy(&x, b, sizeof(V));
  std::memcpy(&y, b + 1, sizeof(V));
  const V o = static_cast<V>(((x << q) & m.keep_high) | ((y >> (8 - q)) & m.keep_low));
  std::memcpy(out, &o, sizeof(V));
}

// out[i] := join(b[i], b[i + 1]) for i < count; reads b[0] ... b[count].
template <class Wide>
[[gnu::always_inline]] inline void join_byte_row(uint8_t *out, const uint8_t *b, uint32_t count,
                                                 unsigned q) {
  constexpr uint32_t w = sizeof(Wide);
  const JoinMasks m(q);
  uint32_t i = 0;
  for (; i + 2 * w <= count; i += 2 * w) {
    join_block<Wide>(out + i, b + i, q, m);
    join_block<Wide>(out + i + w, b + i + w, q, m);
  }
  if (i + w <= count) {
    join_block<Wide>(out + i, b + i, q, m);
    i += w;
  }
  if (w > 16 && i + 16 <= count) {
    join_block<u64x2>(out + i, b + i, q, m);
    i += 16;
  }
  if (i + 8 <= count) {
    join_block<uint64_t>(out + i, b + i, q, m);
    i += 8;
  }
  if (i + 4 <= count) {
    join_block<uint32_t>(out + i, b + i, q, m);
    i += 4;
  }
  if (i + 2 <= count) {
    join_block<uint16_t>(out + i, b + i, q, m);
    i += 2;
  }
  if (i < count) out[i] = join(b[i], b[i + 1], q);
}

// out[i] := b[i] for i < count, short rows; long ones go to the C library.
inline void copy_byte_row(uint8_t *out, const uint8_t *b, uint32_t count) {
  if (count >= 256) {
    // Hide the count's bound so that the compiler calls the C library's
    // copy instead of expanding a string instruction, slow to start.
    size_t bulk = count;
    __asm__("" : "+r"(bulk));
    std::memcpy(out, b, bulk);
    return;
  }
  uint32_t i = 0;
  for (; i + 16 <= count; i += 16) std::memcpy(out + i, b + i, 16);
  if (i + 8 <= count) {
    std::memcpy(out + i, b + i, 8);
    i += 8;
  }
  if (i + 4 <= count) {
    std::memcpy(out + i, b + i, 4);
    i += 4;
  }
  if (i + 2 <= count) {
    std::memcpy(out + i, b + i, 2);
    i += 2;
  }
  if (i < count) out[i] = b[i];
}

// ---- rows of a word buffer ----------------------------------------------
//
// From an even stream byte on, the buffer holds whole words, each word the
// value of two stream bytes, high byte first; on a little-endian host a
// block of them loads as 16-bit lanes holding exactly those values.

typedef uint8_t u8x32 __attribute__((vector_size(32)));

// The two bytes of every 16-bit lane exchanged.
[[gnu::always_inline]] inline void swap_pairs(u16x8 &x) {
  x = static_cast<u16x8>((x << 8) | (x >> 8));
}

// The 32-byte form, used only inside the AVX2 rows: one byte shuffle.
[[gnu::always_inline]] inline void swap_pairs(u16x16 &x) {
  u8x32 b;
  std::memcpy(&b, &x, 32);
  b = __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 17, 16,
                              19, 18, 21, 20, 23, 22, 25, 24, 27, 26, 29, 28, 31, 30);
  std::memcpy(&x, &b, 32);
}

// sizeof(V) stream bytes from the words at w, in stream order.
template <class V>
[[gnu::always_inline]] inline void swap_block(uint8_t *out, const uint8_t *w) {
  V x;
  std::memcpy(&x, w, sizeof(V));
  swap_pairs(x);
  std::memcpy(out, &x, sizeof(V));
}

// sizeof(V) joined stream bytes from the words at w and the word after them:
// each lane (word m << q) | (word m + 1 >> (16 - q)) holds two of them.
template <class V>
[[gnu::always_inline]] inline void join_word_block(uint8_t *out, const uint8_t *w, unsigned q) {
  V x, y;
  std::memcpy(&x, w, sizeof(V));
  std::memcpy(&y, w + 2, sizeof(V));
  V o = static_cast<V>((x << q) | (y >> (16 - q)));
  swap_pairs(o);
  std::memcpy(out, &o, sizeof(V));
}

// The same on two or four words in an integer, with masks for the lanes.
template <class T>
[[gnu::always_inline]] inline void join_word_block_int(uint8_t *out, const uint8_t *w, unsigned q) {
  constexpr T lanes = static_cast<T>(every_word);
  T x, y;
  std::memcpy(&x, w, sizeof(T));
  std::memcpy(&y, w + 2, sizeof(T));
  T o = static_cast<T>(((x << q) & (lanes * ((0xFFFFu << q) & 0xFFFFu))) |
                       ((y >> (16 - q)) & (lanes * (0xFFFFu >> (16 - q)))));
  o = static_cast<T>(((o << 8) & (lanes * 0xFF00u)) | ((o >> 8) & (lanes * 0x00FFu)));
  std::memcpy(out, &o, sizeof(T));
}

// out[i] := stream byte k + i for i < count, k even; reads the count stream
// bytes and no other.
template <class Wide>
[[gnu::always_inline]] inline uint32_t copy_word_row(uint8_t *out, const uint8_t *w,
                                                     uint32_t count) {
  constexpr uint32_t width = sizeof(Wide);
  uint32_t i = 0;
  for (; i + 2 * width <= count; i += 2 * width) {
    swap_block<Wide>(out + i, w + i);
    swap_block<Wide>(out + i + width, w + i + width);
  }
  for (; i + 16 <= count; i += 16) swap_block<u16x8>(out + i, w + i);
  for (; i + 8 <= count; i += 8) {
    uint64_t x;
    std::memcpy(&x, w + i, 8);
    x = ((x << 8) & (every_word * 0xFF00u)) | ((x >> 8) & (every_word * 0x00FFu));
    std::memcpy(out + i, &x, 8);
  }
  return i;
}

// out[i] := join(stream byte k + i, stream byte k + i + 1) for i < count,
// k even; a block of b bytes reads stream bytes up to i + b + 1, which the
// bounds keep at or below count. Returns the bytes done.
template <class Wide>
[[gnu::always_inline]] inline uint32_t join_word_row(uint8_t *out, const uint8_t *w, uint32_t count,
                                                     unsigned q) {
  constexpr uint32_t width = sizeof(Wide);
  uint32_t i = 0;
  for (; i + 2 * width + 1 <= count; i += 2 * width) {
    join_word_block<Wide>(out + i, w + i, q);
    join_word_block<Wide>(out + i + width, w + i + width, q);
  }
  for (; i + 17 <= count; i += 16) join_word_block<u16x8>(out + i, w + i, q);
  if (i + 9 <= count) {
    join_word_block_int<uint64_t>(out + i, w + i, q);
    i += 8;
  }
  if (i + 5 <= count) {
    join_word_block_int<uint32_t>(out + i, w + i, q);
    i += 4;
  }
  return i;
}

// ---- wide rows where the processor has them ------------------------------

// From this length on a row first brings its stores onto a 32-byte boundary.
constexpr uint32_t long_row = 256;

#ifdef LUMO_BITS_AVX2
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

bool have_avx2() {
  static const bool avx2 = detect_avx2();
  return avx2;
}

__attribute__((target("avx2"))) void join_byte_row_avx2(uint8_t *out, const uint8_t *b,
                                                        uint32_t count, unsigned q) {
  uint32_t lead = 0;
  if (count >= long_row) {
    lead = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(out)) & 31u;
    for (uint32_t i = 0; i < lead; ++i) out[i] = join(b[i], b[i + 1], q);
  }
  join_byte_row<u64x4>(out + lead, b + lead, count - lead, q);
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
  return i + copy_word_row<u16x16>(out + i, w + i, count - i);
}

__attribute__((target("avx2"))) uint32_t join_word_row_avx2(uint8_t *out, const uint8_t *w,
                                                            uint32_t count, unsigned q) {
  const uint32_t lead = word_lead_in(out, count);
  uint32_t i = 0;
  for (; i < lead; i += 2) {
    out[i] = join(w[i + 1], w[i], q);
    out[i + 1] = join(w[i], w[i + 3], q);
  }
  return i + join_word_row<u16x16>(out + i, w + i, count - i, q);
}
#endif

// Rows shorter than this are not worth the call to the wide form.
constexpr uint32_t wide_row = 128;

// ---- the two sources ----------------------------------------------------

// A byte buffer read as it lies.
struct ByteStream {
  const uint8_t *base;

  uint8_t at(uint32_t j) const { return base[j]; }

  // out[i] := stream byte k + i, for i < count.
  void copy_row(uint8_t *out, uint32_t k, uint32_t count) const {
    copy_byte_row(out, base + k, count);
  }

  // out[i] := joined stream bytes k + i and k + i + 1, for i < count;
  // reads stream bytes k ... k + count.
  void join_row(uint8_t *out, uint32_t k, uint32_t count, unsigned q) const {
#ifdef LUMO_BITS_AVX2
    if (count >= wide_row && have_avx2()) {
      join_byte_row_avx2(out, base + k, count, q);
      return;
    }
#endif
    join_byte_row<u64x2>(out, base + k, count, q);
  }
};

// A buffer of 16-bit little-endian words read as one stream, each word from
// its most significant bit: stream byte j lies at offset j XOR 1.
struct WordStream {
  const uint8_t *base;

  uint8_t at(uint32_t j) const { return base[j ^ 1u]; }

  // As for a byte buffer; an odd first stream byte is taken alone, then
  // the rows go on a block of whole words at a time.
  void copy_row(uint8_t *out, uint32_t k, uint32_t count) const {
    uint32_t i = 0;
    if (count > 0 && (k & 1u) != 0) {
      out[0] = at(k);
      i = 1;
    }
    if constexpr (host_little_endian) {
#ifdef LUMO_BITS_AVX2
      if (count - i >= wide_row && have_avx2())
        i += copy_word_row_avx2(out + i, base + k + i, count - i);
      else
#endif
        i += copy_word_row<u16x8>(out + i, base + k + i, count - i);
    }
    for (; i < count; ++i) out[i] = at(k + i);
  }

  void join_row(uint8_t *out, uint32_t k, uint32_t count, unsigned q) const {
    uint32_t i = 0;
    if (count > 0 && (k & 1u) != 0) {
      out[0] = join(at(k), at(k + 1), q);
      i = 1;
    }
    if constexpr (host_little_endian) {
#ifdef LUMO_BITS_AVX2
      if (count - i >= wide_row && have_avx2())
        i += join_word_row_avx2(out + i, base + k + i, count - i, q);
      else
#endif
        i += join_word_row<u16x8>(out + i, base + k + i, count - i, q);
    }
    for (; i < count; ++i) out[i] = join(at(k + i), at(k + i + 1), q);
  }
};

// ---- the copy -----------------------------------------------------------

// Where a run lands: the offset of its first bit in the first destination
// byte, the number of its bits in the last one (1 to 8), and the index of
// the last one counted from the first.
struct Run {
  uint32_t s;
  unsigned d_off;
  unsigned end;
  uint32_t last;
};

inline Run make_run(uint32_t s, uint32_t d, unsigned n) {
  Run r;
  r.s = s;
  r.d_off = d % 8;
  const uint32_t span = r.d_off + n;
  r.last = (span - 1) / 8;
  r.end = span - 8 * r.last;
  return r;
}

// The count stream bits (1 to 8) from position pos, at the top of a byte;
// reads the second byte only when the bits reach into it.
template <class Stream>
inline unsigned take_bits(const Stream &in, uint32_t pos, unsigned count) {
  const uint32_t j = pos / 8;
  const unsigned o = pos % 8;
  unsigned bits = static_cast<unsigned>(in.at(j)) << o;
  if (o + count > 8) bits |= static_cast<unsigned>(in.at(j + 1)) >> (8 - o);
  return bits & (0xFF00u >> count) & 0xFFu;
}

// Builds destination byte j of the run (counted from the first) and stores
// it, reading the byte only when the run leaves some of its bits alone.
template <class Stream>
inline void put_byte(const Stream &in, const Run &r, uint8_t *out, uint32_t j) {
  const unsigned lo = j == 0 ? r.d_off : 0;
  const unsigned hi = j == r.last ? r.end : 8;
  unsigned bits = take_bits(in, r.s + 8 * j + lo - r.d_off, hi - lo) >> lo;
  const unsigned mask = (0xFFu >> lo) & (0xFF00u >> hi) & 0xFFu;
  if (mask != 0xFFu) bits = (bits & mask) | (out[j] & ~mask);
  out[j] = static_cast<uint8_t>(bits);
}

// The copy in increasing address order. Wide rows may use any load width;
// the byte form fetches every source byte just before the destination byte
// built from it is stored, which keeps a destination at or before its
// source right in the same memory.
template <class Stream, bool Wide>
[[gnu::always_inline]] inline void copy_forward(const Stream &in, uint32_t s, uint8_t *dst,
                                                uint32_t d, unsigned n) {
  uint8_t *out = dst + d / 8;
  const unsigned d_off = d % 8;
  const uint32_t span = d_off + n;  // from the top of the first destination byte
  if (span <= 8) {
    put_byte(in, make_run(s, d, n), out, 0);
    return;
  }
  const uint32_t last = (span - 1) / 8;
  const unsigned end = span - 8 * last;  // run bits in the last byte, 1 to 8

  // The first byte: its low 8 - d_off bits from source bits s ...
  const uint32_t j = s / 8;
  const unsigned o = s % 8;
  unsigned first = static_cast<unsigned>(in.at(j)) << o;
  if (o > d_off) first |= static_cast<unsigned>(in.at(j + 1)) >> (8 - o);
  first = (first & 0xFFu) >> d_off;
  if (d_off != 0) first |= out[0] & (0xFF00u >> d_off);
  out[0] = static_cast<uint8_t>(first);

  // The middle, from the source bit that lands on the second byte's top.
  const uint32_t middle_bit = s + 8 - d_off;
  const uint32_t k = middle_bit / 8;
  const unsigned q = middle_bit % 8;
  const uint32_t middle = last - 1;
  if constexpr (Wide) {
    if (middle == 0)
      ;
    else if (q == 0)
      in.copy_row(out + 1, k, middle);
    else
      in.join_row(out + 1, k, middle, q);
  } else {
    for (uint32_t i = 0; i < middle; ++i)
      out[1 + i] = q == 0 ? in.at(k + i) : join(in.at(k + i), in.at(k + i + 1), q);
  }

  // The last byte: its top `end` bits, from stream byte k + middle on.
  const uint32_t lj = k + middle;
  unsigned tail = static_cast<unsigned>(in.at(lj)) << q;
  if (q + end > 8) tail |= static_cast<unsigned>(in.at(lj + 1)) >> (8 - q);
  tail &= 0xFF00u >> end;
  if (end != 8) tail |= out[last] & (0xFFu >> end);
  out[last] = static_cast<uint8_t>(tail);
}

// The copy in decreasing address order, for a destination that starts
// inside its source run after the first bit: every destination byte is
// built from source bytes at or below it, which are not yet overwritten.
template <class Stream>
[[gnu::noinline]] void copy_backward(const Stream in, uint32_t s, uint8_t *dst, uint32_t d,
                                     unsigned n) {
  const Run r = make_run(s, d, n);
  uint8_t *out = dst + d / 8;
  for (uint32_t j = r.last + 1; j-- > 0;) put_byte(in, r, out, j);
}

// Runs in the same memory that share a byte, destination at or before the
// source or past its run; kept out of line, away from the common case.
[[gnu::noinline]] void copy_forward_bytes(const ByteStream in, uint32_t s, uint8_t *dst, uint32_t d,
                                          unsigned n) {
  copy_forward<ByteStream, false>(in, s, dst, d, n);
}

}  // namespace

extern "C" {

void b_copy(const uint8_t *src, uint32_t spos, uint8_t *dst, uint32_t dpos, uint16_t n) {
  if (n == 0) return;
  const ByteStream in{src};
  // Byte addresses of both runs; buffers may be different objects, so
  // they are compared as integers.
  const uintptr_t s_first = reinterpret_cast<uintptr_t>(src) + spos / 8;
  const uintptr_t s_last = s_first + (spos % 8 + n - 1u) / 8;
  const uintptr_t d_first = reinterpret_cast<uintptr_t>(dst) + dpos / 8;
  const uintptr_t d_last = d_first + (dpos % 8 + n - 1u) / 8;
  if (d_last < s_first || s_last < d_first) {
    copy_forward<ByteStream, true>(in, spos, dst, dpos, n);
    return;
  }
  // The runs share a byte, so their distance is small: the bit distance
  // from the first source bit to the first destination bit.
  const intptr_t lead = static_cast<intptr_t>(d_first - s_first) * 8 +
                        static_cast<intptr_t>(dpos % 8) - static_cast<intptr_t>(spos % 8);
  if (lead > 0 && lead < static_cast<intptr_t>(n))
    copy_backward(in, spos, dst, dpos, n);
  else
    copy_forward_bytes(in, spos, dst, dpos, n);
}

void b_copy_litend_to_bigend_word(const void *src, uint32_t spos, uint8_t *dst, uint32_t dpos,
                                  uint16_t n) {
  if (n == 0) return;
  copy_forward<WordStream, true>(WordStream{static_cast<const uint8_t *>(src)}, spos, dst, dpos, n);
}

void b_copy_ltobw_s1d0(const void *src, uint8_t *dst, uint16_t n) {
  if (n == 0) return;
  copy_forward<WordStream, true>(WordStream{static_cast<const uint8_t *>(src)}, 1, dst, 0, n);
}

void b_copy_ltobw_s2d0(const void *src, uint8_t *dst, uint16_t n) {
  if (n == 0) return;
  copy_forward<WordStream, true>(WordStream{static_cast<const uint8_t *>(src)}, 2, dst, 0, n);
}

}  // extern "C"
