// Base64 decoding: a decode-table builder for any alphabet and a lenient
// decoder for the standard one.
//
// DecodeBase64 finds the text's length, walks back from its end over the
// padding, and then takes one of two roads. A text of whole blocks, short
// and with nothing to skip (an SDP value), is classified and decoded by one
// call of the block steps, which writes only once it knows that every byte
// is in the alphabet. Any other text is first classified (clean) or counted
// (with bytes to skip), which decides whether there is anything to decode
// and how many bytes result, and then decoded, in whole blocks where it can
// and in groups of four characters elsewhere. All tables are computed at
// compile time, so a call allocates nothing and shares nothing that changes.
#include "lumo/base64.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base64_blocks.h"

namespace {

using lumo::base64::alphabet_lanes;
using lumo::base64::block_bytes;
using lumo::base64::block_characters;
using lumo::base64::decode_table;
using lumo::base64::group_word;
using lumo::base64::outside_alphabet;
using lumo::base64::short_text;
using lumo::base64::u8x16;

// 1 for an alphabet character or '=', else 0: letters fold to lower case.
constexpr uint8_t in_alphabet(unsigned char c) {
  const auto letter = static_cast<unsigned char>((c | 0x20) - 'a');
  const auto digit_or_slash = static_cast<unsigned char>(c - '/');
  return letter < 26 || digit_or_slash < 11 || c == '+' || c == '=' ? 1 : 0;
}

constexpr std::array<uint8_t, 256> in_alphabet_table = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = in_alphabet(static_cast<unsigned char>(c));
  return table;
}();

constexpr bool classification_matches_table() {
  for (int c = 0; c < 256; ++c)
    if ((in_alphabet_table[c] == 1) != (decode_table[c] >= 0)) return false;
  return true;
}
static_assert(classification_matches_table());

// The sum of the 16 byte lanes: byte pairs into 16-bit lanes (at most
// 4 * 255 each), then one multiply adds the four 16-bit lanes into the top.
inline size_t lane_sum(u8x16 counts) {
  uint64_t half[2];
  std::memcpy(half, &counts, 16);
  constexpr uint64_t low_bytes = 0x00FF00FF00FF00FFu;
  const uint64_t pairs = (half[0] & low_bytes) + ((half[0] >> 8) & low_bytes) +
                         (half[1] & low_bytes) + ((half[1] >> 8) & low_bytes);
  return static_cast<size_t>((pairs * 0x0001000100010001u) >> 48);
}

// Lanes 16 - rest to 15 of a block at keep_last + rest are all ones.
constexpr uint8_t keep_last[32] = {0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                   0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Alphabet characters among the n bytes at s, 16 at a time in the
// compiler's generic vectors (alphabet_lanes): each lane of the counter
// counts up to 255 blocks before it is summed.
size_t count_alphabet(const unsigned char *s, size_t n) {
  if (n < 16) {
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += in_alphabet_table[s[i]];
    return count;
  }
  size_t count = 0;
  size_t i = 0;
  while (n - i >= 16) {
    const size_t blocks = (n - i) / 16 < 255 ? (n - i) / 16 : 255;
    u8x16 counts = {};
    for (size_t b = 0; b < blocks; ++b, i += 16) {
      u8x16 c;
      std::memcpy(&c, s + i, 16);
      counts -= alphabet_lanes(c);  // all ones is -1
    }
    count += lane_sum(counts);
  }
  const size_t rest = n - i;
  if (rest == 0) return count;
  // The last 16 bytes once more, keeping only the lanes not yet counted.
  u8x16 c, keep;
  std::memcpy(&c, s + n - 16, 16);
  std::memcpy(&keep, keep_last + rest, 16);
  return count + lane_sum((alphabet_lanes(c) & keep) & 1);
}

// The '=' passed walking back from the last byte to the second one over
// entries of 0 or below ('A', '=' and bytes outside the alphabet).
size_t count_padding(const unsigned char *s, size_t n) {
  size_t pad = 0;
  for (size_t i = n - 1; i > 0 && decode_table[s[i]] <= 0; --i) pad += s[i] == '=';
  return pad;
}

// The word of the next group, skipping bytes outside the alphabet; the
// caller knows that four alphabet characters lie ahead of the terminator.
const unsigned char *gather_group(const unsigned char *s, uint32_t *word) {
  unsigned char group[4];
  for (int k = 0; k < 4; ++s)
    if (decode_table[*s] >= 0) group[k++] = *s;
  *word = group_word(group);
  return s;
}

// The words of two groups as one 64-bit word whose first six bytes in
// memory are the groups' bytes.
inline uint64_t pair_word(uint32_t first, uint32_t second) {
  if constexpr (std::endian::native == std::endian::little)
    return uint64_t{first} | uint64_t{second} << 24;
  else
    return uint64_t{first} << 32 | uint64_t{second} << 8;
}

// Writes exactly length bytes, from groups of four alphabet characters at
// s; the terminator is at s_end. With Clean every byte up to the terminator
// is one (no group needs the slow gathering). Whole blocks go first, while a
// block's 12 bytes are wanted; on text with bytes to skip, a block that
// holds one gives the groups ahead of it, and the group with the skipped
// byte is gathered one character at a time. While one group is still
// wanted, four alphabet characters lie ahead of the terminator, so the four
// bytes at s are inside the string; while four or more bytes are wanted,
// two groups lie ahead. Wide stores write a few bytes past the group, which
// later groups overwrite: 8 bytes (two groups) while eight or more are
// wanted, 4 bytes (one group) while four or more are.
template <bool Clean>
void decode_groups(const unsigned char *s, const unsigned char *s_end, uint8_t *out,
                   size_t length) {
  const unsigned char *const text = s;
  uint8_t *const end = out + length;
  for (;;) {
    const size_t by_text = static_cast<size_t>(s_end - s) / block_characters;
    const size_t by_room = static_cast<size_t>(end - out) / block_bytes;
    const size_t blocks = by_text < by_room ? by_text : by_room;
    if (blocks == 0) break;
    const size_t groups = lumo::base64::decode_blocks(s, blocks, out);
    s += 4 * groups;
    out += 3 * groups;
    if (groups == 4 * blocks) continue;
    if (decode_table[*s] < 0) {
      // A run of skipped bytes (a line break, say) starts the next group.
      do ++s;
      while (decode_table[*s] < 0);
      continue;
    }
    if (end - out < 4) break;
    uint32_t word;  // a group with a skipped byte inside it
    s = gather_group(s, &word);
    std::memcpy(out, &word, 4);
    out += 3;
  }
  // Clean text that ends within a block's length of here: the last block of
  // the text, which starts on a group (the text is whole groups), gives all
  // that is left at once, rewriting bytes before out with the same values.
  if (Clean && out != end && s_end - text >= static_cast<std::ptrdiff_t>(block_characters) &&
      s_end - s <= static_cast<std::ptrdiff_t>(block_characters)) {
    const unsigned char *const last = s_end - block_characters;
    uint8_t *const at = out - (s - last) / 4 * 3;
    lumo::base64::decode_block_head(last, at, static_cast<size_t>(end - at));
    return;
  }
  while (end - out >= 8) {
    uint32_t first = group_word(s);
    const uint32_t second = group_word(s + 4);
    if (Clean || ((first | second) & outside_alphabet) == 0) {
      const uint64_t both = pair_word(first, second);
      std::memcpy(out, &both, 8);
      s += 8;
      out += 6;
      continue;
    }
    if ((first & outside_alphabet) == 0) {
      std::memcpy(out, &first, 4);
      out += 3;
      s += 4;
    }
    if (decode_table[*s] < 0) {
      // A run of skipped bytes (a line break, say): pass it and try the
      // fast path again on the characters after it.
      do ++s;
      while (decode_table[*s] < 0);
    } else if ((first & outside_alphabet) != 0) {
      s = gather_group(s, &first);
      std::memcpy(out, &first, 4);
      out += 3;
    }
  }
  while (end - out >= 4) {
    uint32_t word = group_word(s);
    s = Clean || (word & outside_alphabet) == 0 ? s + 4 : gather_group(s, &word);
    std::memcpy(out, &word, 4);
    out += 3;
  }
  if (out == end) return;
  uint32_t word = group_word(s);
  if (!Clean && (word & outside_alphabet) != 0) gather_group(s, &word);
  uint8_t bytes[4];
  std::memcpy(bytes, &word, 4);
  out[0] = bytes[0];
  if (end - out > 1) out[1] = bytes[1];
  if (end - out > 2) out[2] = bytes[2];
}

// The rest: text with bytes to skip, or too long for one pass. Clean text
// is told apart in a pass that classifies and does not count (the count is
// then the length); other text is counted. Kept out of line so that the
// short path stays small.
[[gnu::noinline]] int32_t decode_counted(const unsigned char *s, size_t n, size_t pad,
                                         uint8_t *output) {
  const bool clean = n % 4 == 0 && n > short_text && lumo::base64::all_in_alphabet(s, n);
  const size_t valid = clean ? n : count_alphabet(s, n);
  if (valid % 4 != 0) return 0;
  const size_t whole = valid / 4 * 3;
  // A result that an int32_t cannot carry is refused rather than cut short.
  if (pad >= whole || whole - pad > INT32_MAX) return 0;
  const size_t length = whole - pad;
  if (valid == n)
    decode_groups<true>(s, s + n, output, length);
  else
    decode_groups<false>(s, s + n, output, length);
  return static_cast<int32_t>(length);
}

}  // namespace

void Base64DecodeInit(const char *alphabet, int32_t table[256]) {
  lumo::base64::build_decode_table(alphabet, table);
}

int32_t DecodeBase64(const char *input, uint8_t *output) {
  if (input == nullptr || output == nullptr || input[0] == '\0') return 0;
  const auto *s = reinterpret_cast<const unsigned char *>(input);
  const size_t n = std::strlen(input);
  // The padding depends on the text's end alone, and the count of alphabet
  // characters is at most n: when pad reaches 3 * (n / 4), nothing results.
  const size_t pad = count_padding(s, n);
  if (pad >= n / 4 * 3) return 0;
  // A short text with nothing to skip, the usual case, is told apart and
  // decoded in one call; its count of alphabet characters is then n.
  if (n % 4 == 0 && n >= block_characters && n <= short_text &&
      lumo::base64::decode_clean_head(s, n, output, n / 4 * 3 - pad))
    return static_cast<int32_t>(n / 4 * 3 - pad);
  return decode_counted(s, n, pad, output);
}
