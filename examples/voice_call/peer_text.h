/*
 * peer_text.h - text a peer sent (a CNAME, a BYE's reason), made safe to
 * print: every control byte, backslash and byte outside ASCII is written as
 * \xHH, and the text is cut at PEER_TEXT_MAX bytes of the peer's, so no
 * peer can move a terminal's cursor, clear its screen or flood it.
 */
#ifndef VOICE_CALL_PEER_TEXT_H
#define VOICE_CALL_PEER_TEXT_H

#include <stddef.h>

enum {
  PEER_TEXT_MAX = 64,
  PEER_TEXT_BYTES = 4 * PEER_TEXT_MAX + 4, /* every byte escaped, "...", and the end */
};

/* Writes the escaped text of the length bytes at text into out. */
void peer_text(char out[PEER_TEXT_BYTES], const char *text, size_t length);

#endif /* VOICE_CALL_PEER_TEXT_H */
