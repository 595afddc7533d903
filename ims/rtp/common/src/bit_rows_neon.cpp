// The rows of the bit-run copies on ARM with NEON: 16-byte blocks in the
// 128-bit registers, two at a time, then 8-byte ones, then the word-wide
// forms for the last few bytes; a long joined row, of bytes or of words,
// goes 32 bytes a block through the structure loads and stores, with one
// loop per shift count. The build compiles this file only where the
// compiler targets NEON (__ARM_NEON).

#include <arm_neon.h>

#include "bit_rows.h"

namespace lumo::bits {
namespace {

// Bytes are loaded as bytes, so no alignment is assumed; a row of words
// reads their 16-bit lanes from them, which needs a little-endian host.
inline uint16x8_t load_words(const uint8_t *p) { return vreinterpretq_u16_u8(vld1q_u8(p)); }

inline uint16x4_t load_words_half(const uint8_t *p) { return vreinterpret_u16_u8(vld1_u8(p)); }

// The joined bytes of a long row, 32 a block: one structure load of
// b[i + 1 ... i + 32] splits the bytes at odd and even offsets from i,
// o[j] = b[i + 2j + 1] and e[j] = b[i + 2j + 2], so that
//   out[i + 2j]     = join(b[i + 2j], o[j]),  b[i + 2j] = e[j - 1]
//   out[i + 2j + 1] = join(o[j], e[j]),
// and one structure store interleaves the two halves again. e[-1] = b[i]
// is the last lane of the block before (of a splat of b[0] for the first),
// so a block reads only the bytes it joins. x << Q is x * 2^Q in byte
// lanes, a multiplication on the other vector pipe than the insert of
// y >> (8 - Q) under it. Returns the bytes done; reads b[0 ... done].
template <unsigned Q>
uint32_t join_byte_row_by(uint8_t *out, const uint8_t *b, uint32_t count, uint8x16_t up) {
  if (count < 32) return 0;
  uint8x16_t before = vld1q_dup_u8(b);
  const uint8_t *in = b + 1;
  uint8_t *to = out;
  const auto join32 = [&] {
    const uint8x16x2_t s = vld2q_u8(in);
    const uint8x16_t first = vextq_u8(before, s.val[1], 15);
    uint8x16x2_t o;
    o.val[0] = vsriq_n_u8(vmulq_u8(first, up), s.val[0], 8 - Q);
    o.val[1] = vsriq_n_u8(vmulq_u8(s.val[0], up), s.val[1], 8 - Q);
    vst2q_u8(to, o);
    before = s.val[1];
    in += 32;
    to += 32;
  };
  // Pointers, not an index: each access then updates its own address, and
  // the loop has no other arithmetic than its test.
  const uint8_t *const end = out + (count & ~63u);
  while (to != end) {
    join32();
    join32();
  }
  if ((count & 32u) != 0) join32();
  return static_cast<uint32_t>(to - out);
}

// The same for a long row of words, 32 joined bytes a block: stream byte n
// of the row, s[n], lies at w[n ^ 1], so one structure load of
// w[i ... i + 31] splits s[i ... i + 31] into e[j] = s[i + 2j] and
// a[j] = s[i + 2j + 1], and
//   out[i + 2j]     = join(e[j], a[j])
//   out[i + 2j + 1] = join(a[j], e[j + 1]),
// with e[16] = s[i + 32] the first lane of the next block, which is loaded
// before this one is joined. The last block reads the stream bytes up to
// i + 63. Returns the bytes done, a multiple of 64.
template <unsigned Q>
uint32_t join_word_row_by(uint8_t *out, const uint8_t *w, uint32_t count, uint8x16_t up) {
  if (count < 95) return 0;
  const uint8_t *in = w;
  uint8_t *to = out;
  uint8x16x2_t s = vld2q_u8(in);
  const auto join32 = [&] {
    in += 32;
    const uint8x16x2_t next = vld2q_u8(in);
    uint8x16x2_t o;
    o.val[0] = vsriq_n_u8(vmulq_u8(s.val[1], up), s.val[0], 8 - Q);
    o.val[1] = vsriq_n_u8(vmulq_u8(s.val[0], up), vextq_u8(s.val[1], next.val[1], 1), 8 - Q);
    vst2q_u8(to, o);
    s = next;
    to += 32;
  };
  const uint8_t *const end = out + ((count - 31) & ~63u);
  while (to != end) {
    join32();
    join32();
  }
  return static_cast<uint32_t>(to - out);
}

// row.operator()<Q>() with Q = q (1 to 7): a row of its own for each shift,
// chosen by one switch.
template <class Row>
[[gnu::always_inline]] inline uint32_t by_shift(unsigned q, const Row &row) {
  switch (q) {
    case 1: return row.template operator()<1>();
    case 2: return row.template operator()<2>();
    case 3: return row.template operator()<3>();
    case 4: return row.template operator()<4>();
    case 5: return row.template operator()<5>();
    case 6: return row.template operator()<6>();
    default: return row.template operator()<7>();
  }
}

}  // namespace

// Two 16-byte blocks a step, the load of each after the store before it.
void copy_byte_row(uint8_t *out, const uint8_t *b, uint32_t count) {
  copy_byte_row_wide<u64x2>(out, b, count);
}

// The long part by q, then the rest of the row: a shift by a negative count
// is a right shift, so each block is two loads, two shifts, an or and a
// store; no mask is needed on byte lanes.
void join_byte_row(uint8_t *out, const uint8_t *b, uint32_t count, unsigned q) {
  // The factor is made once, before the switch: from a constant count the
  // compiler would turn the multiplication back into a shift, on the pipe
  // of the inserts.
  const uint8x16_t up = vdupq_n_u8(static_cast<uint8_t>(1u << q));
  const uint32_t i =
      by_shift(q, [&]<unsigned Q>() { return join_byte_row_by<Q>(out, b, count, up); });
  const int8x16_t left = vdupq_n_s8(static_cast<int8_t>(q));
  const int8x16_t right = vdupq_n_s8(static_cast<int8_t>(static_cast<int>(q) - 8));
  const join_masks m(q);
  blocks_from<32, 16, 8, 4, 2, 1>(i, count, 0, [&]<uint32_t Width>(uint32_t j) {
    if constexpr (Width == 16) {
      const uint8x16_t x = vld1q_u8(b + j), y = vld1q_u8(b + j + 1);
      vst1q_u8(out + j, vorrq_u8(vshlq_u8(x, left), vshlq_u8(y, right)));
    } else if constexpr (Width == 8) {
      const uint8x8_t x = vld1_u8(b + j), y = vld1_u8(b + j + 1);
      vst1_u8(out + j, vorr_u8(vshl_u8(x, vget_low_s8(left)), vshl_u8(y, vget_low_s8(right))));
    } else if constexpr (Width == 1) {
      out[j] = join(b[j], b[j + 1], q);
    } else {
      join_block<block_type<Width, u64x2>>(out + j, b + j, q, m);
    }
  });
}

// Stream order is each word's pair of bytes exchanged: one byte reversal
// within 16-bit lanes, whatever the host's byte order.
uint32_t copy_word_row(uint8_t *out, const uint8_t *w, uint32_t count) {
  return blocks_down<32, 16, 8>(count, 0, [&]<uint32_t Width>(uint32_t i) {
    if constexpr (Width == 32) {
      vst1q_u8(out + i, vrev16q_u8(vld1q_u8(w + i)));
      vst1q_u8(out + i + 16, vrev16q_u8(vld1q_u8(w + i + 16)));
    } else if constexpr (Width == 16) {
      vst1q_u8(out + i, vrev16q_u8(vld1q_u8(w + i)));
    } else {
      vst1_u8(out + i, vrev16_u8(vld1_u8(w + i)));
    }
  });
}

// The long part by q as for bytes, then the rest of the row: each 16-bit
// lane (word m << q) | (word m + 1 >> (16 - q)) holds two joined stream
// bytes, high byte first; a block of Block bytes reads the stream bytes up
// to i + Block + 1.
uint32_t join_word_row(uint8_t *out, const uint8_t *w, uint32_t count, unsigned q) {
  if constexpr (!host_little_endian) return 0;
  const uint8x16_t up = vdupq_n_u8(static_cast<uint8_t>(1u << q));
  const uint32_t i =
      by_shift(q, [&]<unsigned Q>() { return join_word_row_by<Q>(out, w, count, up); });
  const int16x8_t left = vdupq_n_s16(static_cast<int16_t>(q));
  const int16x8_t right = vdupq_n_s16(static_cast<int16_t>(static_cast<int>(q) - 16));
  const auto join16 = [&](uint32_t j) {
    const uint16x8_t x = load_words(w + j), y = load_words(w + j + 2);
    const uint16x8_t o = vorrq_u16(vshlq_u16(x, left), vshlq_u16(y, right));
    vst1q_u8(out + j, vrev16q_u8(vreinterpretq_u8_u16(o)));
  };
  return blocks_from<0, 32, 16, 8, 4>(i, count, 1, [&]<uint32_t Block>(uint32_t j) {
    if constexpr (Block == 32) {
      join16(j);
      join16(j + 16);
    } else if constexpr (Block == 16) {
      join16(j);
    } else if constexpr (Block == 8) {
      const uint16x4_t x = load_words_half(w + j), y = load_words_half(w + j + 2);
      const uint16x4_t o =
          vorr_u16(vshl_u16(x, vget_low_s16(left)), vshl_u16(y, vget_low_s16(right)));
      vst1_u8(out + j, vrev16_u8(vreinterpret_u8_u16(o)));
    } else {
      join_word_block_int<uint32_t>(out + j, w + j, q);
    }
  });
}

}  // namespace lumo::bits
