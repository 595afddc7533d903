// Bit-run copies between byte buffers, and out of little-endian 16-bit words.
//
// One algorithm serves every entry point; it is written once over a source
// that knows how to fetch stream byte j (byte_stream: byte j; word_stream:
// the byte at offset j XOR 1) and how to produce a row of stream bytes fast.
//
// A run of n bits landing at destination position d covers the destination
// bytes d / 8 ... (d % 8 + n - 1) / 8 counted from there. The first and the
// last of them may hold bits outside the run; they are built one at a time,
// read and merged only when the run does not cover them whole. The bytes in
// between take eight run bits each: destination byte i of that middle is
//     (stream byte k + i << q) | (stream byte k + i + 1 >> (8 - q))
// for the stream byte k and shift q where its first bit lies, or plainly
// stream byte k + i when q = 0. Every stream byte this names holds run bits,
// so nothing outside the run is ever read. The rows of that middle are each
// processor's own (bit_rows.h).

#include "lumo/bit_copy.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bit_rows.h"

namespace lumo::bits {
namespace {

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
  blocks_down<16, 8, 4, 2, 1>(
      count, 0, [=]<uint32_t Width>(uint32_t i) { std::memcpy(out + i, b + i, Width); });
}

// ---- the two sources ----------------------------------------------------

// A byte buffer read as it lies.
struct byte_stream {
  const uint8_t *base;

  uint8_t at(uint32_t j) const { return base[j]; }

  // out[i] := stream byte k + i, for i < count.
  [[gnu::always_inline]] void copy_row(uint8_t *out, uint32_t k, uint32_t count) const {
    copy_byte_row(out, base + k, count);
  }

  // out[i] := joined stream bytes k + i and k + i + 1, for i < count;
  // reads stream bytes k ... k + count.
  [[gnu::always_inline]] void join_row(uint8_t *out, uint32_t k, uint32_t count, unsigned q) const {
    if (count >= cpu_row)
      join_byte_row(out, base + k, count, q);
    else
      join_byte_row_wide<u64x2>(out, base + k, count, q);
  }
};

// A buffer of 16-bit little-endian words read as one stream, each word from
// its most significant bit: stream byte j lies at offset j XOR 1.
struct word_stream {
  const uint8_t *base;

  uint8_t at(uint32_t j) const { return base[j ^ 1u]; }

  // As for a byte buffer; an odd first stream byte is taken alone, then
  // the rows go on a block of whole words at a time, and the last few
  // bytes one at a time.
  [[gnu::always_inline]] void copy_row(uint8_t *out, uint32_t k, uint32_t count) const {
    uint32_t i = 0;
    if (count > 0 && (k & 1u) != 0) {
      out[0] = at(k);
      i = 1;
    }
    i += count - i >= cpu_row ? copy_word_row(out + i, base + k + i, count - i)
                              : copy_word_row_wide<u16x8>(out + i, base + k + i, count - i);
    for (; i < count; ++i) out[i] = at(k + i);
  }

  [[gnu::always_inline]] void join_row(uint8_t *out, uint32_t k, uint32_t count, unsigned q) const {
    uint32_t i = 0;
    if (count > 0 && (k & 1u) != 0) {
      out[0] = join(at(k), at(k + 1), q);
      i = 1;
    }
    i += count - i >= cpu_row ? join_word_row(out + i, base + k + i, count - i, q)
                              : join_word_row_wide<u16x8>(out + i, base + k + i, count - i, q);
    for (; i < count; ++i) out[i] = join(at(k + i), at(k + i + 1), q);
  }
};

// ---- the copy -----------------------------------------------------------

// Where a run lands: its first source bit, the offset of its first bit in
// the first destination byte, the number of its bits in the last one (1 to
// 8), and the index of the last one counted from the first.
struct run {
  uint32_t s;
  unsigned d_off;
  unsigned end;
  uint32_t last;

  // The stream position of the bit that lands on the top of destination
  // byte j, for 0 < j <= last.
  uint32_t source_of(uint32_t j) const { return s + 8 * j - d_off; }
};

inline run make_run(uint32_t s, uint32_t d, unsigned n) {
  run r;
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

// The one edge routine: builds destination byte j of the run (counted from
// the first) and stores it, reading the byte only when the run leaves some
// of its bits alone. It serves the two ends of every forward copy and every
// byte of a backward one.
template <class Stream>
inline void put_byte(const Stream &in, const run &r, uint8_t *out, uint32_t j) {
  const unsigned lo = j == 0 ? r.d_off : 0;
  const unsigned hi = j == r.last ? r.end : 8;
  unsigned bits = take_bits(in, r.s + 8 * j + lo - r.d_off, hi - lo) >> lo;
  const unsigned mask = (0xFFu >> lo) & (0xFF00u >> hi) & 0xFFu;
  if (mask != 0xFFu) bits = (bits & mask) | (out[j] & ~mask);
  out[j] = static_cast<uint8_t>(bits);
}

// The bytes between the first and the last, 1 ... last - 1. Wide rows may
// use any load width; the byte form fetches every source byte just before
// the destination byte built from it is stored, which keeps a destination
// at or before its source right in the same memory.
template <class Stream, bool Wide>
[[gnu::always_inline]] inline void copy_middle(const Stream &in, const run &r, uint8_t *out) {
  const uint32_t middle = r.last - 1;
  const uint32_t k = r.source_of(1) / 8;
  const unsigned q = r.source_of(1) % 8;
  if constexpr (Wide) {
    if (q == 0)
      in.copy_row(out + 1, k, middle);
    else
      in.join_row(out + 1, k, middle, q);
  } else {
    for (uint32_t i = 0; i < middle; ++i)
      out[1 + i] = q == 0 ? in.at(k + i) : join(in.at(k + i), in.at(k + i + 1), q);
  }
}

// The copy in increasing address order: the first byte, the middle, the
// last byte.
template <class Stream, bool Wide>
[[gnu::always_inline]] inline void copy_forward(const Stream &in, uint32_t s, uint8_t *dst,
                                                uint32_t d, unsigned n) {
  const run r = make_run(s, d, n);
  uint8_t *out = dst + d / 8;
  // A run inside one byte is told apart first, so that the compiler knows
  // the first byte from the last in the calls below.
  if (r.last == 0) {
    put_byte(in, r, out, 0);
    return;
  }
  put_byte(in, r, out, 0);
  if (r.last > 1) copy_middle<Stream, Wide>(in, r, out);
  put_byte(in, r, out, r.last);
}

// The copy in decreasing address order, for a destination that starts
// inside its source run after the first bit: every destination byte is
// built from source bytes at or below it, which are not yet overwritten.
template <class Stream>
[[gnu::noinline]] void copy_backward(const Stream in, uint32_t s, uint8_t *dst, uint32_t d,
                                     unsigned n) {
  const run r = make_run(s, d, n);
  uint8_t *out = dst + d / 8;
  for (uint32_t j = r.last + 1; j-- > 0;) put_byte(in, r, out, j);
}

// Runs in the same memory that share a byte, destination at or before the
// source or past its run; kept out of line, away from the common case.
[[gnu::noinline]] void copy_forward_bytes(const byte_stream in, uint32_t s, uint8_t *dst,
                                          uint32_t d, unsigned n) {
  copy_forward<byte_stream, false>(in, s, dst, d, n);
}

// A source position is a 32-bit count of bits that a run may carry past
// 2^32 - 1, so each entry point first moves the source base by the whole
// bytes (for words: the whole words) before it and works from the offset
// left, below 16: no stream position the copy works out can wrap.
[[gnu::always_inline]] inline void copy_words(const void *src, uint32_t spos, uint8_t *dst,
                                              uint32_t dpos, uint16_t n) {
  if (n == 0) return;
  const word_stream in{static_cast<const uint8_t *>(src) + spos / 16 * 2};
  copy_forward<word_stream, true>(in, spos % 16, dst, dpos, n);
}

}  // namespace
}  // namespace lumo::bits

using namespace lumo::bits;

void b_copy(const uint8_t *src, uint32_t spos, uint8_t *dst, uint32_t dpos, uint16_t n) {
  if (n == 0) return;
  const byte_stream in{src + spos / 8};
  const uint32_t s = spos % 8;
  // Byte addresses of both runs; buffers may be different objects, so
  // they are compared as integers.
  const uintptr_t s_first = reinterpret_cast<uintptr_t>(in.base);
  const uintptr_t s_last = s_first + (s + n - 1u) / 8;
  const uintptr_t d_first = reinterpret_cast<uintptr_t>(dst) + dpos / 8;
  const uintptr_t d_last = d_first + (dpos % 8 + n - 1u) / 8;
  if (d_last < s_first || s_last < d_first) {
    copy_forward<byte_stream, true>(in, s, dst, dpos, n);
    return;
  }
  // The runs share a byte, so their distance is small: the bit distance
  // from the first source bit to the first destination bit.
  const intptr_t lead = static_cast<intptr_t>(d_first - s_first) * 8 +
                        static_cast<intptr_t>(dpos % 8) - static_cast<intptr_t>(s);
  if (lead > 0 && lead < static_cast<intptr_t>(n))
    copy_backward(in, s, dst, dpos, n);
  else
    copy_forward_bytes(in, s, dst, dpos, n);
}

void b_copy_litend_to_bigend_word(const void *src, uint32_t spos, uint8_t *dst, uint32_t dpos,
                                  uint16_t n) {
  copy_words(src, spos, dst, dpos, n);
}

void b_copy_ltobw_s1d0(const void *src, uint8_t *dst, uint16_t n) { copy_words(src, 1, dst, 0, n); }

void b_copy_ltobw_s2d0(const void *src, uint8_t *dst, uint16_t n) { copy_words(src, 2, dst, 0, n); }
