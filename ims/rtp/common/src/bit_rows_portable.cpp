// The rows of the bit-run copies for processors without a file of their
// own: the word-wide forms in 16-byte blocks, which the compiler keeps in
// vector registers where there are some and splits into words elsewhere.

#include "bit_rows.h"

namespace lumo::bits {

void copy_byte_row(uint8_t *out, const uint8_t *b, uint32_t count) {
  copy_byte_row_wide<u64x2>(out, b, count);
}

void join_byte_row(uint8_t *out, const uint8_t *b, uint32_t count, unsigned q) {
  join_byte_row_wide<u64x2>(out, b, count, q);
}

uint32_t copy_word_row(uint8_t *out, const uint8_t *w, uint32_t count) {
  return copy_word_row_wide<u16x8>(out, w, count);
}

uint32_t join_word_row(uint8_t *out, const uint8_t *w, uint32_t count, unsigned q) {
  return join_word_row_wide<u16x8>(out, w, count, q);
}

}  // namespace lumo::bits
