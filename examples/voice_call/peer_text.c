/*
 * peer_text.c - escaping a peer's text.
 */
#include "peer_text.h"

void peer_text(char out[PEER_TEXT_BYTES], const char *text, size_t length) {
  static const char hex[] = "0123456789abcdef";
  size_t n = 0;
  for (size_t i = 0; i < length && i < PEER_TEXT_MAX; ++i) {
    unsigned char c = (unsigned char)text[i];
    /* The backslash is escaped too, so a literal \x41 from the peer cannot pass for an escaped
       byte. */
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out[n++] = (char)c;
    } else {
      out[n++] = '\\';
      out[n++] = 'x';
      /* The high half, then the low: 0x1B gives 1 and 11, written as 1b. */
      out[n++] = hex[c >> 4];
      out[n++] = hex[c & 15];
    }
  }
  if (length > PEER_TEXT_MAX)
    for (int i = 0; i < 3; ++i) out[n++] = '.';
  out[n] = '\0';
}
