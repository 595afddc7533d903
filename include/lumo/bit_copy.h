/*
 * lumo/bit_copy.h - bit-run copies between byte buffers, most significant
 * bit first, and out of buffers of little-endian 16-bit words.
 *
 * A bit-run copy moves a run of up to 65535 bits from any bit position of
 * one buffer to any bit position of another, as a packetiser moves a codec
 * frame into a payload that does not start on a byte boundary. Bit
 * positions are those of the bit fields (lumo/bit_pack.h): position 0 is
 * the most significant bit of byte 0, position 8 that of byte 1. A run of n
 * bits starting at position s covers the bytes s / 8 through
 * (s + n - 1) / 8.
 *
 * The word copies read their source as one stream of bits running through
 * each 16-bit little-endian word from its most significant bit to its
 * least, word after word: stream byte j is the buffer byte at offset j XOR 1
 * (offsets 1, 0, 3, 2, ...). They turn words captured in little-endian
 * order, as a DSP hands them over, into a big-endian bit stream at any
 * position, fetching each stream byte from its own offset, never through a
 * temporary copy; the source may lie at any address.
 *
 * What a copy reads and writes, and how fast it goes:
 *
 *   reads    exactly the run's source bytes, never the byte before the first
 *            or after the last, so a run may end in the last byte of a buffer
 *   writes   each of the run's destination bytes once and no other byte;
 *            every destination bit outside the run keeps its value; the first
 *            destination byte is read only when the run starts inside it, the
 *            last only when the run ends inside it, the bytes between are
 *            overwritten without being read
 *   n = 0    reads and writes nothing
 *   speed    long runs in memcpy's class: a constant amount of work at each
 *            end of the run, and between them whole bytes, many at a step in
 *            the processor's vector registers (SSE2, or AVX2 where the
 *            processor has it, on x86-64; NEON on ARM). Equal offsets inside
 *            the bytes make a plain byte copy; unequal ones join each
 *            destination byte from two neighbouring source bytes. A b_copy
 *            whose source and destination runs share a byte goes one byte at
 *            a step.
 *
 * Nothing is allocated and no state is kept; calls on different buffers may
 * run in parallel, but two runs that share a destination byte (its edges are
 * read, merged and rewritten) must not be written at the same time.
 *
 * Errors. No function checks for null or reports an error; the buffers must
 * hold every byte of the run, and the source and destination of a word copy
 * must not overlap.
 *
 * Example: a 16-bit run between unaligned positions, and DSP words to a
 * big-endian stream.
 *
 * @code
 * #include "lumo/bit_copy.h"
 *
 * void copy_runs(void) {
 *   uint8_t in[3] = {0xAB, 0xCD, 0xEF}, out[3] = {0xFF, 0xFF, 0xFF};
 *   b_copy(in, 4, out, 4, 16);  // out: FB CD EF
 *
 *   uint8_t words[4] = {0x34, 0x12, 0x78, 0x56}, bits[4] = {0};  // the stream 12 34 56 78
 *   b_copy_litend_to_bigend_word(words, 4, bits, 0, 16);         // bits: 23 45 00 00
 * }
 * @endcode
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
