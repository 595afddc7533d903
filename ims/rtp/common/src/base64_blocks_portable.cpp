// The block steps of Base64 decoding for processors without a file of their
// own: the classification in the generic vectors, the decoding through the
// group tables, four characters at a lookup each.

#include "base64_blocks.h"

namespace lumo::base64 {

bool all_in_alphabet(const unsigned char *s, size_t n) { return all_in_alphabet_by_vectors(s, n); }

size_t decode_blocks(const unsigned char *s, size_t count, uint8_t *out) {
  return decode_blocks_by_table(s, count, out);
}

void decode_block_head(const unsigned char *s, uint8_t *out, size_t count) {
  decode_block_head_by_table(s, out, count);
}

bool decode_clean_head(const unsigned char *s, size_t n, uint8_t *out, size_t length) {
  return decode_clean_head_by_table(s, n, out, length);
}

}  // namespace lumo::base64
