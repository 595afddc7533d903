/*
 * lumo/base64.h - Base64 decoding.
 *
 * DecodeBase64 turns NUL-terminated Base64 text in the standard alphabet
 * (A-Z, a-z, 0-9, '+', '/', with '=' padding) into bytes. It is lenient in
 * the way the stack's peers expect: every byte outside the alphabet (white
 * space, line breaks, controls, bytes 128 to 255, any other punctuation) is
 * skipped, and a '=' counts as an alphabet character of value 0 wherever it
 * stands, so an inner '=' decodes as six zero bits. The characters that
 * remain must come in groups of four. The output length is three bytes per
 * group less the '=' found by walking back from the end over '=', 'A' and
 * skipped bytes to the first other alphabet character (the first character
 * of the input is never looked at by that walk). There is no encoder.
 *
 * Cost: the input is read three times (its length, a count of its alphabet
 * characters 16 bytes at a time, then the decoding, four characters at a
 * time where no skipped byte intervenes) plus a short walk back from its
 * end; nothing is allocated, no table is built per call and no state is
 * kept between calls. Both functions are reentrant and may run on any
 * number of threads at once.
 *
 * Base64DecodeInit builds a 256-entry decode table for an alphabet of the
 * caller's choosing, for callers that decode with tables of their own.
 */
#ifndef LUMO_BASE64_H
#define LUMO_BASE64_H

#include <stdint.h>

#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

/*
 * Fills table (256 entries, indexed by byte value) for the NUL-terminated
 * alphabet: every entry -1, then the entry of the alphabet's character i
 * set to i for each i in order (a repeated character keeps its later index),
 * then the entry of '=' set to 0. Neither argument may be null.
 */
LUMO_API void Base64DecodeInit(const char *alphabet, int32_t table[256]);

/*
 * Decodes the NUL-terminated Base64 text input into output and returns the
 * number of bytes written; output receives exactly that many bytes and no
 * terminator. A buffer of 3 * (strlen(input) / 4) bytes always suffices.
 * Returns 0 and writes nothing when input or output is null, when input is
 * empty, when the count of alphabet characters (with '=') is not a multiple
 * of 4, or when no byte results (or more than INT32_MAX would).
 */
LUMO_API int32_t DecodeBase64(const char *input, uint8_t *output);

LUMO_EXTERN_C_END

#endif /* LUMO_BASE64_H */
