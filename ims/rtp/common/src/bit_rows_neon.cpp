// The rows of the bit-run copies on ARM with NEON: 16-byte blocks in the
// 128-bit registers, two at a time, then 8-byte ones, then the word-wide
// forms for the last few bytes. The build compiles this file only where the
// compiler targets NEON (__ARM_NEON).

#include <arm_neon.h>

#include "bit_rows.h"

namespace lumo::bits {
namespace {

// Bytes are loaded as bytes, so no alignment is assumed; a row of words
// reads their 16-bit lanes from them, which needs a little-endian host.
inline uint16x8_t load_words(const uint8_t *p) { return vreinterpretq_u16_u8(vld1q_u8(p)); }

inline uint16x4_t load_words_half(const uint8_t *p) { return vreinterpret_u16_u8(vld1_u8(p)); }

}  // namespace

// A shift by a negative count is a right shift, so each block is two loads,
// two shifts, an or and a store; no mask is needed on byte lanes.
void join_byte_row(uint8_t *out, const uint8_t *b, uint32_t count, unsigned q) {
  const int8x16_t left = vdupq_n_s8(static_cast<int8_t>(q));
  const int8x16_t right = vdupq_n_s8(static_cast<int8_t>(q) - 8);
  const join_masks m(q);
  const auto join16 = [&](uint32_t i) {
    const uint8x16_t x = vld1q_u8(b + i), y = vld1q_u8(b + i + 1);
    vst1q_u8(out + i, vorrq_u8(vshlq_u8(x, left), vshlq_u8(y, right)));
  };
  blocks_down<32, 16, 8, 4, 2, 1>(count, 0, [&]<uint32_t Width>(uint32_t i) {
    if constexpr (Width == 32) {
      join16(i);
      join16(i + 16);
    } else if constexpr (Width == 16) {
      join16(i);
    } else if constexpr (Width == 8) {
      const uint8x8_t x = vld1_u8(b + i), y = vld1_u8(b + i + 1);
      vst1_u8(out + i, vorr_u8(vshl_u8(x, vget_low_s8(left)), vshl_u8(y, vget_low_s8(right))));
    } else if constexpr (Width == 1) {
      out[i] = join(b[i], b[i + 1], q);
    } else {
      join_block<block_type<Width, u64x2>>(out + i, b + i, q, m);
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

// Each 16-bit lane (word m << q) | (word m + 1 >> (16 - q)) holds two
// joined stream bytes, high byte first; a block of Block bytes reads the
// stream bytes up to i + Block + 1.
uint32_t join_word_row(uint8_t *out, const uint8_t *w, uint32_t count, unsigned q) {
  if constexpr (!host_little_endian) return 0;
  const int16x8_t left = vdupq_n_s16(static_cast<int16_t>(q));
  const int16x8_t right = vdupq_n_s16(static_cast<int16_t>(q) - 16);
  const auto join16 = [&](uint32_t i) {
    const uint16x8_t x = load_words(w + i), y = load_words(w + i + 2);
    const uint16x8_t o = vorrq_u16(vshlq_u16(x, left), vshlq_u16(y, right));
    vst1q_u8(out + i, vrev16q_u8(vreinterpretq_u8_u16(o)));
  };
  return blocks_down<32, 16, 8, 4>(count, 1, [&]<uint32_t Block>(uint32_t i) {
    if constexpr (Block == 32) {
      join16(i);
      join16(i + 16);
    } else if constexpr (Block == 16) {
      join16(i);
    } else if constexpr (Block == 8) {
      const uint16x4_t x = load_words_half(w + i), y = load_words_half(w + i + 2);
      const uint16x4_t o =
          vorr_u16(vshl_u16(x, vget_low_s16(left)), vshl_u16(y, vget_low_s16(right)));
      vst1_u8(out + i, vrev16_u8(vreinterpret_u8_u16(o)));
    } else {
      join_word_block_int<uint32_t>(out + i, w + i, q);
    }
  });
}

}  // namespace lumo::bits
