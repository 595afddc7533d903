/*
 * lumo/bit_copy.h - bit-run copies between byte buffers, most significant
 * bit first, and out of buffers of little-endian 16-bit words.
 *
 * Bit positions count bits from the start of a buffer: position p is the
 * bit of weight 2^(7 - p % 8) in byte p / 8, so position 0 is the most
 * significant bit of byte 0 and position 8 the most significant bit of
 * byte 1. A run of n bits (0 to 65535) starting at position s covers the
 * bytes s / 8 through (s + n - 1) / 8.
 *
 * What the copies touch, exactly:
 * - exactly the run's source bytes are read, never the byte before the
 *   first or after the last, so a run may end in the last byte of a buffer;
 * - the run's destination bytes are each written once and no other byte is
 *   written; every destination bit outside the run keeps its value;
 * - the first destination byte is read only when the run starts inside it,
 *   the last only when the run ends inside it, the bytes between are
 *   overwritten without being read;
 * - a count of 0 reads and writes nothing.
 *
 * Cost: a constant amount of work at each end of the run, and a body that
 * moves whole bytes: a plain byte copy when both positions have the same
 * offset inside their bytes, otherwise each destination byte joined from two
 * neighbouring source bytes, many bytes per step. Nothing is allocated and
 * no state is kept; calls on different buffers may run in parallel, but two
 * runs that share a destination byte (its edges are read, merged and
 * rewritten) must not be written at the same time.
 *
 * The word copies read their source as one stream of bits running through
 * each 16-bit little-endian word from its most significant bit to its
 * least, word after word: stream byte j is the buffer byte at offset j XOR 1
 * (offsets 1, 0, 3, 2, ...). They turn words captured in little-endian
 * order into a big-endian bit stream at any position, fetching each stream
 * byte from its own offset, never through a temporary copy. The source may
 * lie at any address; each stream byte is read where its offset says.
 * Source and destination of a word copy must not overlap.
 *
 * No function checks for null or reports an error; the buffers must hold
 * every byte of the run.
 */
#ifndef LUMO_BIT_COPY_H
#define LUMO_BIT_COPY_H

#include <stdint.h>

#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

/*
 * Copies n bits from position spos of src to position dpos of dst:
 * destination bit dpos + i takes the value that source bit spos + i had on
 * entry, for every i below n. src and dst may lie in the same memory and
 * overlap in any way; the result is always that of a copy through a
 * separate buffer.
 */
LUMO_API void b_copy(const uint8_t *src, uint32_t spos, uint8_t *dst, uint32_t dpos, uint16_t n);

/*
 * Copies n bits from position spos of the word stream of src (16-bit
 * little-endian words) to bit position dpos of dst.
 */
LUMO_API void b_copy_litend_to_bigend_word(const void *src, uint32_t spos, uint8_t *dst,
                                           uint32_t dpos, uint16_t n);

/*
 * The same copy from stream position 1 to destination position 0: skips bit
 * 15 of word 0 and puts bit 14 of word 0 at destination bit 0.
 */
LUMO_API void b_copy_ltobw_s1d0(const void *src, uint8_t *dst, uint16_t n);

/*
 * The same copy from stream position 2 to destination position 0: skips
 * bits 15 and 14 of word 0 and puts bit 13 at destination bit 0.
 */
LUMO_API void b_copy_ltobw_s2d0(const void *src, uint8_t *dst, uint16_t n);

LUMO_EXTERN_C_END

#endif /* LUMO_BIT_COPY_H */
