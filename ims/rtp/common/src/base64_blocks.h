// The tables and the block steps of Base64 decoding.
//
// A block is 16 characters, every one in the alphabet: four whole groups,
// twelve bytes. base64.cpp holds the decoding rules and walks the text; the
// block steps are defined once per processor, in a file of their own that the
// build picks: base64_blocks_x86_64.cpp (byte shuffles where the processor
// has SSSE3) and base64_blocks_portable.cpp (every other processor). The
// portable forms below serve both, for what a file's own code leaves.
#ifndef LUMO_SRC_BASE64_BLOCKS_H
#define LUMO_SRC_BASE64_BLOCKS_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lumo::base64 {

constexpr size_t block_characters = 16;
constexpr size_t block_bytes = 12;

// --- the steps each processor's file defines -----------------------------

// Whether every one of the n >= 16 bytes at s is in the alphabet or '='.
// Reads only those bytes, and stops at the first block holding another.
bool all_in_alphabet(const unsigned char *s, size_t n);

// Decodes blocks from s on into out, 12 bytes a block, until it has done
// count of them or meets a byte outside the alphabet. Returns the whole
// groups it decoded: four a block, and those ahead of the first such byte in
// the block that stops it. Reads the bytes of the blocks it looks at; may
// write all 12 * count bytes at out (past the groups decoded: bytes that the
// caller writes again).
size_t decode_blocks(const unsigned char *s, size_t count, uint8_t *out);

// Decodes the block at s, all in the alphabet, and writes its first count
// bytes (1 to 12) at out, and no more.
void decode_block_head(const unsigned char *s, uint8_t *out, size_t count);

// The longest text that decode_clean_head takes: one where reading it twice,
// to classify and then to decode, is worth sparing the count.
constexpr size_t short_text = 256;

// For a text of n characters at s, n a multiple of 4 from block_characters
// to short_text, and length <= 3 * n / 4: when every one of the n is in the
// alphabet or '=', writes the first length bytes that the text decodes to
// at out, and no more, and returns true; otherwise returns false having
// written nothing. Reads only the n bytes.
bool decode_clean_head(const unsigned char *s, size_t n, uint8_t *out, size_t length);

// --- tables ------------------------------------------------------------

inline constexpr char standard_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The one builder behind Base64DecodeInit and the decoder's own table.
constexpr void build_decode_table(const char *alphabet, int32_t *table) {
  for (int c = 0; c < 256; ++c) table[c] = -1;
  for (size_t i = 0; alphabet[i] != '\0'; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int32_t>(i);
  table[static_cast<unsigned char>('=')] = 0;
}

inline constexpr std::array<int32_t, 256> decode_table = [] {
  std::array<int32_t, 256> table{};
  build_decode_table(standard_alphabet, table.data());
  return table;
}();

// The four per-position tables of the group step. Each entry holds the bits
// that a character at that position of a group contributes to the group's
// three output bytes, already placed so that the word stored to memory reads
// as those bytes in order. A character outside the alphabet sets the bit
// outside_alphabet in the fourth byte, so one test of the OR of four lookups
// checks a whole group.
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// The word bits of byte k (0 first in memory) of a stored 32-bit word.
constexpr uint32_t at_byte(uint32_t value, int k) {
  const int shift = std::endian::native == std::endian::little ? 8 * k : 8 * (3 - k);
  return (value & 0xFFu) << shift;
}

inline constexpr uint32_t outside_alphabet = at_byte(1, 3);

constexpr std::array<uint32_t, 256> position_table(int position) {
  std::array<uint32_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (decode_table[c] < 0) {
      table[c] = outside_alphabet;
      continue;
    }
    const auto v = static_cast<uint32_t>(decode_table[c]);
    switch (position) {
      case 0: table[c] = at_byte(v << 2, 0); break;
      case 1: table[c] = at_byte(v >> 4, 0) | at_byte((v & 15) << 4, 1); break;
      case 2: table[c] = at_byte(v >> 2, 1) | at_byte((v & 3) << 6, 2); break;
      default: table[c] = at_byte(v, 2); break;
    }
  }
  return table;
}

inline constexpr auto position0 = position_table(0);
inline constexpr auto position1 = position_table(1);
inline constexpr auto position2 = position_table(2);
inline constexpr auto position3 = position_table(3);

inline uint32_t group_word(const unsigned char *s) {
  return position0[s[0]] | position1[s[1]] | position2[s[2]] | position3[s[3]];
}

// --- portable forms ----------------------------------------------------

// Writes the first count (1 to 12) of the bytes at from to out, and no
// more, in a few overlapping moves rather than a call.
inline void copy_head(uint8_t *out, const uint8_t *from, size_t count) {
  if (count >= 8) {
    std::memcpy(out, from, 8);
    std::memcpy(out + count - 8, from + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(out, from, 4);
    std::memcpy(out + count - 4, from + count - 4, 4);
  } else {
    out[0] = from[0];
    if (count > 1) std::memcpy(out + count - 2, from + count - 2, 2);
  }
}

// The alphabet in the compiler's generic vectors (SSE2 on x86-64, NEON
// where the target has it, words elsewhere): each range test is one add and
// one signed compare.
using u8x16 = uint8_t __attribute__((vector_size(16)));
using s8x16 = int8_t __attribute__((vector_size(16)));

// Lanes of c within [low, low + size) are all ones: shifted so that the
// range starts at -128, the test is one signed compare.
inline u8x16 in_range(u8x16 c, uint8_t low, int size) {
  const u8x16 biased = c + static_cast<uint8_t>(0x80 - low);
  return reinterpret_cast<u8x16>(reinterpret_cast<s8x16>(biased) <
                                 static_cast<int8_t>(-128 + size));
}

// Lanes of alphabet characters and '=' are all ones; letters fold to lower
// case, and '/' joins the digits' range.
inline u8x16 alphabet_lanes(u8x16 c) {
  const u8x16 letter = in_range(c | 0x20, 'a', 26);
  const u8x16 digit_or_slash = in_range(c, '/', 11);
  const u8x16 plus = reinterpret_cast<u8x16>(c == '+');
  const u8x16 pad = reinterpret_cast<u8x16>(c == '=');
  return letter | digit_or_slash | plus | pad;
}

inline u8x16 alphabet_lanes_at(const unsigned char *s) {
  u8x16 c;
  std::memcpy(&c, s, 16);
  return alphabet_lanes(c);
}

inline bool every_lane(u8x16 mask) {
  uint64_t half[2];
  std::memcpy(half, &mask, 16);
  return (half[0] & half[1]) == ~uint64_t{0};
}

// n >= 16; four blocks between tests, the last 16 bytes once more at the end.
inline bool all_in_alphabet_by_vectors(const unsigned char *s, size_t n) {
  size_t i = 0;
  for (; n - i >= 4 * block_characters; i += 4 * block_characters) {
    const u8x16 inside = alphabet_lanes_at(s + i) & alphabet_lanes_at(s + i + 16) &
                         alphabet_lanes_at(s + i + 32) & alphabet_lanes_at(s + i + 48);
    if (!every_lane(inside)) return false;
  }
  u8x16 inside = alphabet_lanes_at(s + n - block_characters);
  for (; n - i >= block_characters; i += block_characters) inside &= alphabet_lanes_at(s + i);
  return every_lane(inside);
}

// Each group's word stores 4 bytes for its 3, the last of a block 3.
inline size_t decode_blocks_by_table(const unsigned char *s, size_t count, uint8_t *out) {
  for (size_t block = 0; block < count; ++block) {
    for (size_t group = 0; group < 4; ++group) {
      const uint32_t word = group_word(s + 4 * group);
      if ((word & outside_alphabet) != 0) return 4 * block + group;
      std::memcpy(out + 3 * group, &word, group < 3 ? 4 : 3);
    }
    s += block_characters;
    out += block_bytes;
  }
  return 4 * count;
}

inline void decode_block_head_by_table(const unsigned char *s, uint8_t *out, size_t count) {
  uint8_t bytes[block_bytes + 1];
  for (size_t group = 0; group < 4; ++group) {
    const uint32_t word = group_word(s + 4 * group);
    std::memcpy(bytes + 3 * group, &word, 4);
  }
  copy_head(out, bytes, count);
}

// The blocks of a text of n characters (a multiple of 4, at least
// block_characters) start every 16 characters, the last one 16 before the
// end, on whole groups; its bytes start at 3 / 4 of its characters'.
inline size_t block_start(size_t i, size_t n) {
  return i + block_characters <= n ? i : n - block_characters;
}

inline bool decode_clean_head_by_table(const unsigned char *s, size_t n, uint8_t *out,
                                       size_t length) {
  if (!all_in_alphabet_by_vectors(s, n)) return false;
  for (size_t i = 0; i < n; i += block_characters) {
    const size_t at = block_start(i, n);
    const size_t o = at / 4 * 3;
    if (o >= length) break;
    if (length - o >= block_bytes)
      decode_blocks_by_table(s + at, 1, out + o);
    else
      decode_block_head_by_table(s + at, out + o, length - o);
  }
  return true;
}

}  // namespace lumo::base64

#endif  // LUMO_SRC_BASE64_BLOCKS_H
