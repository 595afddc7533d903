// Base64 decoding: a decode-table builder for any alphabet and a lenient
// decoder for the standard one.
//
// DecodeBase64 makes three moves over its input: one pass counts the
// alphabet characters (deciding whether there is anything to decode and how
// many bytes result), a short walk back from the end counts the padding, and
// a second pass decodes. All its tables are computed at compile time, so a
// call allocates nothing and shares nothing that changes.
#include "lumo/base64.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The one builder behind Base64DecodeInit and the decoder's own table.
constexpr void build_decode_table(const char *alphabet, int32_t *table) {
  for (int c = 0; c < 256; ++c) table[c] = -1;
  for (size_t i = 0; alphabet[i] != '\0'; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int32_t>(i);
  table[static_cast<unsigned char>('=')] = 0;
}

constexpr std::array<int32_t, 256> kDecode = [] {
  std::array<int32_t, 256> table{};
  build_decode_table(kAlphabet, table.data());
  return table;
}();

// Whether a byte is an alphabet character or '=', as plain compares so that
// a loop over it vectorises (a table lookup per byte does not).
constexpr bool in_alphabet(unsigned char c) {
  const auto letter = static_cast<unsigned char>((c | 0x20) - 'a');
  const auto digit = static_cast<unsigned char>(c - '0');
  return letter < 26 || digit < 10 || c == '+' || c == '/' || c == '=';
}

constexpr bool classification_matches_table() {
  for (int c = 0; c < 256; ++c)
    if (in_alphabet(static_cast<unsigned char>(c)) != (kDecode[c] >= 0)) return false;
  return true;
}
static_assert(classification_matches_table());

// The four per-position tables of the fast path. Each entry holds the bits
// that a character at that position of a group contributes to the group's
// three output bytes, already placed so that the word stored to memory reads
// as those bytes in order. A character outside the alphabet sets kBad in the
// fourth byte, so one test of the OR of four lookups checks a whole group.
static_assert(std::endian::native == std::endian::little ||
              std::endian::native == std::endian::big);

// The word bits of byte k (0 first in memory) of a stored 32-bit word.
constexpr uint32_t at_byte(uint32_t value, int k) {
  const int shift = std::endian::native == std::endian::little ? 8 * k : 8 * (3 - k);
  return (value & 0xFFu) << shift;
}

constexpr uint32_t kBad = at_byte(1, 3);

constexpr std::array<uint32_t, 256> position_table(int position) {
  std::array<uint32_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (kDecode[c] < 0) {
      table[c] = kBad;
      continue;
    }
    const auto v = static_cast<uint32_t>(kDecode[c]);
    switch (position) {
      case 0: table[c] = at_byte(v << 2, 0); break;
      case 1: table[c] = at_byte(v >> 4, 0) | at_byte((v & 15) << 4, 1); break;
      case 2: table[c] = at_byte(v >> 2, 1) | at_byte((v & 3) << 6, 2); break;
      default: table[c] = at_byte(v, 2); break;
    }
  }
  return table;
}

constexpr auto kPos0 = position_table(0);
constexpr auto kPos1 = position_table(1);
constexpr auto kPos2 = position_table(2);
constexpr auto kPos3 = position_table(3);

inline uint32_t group_word(const unsigned char *s) {
  return kPos0[s[0]] | kPos1[s[1]] | kPos2[s[2]] | kPos3[s[3]];
}

// Alphabet characters among the n bytes at s. Fixed-size blocks with a byte
// counter per block let the compiler count 16 or more bytes per instruction.
size_t count_alphabet(const unsigned char *s, size_t n) {
  constexpr size_t kBlock = 128;  // fits the byte-wide counters
  size_t count = 0;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    uint8_t block = 0;
    for (size_t k = 0; k < kBlock; ++k) block = static_cast<uint8_t>(block + in_alphabet(s[i + k]));
    count += block;
  }
  for (; i + 16 <= n; i += 16) {
    uint8_t block = 0;
    for (size_t k = 0; k < 16; ++k) block = static_cast<uint8_t>(block + in_alphabet(s[i + k]));
    count += block;
  }
  for (; i < n; ++i) count += in_alphabet(s[i]);
  return count;
}

// The '=' passed walking back from the last byte to the second one over
// entries of 0 or below ('A', '=' and bytes outside the alphabet).
size_t count_padding(const unsigned char *s, size_t n) {
  size_t pad = 0;
  for (size_t i = n - 1; i > 0 && kDecode[s[i]] <= 0; --i) pad += s[i] == '=';
  return pad;
}

// The word of the next group, skipping bytes outside the alphabet; the
// caller knows that four alphabet characters lie ahead of the terminator.
const unsigned char *gather_group(const unsigned char *s, uint32_t *word) {
  unsigned char group[4];
  for (int k = 0; k < 4; ++s)
    if (kDecode[*s] >= 0) group[k++] = *s;
  *word = group_word(group);
  return s;
}

// Writes exactly length bytes. While four or more bytes remain, at least two
// groups (eight alphabet characters) lie ahead, so the four bytes at s are
// inside the string and a 4-byte store whose last byte the next group
// overwrites stays inside the output; with seven or more, three groups lie
// ahead and two can go at once.
void decode_groups(const unsigned char *s, uint8_t *out, size_t length) {
  uint8_t *const end = out + length;
  uint32_t word;
  while (end - out >= 7) {
    const uint32_t first = group_word(s);
    const uint32_t second = group_word(s + 4);
    if (((first | second) & kBad) != 0) break;
    std::memcpy(out, &first, 4);
    std::memcpy(out + 3, &second, 4);
    s += 8;
    out += 6;
  }
  while (end - out >= 4) {
    word = group_word(s);
    if ((word & kBad) == 0)
      s += 4;
    else
      s = gather_group(s, &word);
    std::memcpy(out, &word, 4);
    out += 3;
    // Back to pairs once a run of clean groups resumes.
    while (end - out >= 7) {
      const uint32_t first = group_word(s);
      const uint32_t second = group_word(s + 4);
      if (((first | second) & kBad) != 0) break;
      std::memcpy(out, &first, 4);
      std::memcpy(out + 3, &second, 4);
      s += 8;
      out += 6;
    }
  }
  if (out < end) {
    gather_group(s, &word);
    std::memcpy(out, &word, static_cast<size_t>(end - out));
  }
}

}  // namespace

extern "C" {

void Base64DecodeInit(const char *alphabet, int32_t table[256]) {
  build_decode_table(alphabet, table);
}

int32_t DecodeBase64(const char *input, uint8_t *output) {
  if (input == nullptr || output == nullptr || input[0] == '\0') return 0;
  const auto *s = reinterpret_cast<const unsigned char *>(input);
  const size_t n = std::strlen(input);
  const size_t valid = count_alphabet(s, n);
  if (valid % 4 != 0) return 0;
  const size_t whole = valid / 4 * 3;
  const size_t pad = count_padding(s, n);
  // A result that an int32_t cannot carry is refused rather than cut short.
  if (pad >= whole || whole - pad > INT32_MAX) return 0;
  const size_t length = whole - pad;
  decode_groups(s, output, length);
  return static_cast<int32_t>(length);
}

}  // extern "C"
