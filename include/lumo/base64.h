/*
 * lumo/base64.h - Base64 decoding.
 *
 * DecodeBase64 turns NUL-terminated Base64 text in the standard alphabet
 * (A-Z, a-z, 0-9, '+', '/', with '=' padding), such as an SDP
 * sprop-parameter-sets value, into bytes. It is lenient in the way the
 * stack's peers expect: every byte outside the alphabet (white space, line
 * breaks, controls, bytes 128 to 255, any other punctuation) is skipped, and
 * a '=' counts as an alphabet character of value 0 wherever it stands, so an
 * inner '=' decodes as six zero bits. The characters that remain must come
 * in groups of four. The output length is three bytes per group less the
 * '=' found by walking back from the end over '=', 'A' and skipped bytes to
 * the first other alphabet character (the first character of the input is
 * never looked at by that walk). There is no encoder.
 *
 * Base64DecodeInit builds a 256-entry decode table for an alphabet of the
 * caller's choosing, for callers that decode with tables of their own.
 *
 * What a call reads and writes, and how fast it goes:
 *
 *   reads    the input three times: its length, a classification (or,
 *            with bytes to skip, a count) of its characters, then the
 *            decoding; plus a short walk back from its end
 *   writes   exactly the bytes it returns the count of, and no terminator;
 *            3 * (strlen(input) / 4) bytes always suffice
 *   speed    a vector decoder's class on x86-64 with SSSE3: 16 characters
 *            at a step through byte shuffles, a short value with nothing to
 *            skip classified and decoded in one pass; a table decoder's
 *            elsewhere: the classification 16 bytes at a step in the
 *            processor's vector registers and the decoding four characters
 *            at a step through tables computed at compile time (a skipped
 *            byte costs a slower step)
 *
 * Nothing is allocated, no table is built per call and no state is kept
 * between calls. Both functions are reentrant and may run on any number of
 * threads at once.
 *
 * Errors. DecodeBase64 returns 0 and writes nothing when input or output is
 * null, when input is empty, when the count of alphabet characters (with
 * '=') is not a multiple of 4, or when no byte results (or more than
 * INT32_MAX would). It does not know the size of output: the caller gives
 * it room enough. Base64DecodeInit checks nothing: neither argument may be
 * null.
 *
 * Example: the sequence parameter set of an H.264 stream in an SDP offer.
 *
 * @code
 * #include <stdio.h>
 *
 * #include "lumo/base64.h"
 *
 * int main(void) {
 *   const char *sprop = "Z0IAH5Wo\r\nFAFuQA==";  // line breaks are skipped
 *   uint8_t sps[3 * (sizeof "Z0IAH5Wo\r\nFAFuQA==" / 4)];
 *   int32_t n = DecodeBase64(sprop, sps);
 *   if (n == 0) return 1;  // not Base64, or nothing in it
 *   printf("%d bytes, NAL type %d\n", (int)n, sps[0] & 0x1f);  // 10 bytes, NAL type 7
 *   return 0;
 * }
 * @endcode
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
 * then the entry of '=' set to 0.
 */
LUMO_API void Base64DecodeInit(const char *alphabet, int32_t table[256]);

/*
 * Decodes the NUL-terminated Base64 text input into output and returns the
 * number of bytes written, or 0 when it refuses.
 */
LUMO_API int32_t DecodeBase64(const char *input, uint8_t *output);

LUMO_EXTERN_C_END

#endif /* LUMO_BASE64_H */
