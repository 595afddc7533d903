// The bit-at-a-time model of the bit-stream functions, shared by the suites
// and the fuzz target: obviously right and slow, one bit per step.
//
// Position p is the bit of weight 2^(7 - p % 8) in byte p / 8 (most
// significant bit first). In a buffer of little-endian 16-bit words, stream
// position p is bit 15 - p % 16 of word p / 16.
#ifndef LUMO_TESTS_BIT_MODEL_H
#define LUMO_TESTS_BIT_MODEL_H

#include <stdint.h>

namespace lumo_test {

inline unsigned get_bit(const uint8_t *buf, uint64_t pos) {
  return (buf[pos / 8] >> (7 - pos % 8)) & 1u;
}

inline void set_bit(uint8_t *buf, uint64_t pos, unsigned bit) {
  const auto weight = static_cast<uint8_t>(0x80u >> (pos % 8));
  buf[pos / 8] = static_cast<uint8_t>(bit ? buf[pos / 8] | weight : buf[pos / 8] & ~weight);
}

inline unsigned get_word_bit(const uint8_t *buf, uint64_t pos) {
  const uint64_t w = pos / 16;
  const unsigned word = buf[2 * w] | (buf[2 * w + 1] << 8);
  return (word >> (15 - pos % 16)) & 1u;
}

// Destination bit d + i := source bit s + i, for i < n.
inline void model_copy(const uint8_t *src, uint64_t s, uint8_t *dst, uint64_t d, unsigned n) {
  for (unsigned i = 0; i < n; ++i) set_bit(dst, d + i, get_bit(src, s + i));
}

// The same with the source read as a stream of little-endian words.
inline void model_word_copy(const uint8_t *src, uint64_t s, uint8_t *dst, uint64_t d, unsigned n) {
  for (unsigned i = 0; i < n; ++i) set_bit(dst, d + i, get_word_bit(src, s + i));
}

// The len-bit field at pos as an unsigned number.
inline uint64_t model_unpack(const uint8_t *buf, uint64_t pos, unsigned len) {
  uint64_t v = 0;
  for (unsigned i = 0; i < len; ++i) v = (v << 1) | get_bit(buf, pos + i);
  return v;
}

// The low len bits of value into the field at pos.
inline void model_pack(uint64_t value, uint8_t *buf, uint64_t pos, unsigned len) {
  for (unsigned i = 0; i < len; ++i)
    set_bit(buf, pos + i, static_cast<unsigned>((value >> (len - 1 - i)) & 1u));
}

}  // namespace lumo_test

#endif  // LUMO_TESTS_BIT_MODEL_H
