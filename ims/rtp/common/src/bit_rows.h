// The bodies of the bit-run copies: rows of whole destination bytes, each
// either a plain copy of stream bytes or joined from two neighbouring ones.
//
// bit_copy.cpp holds the algorithm and the edges of a run; the rows are
// defined once per processor, in a file of their own that the build picks:
// bit_rows_x86_64.cpp (AVX2 where the processor has it), bit_rows_neon.cpp
// (ARM with NEON) and bit_rows_portable.cpp (every other processor). The
// word-wide forms below serve all three for what their own code leaves.
#ifndef LUMO_SRC_BIT_ROWS_H
#define LUMO_SRC_BIT_ROWS_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace lumo::bits {

// --- the rows each processor's file defines ------------------------------
//
// They serve the rows of at least cpu_row bytes; shorter ones are not worth
// the call and take the word-wide forms below inline. A byte row reads the
// buffer b as it lies; a word row reads the buffer of
// 16-bit little-endian words w from an even stream byte k on, so that
// stream byte k + i lies at w[i ^ 1]. Every row reads no stream byte after
// the ones its results are made of.

constexpr uint32_t cpu_row = 128;

// out[i] := b[i] for i < count, between separate buffers. Like every row it
// stores each destination byte once, in increasing address order, which the
// C library's copy does not promise (it may store a block twice, and its
// last blocks first).
void copy_byte_row(uint8_t *out, const uint8_t *b, uint32_t count);

// out[i] := join(b[i], b[i + 1]) for i < count, 0 < q < 8; reads b[0 ... count].
void join_byte_row(uint8_t *out, const uint8_t *b, uint32_t count, unsigned q);

// out[i] := stream byte k + i for i < count. Returns how many bytes it did
// (all but a few at the end); reads only the stream bytes of those.
uint32_t copy_word_row(uint8_t *out, const uint8_t *w, uint32_t count);

// out[i] := join(stream byte k + i, stream byte k + i + 1) for i < count.
// Returns how many bytes it did; reads at most stream bytes k ... k + count.
uint32_t join_word_row(uint8_t *out, const uint8_t *w, uint32_t count, unsigned q);

// --- word-wide forms -------------------------------------------------------

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool host_little_endian = true;
#else
constexpr bool host_little_endian = false;
#endif

// Numbers and blocks of 16 or 32 bytes move in and out of memory by the
// compiler's own copy, __builtin_memcpy, so that any alignment and any
// aliasing is fine; the compiler keeps them in registers, the blocks in
// vector registers where the target has them. Not by std::memcpy: with the
// C library's checked copies on (_FORTIFY_SOURCE, as in the handset's
// build), a copy into memory of unknown size stays a call to the checked
// copy until late in the compiler, and what it copies stays in memory. On
// the armv7a build a word copy's block went through the stack, under a
// stack guard: 52 cycles a call of 253 bits on the cycle model, 32 without.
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

// Runs block.operator()<Width>(i) for i = 0, Width, 2 Width, ... while a
// block of Width bytes fits, for each width in turn, widest first, so that
// one ladder of widths serves every row; a width half the one before it
// fits at most once. A block at i may read `reach` bytes past its own end,
// all of which must lie below count. Returns the bytes done.
template <uint32_t Before, uint32_t Width, uint32_t... Narrower, class Block>
[[gnu::always_inline]] inline uint32_t blocks_from(uint32_t i, uint32_t count, uint32_t reach,
                                                   const Block &block) {
  if constexpr (Before == 2 * Width) {
    if (i + Width + reach <= count) {
      block.template operator()<Width>(i);
      i += Width;
    }
  } else {
    for (; i + Width + reach <= count; i += Width) block.template operator()<Width>(i);
  }
  if constexpr (sizeof...(Narrower) > 0)
    return blocks_from<Width, Narrower...>(i, count, reach, block);
  else
    return i;
}

template <uint32_t... Widths, class Block>
[[gnu::always_inline]] inline uint32_t blocks_down(uint32_t count, uint32_t reach,
                                                   const Block &block) {
  return blocks_from<0, Widths...>(0, count, reach, block);
}

// The masks of a join by q: the bits that stay in each byte after the left
// shift, and the bits that come in from the next byte after the right shift,
// the low q of every byte: 2^q - 1 in each, which no byte carries out of.
struct join_masks {
  uint64_t keep_high, keep_low;
  constexpr explicit join_masks(unsigned q)
      : keep_high(~((every_byte << q) - every_byte)), keep_low((every_byte << q) - every_byte) {}
};

// x := x << q, or for a vector on x86 the same bits in every byte by a
// multiplication of its 16-bit lanes by 2^q: there the processor runs vector
// multiplications on another unit than vector shifts, so that the two halves
// of a join go side by side instead of one after the other. The bits that
// cross from one lane into the next are lost, which a join of bytes masks
// off anyway and a join of words never keeps.
template <class V>
[[gnu::always_inline]] inline void shift_up(V &x, unsigned q) {
#if defined(__SSE2__)
  if constexpr (sizeof(V) >= 16) {
    using lanes = std::conditional_t<sizeof(V) == 16, u16x8, u16x16>;
    using words = std::conditional_t<sizeof(V) == 16, u64x2, u64x4>;
    static_assert(sizeof(lanes) == sizeof(V) && sizeof(words) == sizeof(V));
    const words every_factor = words{} + (every_word << q);
    lanes x16, factor;
    __builtin_memcpy(&factor, &every_factor, sizeof(V));
    __builtin_memcpy(&x16, &x, sizeof(V));
    x16 *= factor;
    __builtin_memcpy(&x, &x16, sizeof(V));
    return;
  }
#endif
  x = static_cast<V>(x << q);
}

// sizeof(V) joined bytes from b[0] ... b[sizeof(V)]. The shifts work on
// 64-bit lanes; the masks cut off the bits that cross from one byte into its
// neighbour, so the result does not depend on the host's byte order.
template <class V>
[[gnu::always_inline]] inline void join_block(uint8_t *out, const uint8_t *b, unsigned q,
                                              const join_masks &m) {
  V x, y;
  __builtin_memcpy(&x, b, sizeof(V));
  __builtin_memcpy(&y, b + 1, sizeof(V));
  shift_up(x, q);
  const V o = static_cast<V>((x & m.keep_high) | ((y >> (8 - q)) & m.keep_low));
  __builtin_memcpy(out, &o, sizeof(V));
}

// The integer or vector type of a block of Width bytes, up to Wide's size.
template <uint32_t Width, class Wide>
using block_type = std::conditional_t<
    Width == 2, uint16_t,
    std::conditional_t<
        Width == 4, uint32_t,
        std::conditional_t<Width == 8, uint64_t, std::conditional_t<Width == 16, u64x2, Wide>>>>;

// copy_byte_row in blocks of Wide, two at a time, then narrower ones. Each
// block's load follows the store before it: the buffers may alias as far as
// the compiler knows, so it keeps the stores in order.
template <class Wide>
[[gnu::always_inline]] inline void copy_byte_row_wide(uint8_t *out, const uint8_t *b,
                                                      uint32_t count) {
  constexpr uint32_t w = sizeof(Wide);
  const auto block = [=]<uint32_t Width>(uint32_t i) {
    if constexpr (Width == 2 * w) {
      __builtin_memcpy(out + i, b + i, w);
      __builtin_memcpy(out + i + w, b + i + w, w);
    } else {
      __builtin_memcpy(out + i, b + i, Width);
    }
  };
  if constexpr (w > 16)
    blocks_down<2 * w, w, 16, 8, 4, 2, 1>(count, 0, block);
  else
    blocks_down<2 * w, w, 8, 4, 2, 1>(count, 0, block);
}

// join_byte_row in blocks of Wide, two at a time, then narrower ones.
template <class Wide>
[[gnu::always_inline]] inline void join_byte_row_wide(uint8_t *out, const uint8_t *b,
                                                      uint32_t count, unsigned q) {
  constexpr uint32_t w = sizeof(Wide);
  const join_masks m(q);
  const auto block = [=]<uint32_t Width>(uint32_t i) {
    if constexpr (Width == 2 * w) {
      join_block<Wide>(out + i, b + i, q, m);
      join_block<Wide>(out + i + w, b + i + w, q, m);
    } else if constexpr (Width == 1) {
      out[i] = join(b[i], b[i + 1], q);
    } else {
      join_block<block_type<Width, Wide>>(out + i, b + i, q, m);
    }
  };
  if constexpr (w > 16)
    blocks_down<2 * w, w, 16, 8, 4, 2, 1>(count, 0, block);
  else
    blocks_down<2 * w, w, 8, 4, 2, 1>(count, 0, block);
}

// The two bytes of every 16-bit lane exchanged: of a vector of lanes, of
// the 32-byte form with one byte shuffle, and of four lanes in an integer.
[[gnu::always_inline]] inline void swap_pairs(u16x8 &x) {
  x = static_cast<u16x8>((x << 8) | (x >> 8));
}

[[gnu::always_inline]] inline void swap_pairs(u16x16 &x) {
  typedef uint8_t u8x32 __attribute__((vector_size(32)));
  u8x32 b;
  __builtin_memcpy(&b, &x, 32);
  b = __builtin_shufflevector(b, b, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 17, 16,
                              19, 18, 21, 20, 23, 22, 25, 24, 27, 26, 29, 28, 31, 30);
  __builtin_memcpy(&x, &b, 32);
}

[[gnu::always_inline]] inline void swap_pairs(uint64_t &x) {
  x = ((x << 8) & (every_word * 0xFF00u)) | ((x >> 8) & (every_word * 0x00FFu));
}

// Of two lanes in an integer: its bytes reversed, then its halves.
[[gnu::always_inline]] inline void swap_pairs(uint32_t &x) {
  x = __builtin_bswap32(x);
  x = x >> 16 | x << 16;
}

[[gnu::always_inline]] inline void swap_pairs(uint16_t &x) { x = __builtin_bswap16(x); }

// sizeof(V) joined stream bytes from the words at w and the word after them:
// each lane (word m << q) | (word m + 1 >> (16 - q)) holds two of them.
template <class V>
[[gnu::always_inline]] inline void join_word_block(uint8_t *out, const uint8_t *w, unsigned q) {
  V x, y;
  __builtin_memcpy(&x, w, sizeof(V));
  __builtin_memcpy(&y, w + 2, sizeof(V));
  shift_up(x, q);
  V o = static_cast<V>(x | (y >> (16 - q)));
  swap_pairs(o);
  __builtin_memcpy(out, &o, sizeof(V));
}

// The same on two or four words in an integer, with masks for the lanes.
template <class T>
[[gnu::always_inline]] inline void join_word_block_int(uint8_t *out, const uint8_t *w, unsigned q) {
  constexpr T lanes = static_cast<T>(every_word);
  T x, y;
  __builtin_memcpy(&x, w, sizeof(T));
  __builtin_memcpy(&y, w + 2, sizeof(T));
  T o = static_cast<T>(((x << q) & (lanes * ((0xFFFFu << q) & 0xFFFFu))) |
                       ((y >> (16 - q)) & (lanes * (0xFFFFu >> (16 - q)))));
  o = static_cast<T>(((o << 8) & (lanes * 0xFF00u)) | ((o >> 8) & (lanes * 0x00FFu)));
  __builtin_memcpy(out, &o, sizeof(T));
}

// sizeof(V) stream bytes from the words at w, in stream order.
template <class V>
[[gnu::always_inline]] inline void swap_block(uint8_t *out, const uint8_t *w) {
  V x;
  __builtin_memcpy(&x, w, sizeof(V));
  swap_pairs(x);
  __builtin_memcpy(out, &x, sizeof(V));
}

// copy_word_row in blocks of Wide, two at a time, then of 16 and 8 bytes.
// Only on a little-endian host do the words load as their values.
template <class Wide>
[[gnu::always_inline]] inline uint32_t copy_word_row_wide(uint8_t *out, const uint8_t *w,
                                                          uint32_t count) {
  if constexpr (!host_little_endian) return 0;
  constexpr uint32_t width = sizeof(Wide);
  return blocks_down<2 * width, 16, 8>(count, 0, [=]<uint32_t Block>(uint32_t i) {
    if constexpr (Block == 2 * width) {
      swap_block<Wide>(out + i, w + i);
      swap_block<Wide>(out + i + width, w + i + width);
    } else if constexpr (Block == 16) {
      swap_block<u16x8>(out + i, w + i);
    } else {
      swap_block<uint64_t>(out + i, w + i);
    }
  });
}

// join_word_row in blocks of Wide, two at a time, then of 16, 8 and 4
// bytes; a block of Block bytes reads the stream bytes up to i + Block + 1.
template <class Wide>
[[gnu::always_inline]] inline uint32_t join_word_row_wide(uint8_t *out, const uint8_t *w,
                                                          uint32_t count, unsigned q) {
  if constexpr (!host_little_endian) return 0;
  constexpr uint32_t width = sizeof(Wide);
  return blocks_down<2 * width, 16, 8, 4>(count, 1, [=]<uint32_t Block>(uint32_t i) {
    if constexpr (Block == 2 * width) {
      join_word_block<Wide>(out + i, w + i, q);
      join_word_block<Wide>(out + i + width, w + i + width, q);
    } else if constexpr (Block == 16) {
      join_word_block<u16x8>(out + i, w + i, q);
    } else {
      join_word_block_int<block_type<Block, Wide>>(out + i, w + i, q);
    }
  });
}

}  // namespace lumo::bits

#endif  // LUMO_SRC_BIT_ROWS_H
