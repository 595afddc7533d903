/*
 * lumo/bit_pack.h - bit fields of up to 64 bits at any bit position.
 *
 * A pack writes a number into a field of a byte buffer and an unpack reads
 * it back, as an RTP stack writes and parses its headers, tables of contents
 * and payloads. A bit position is an unsigned 32-bit offset in bits from the
 * start of a byte buffer, most significant bit first: position p is the bit
 * of weight 2^(7 - p % 8) in byte p / 8, so position 0 is the top bit of
 * byte 0 and position 8 the top bit of byte 1. A field of len bits at pos
 * holds an unsigned value whose most significant bit sits at pos and whose
 * least significant bit sits at pos + len - 1; a byte-aligned field of 8k
 * bits is the big-endian representation of its value. The 64-bit functions
 * carry their value in a qword (lumo/qword.h).
 *
 * What a call reads and writes, and what it costs:
 *
 *   bytes    the field's bytes are byte pos / 8 through byte
 *            (pos + len - 1) / 8: at most 2 for an 8-bit field, 3 for 16
 *            bits, 5 for 32 bits and 9 for 64 bits
 *   pack     reads and rewrites only the field's first and last bytes (their
 *            bits outside the field keep their values) and stores the bytes
 *            between them without reading them
 *   unpack   reads only the field's bytes, never the byte after the field's
 *            last bit, and returns the value zero-extended
 *   cost     a few shifts and masks per byte of the field; nothing
 *            allocates, locks or keeps state
 *
 * Two threads packing fields that share a byte of one buffer must serialise.
 *
 * Errors. A count of 0, or one above the width of the function (8, 16, 32
 * or 64), touches no byte of the buffer: its pack writes nothing and its
 * unpack returns 0 (b_unpackq stores 0). Nothing else is checked: the caller
 * keeps the field below bit position 2^31 and every byte of it inside the
 * buffer, and passes no null pointer.
 *
 * Example: the first bytes of an RTP header, and a 64-bit NTP timestamp.
 *
 * @code
 * #include "lumo/bit_pack.h"
 *
 * uint8_t rtp_payload_type(void) {
 *   uint8_t rtp[12] = {0};
 *   b_packb(2, rtp, 0, 2);              // version
 *   b_packb(1, rtp, 8, 1);              // marker
 *   b_packb(96, rtp, 9, 7);             // payload type: rtp[1] == 0xE0
 *   b_packw(4711, rtp, 16, 16);         // sequence number: 0x12 0x67
 *   b_packd(0xCAFEF00Du, rtp, 64, 32);  // SSRC
 *
 *   qword ntp, back;
 *   uint8_t sr[8];
 *   qw_set(ntp, 0xE6A1B2C3u, 0x80000000u);
 *   b_packq(ntp, sr, 0, 64);    // big-endian: sr[0] == 0xE6
 *   b_unpackq(sr, 0, 64, back);  // back == ntp
 *   return b_unpackb(rtp, 9, 7);  // 96
 * }
 * @endcode
 */
#ifndef LUMO_BIT_PACK_H
#define LUMO_BIT_PACK_H

#include <stdint.h>

#include "lumo/export.h"
#include "lumo/qword.h"

LUMO_EXTERN_C_BEGIN

/*
 * Writes the low len bits of value into the field of len bits at bit
 * position pos of dst (len 0 to 8, 16, 32 or 64 by function). Value bits
 * above len - 1 are ignored; a negative value reaches b_packd as its
 * two's-complement bits. b_packq only reads its qword.
 */
LUMO_API void b_packb(uint8_t value, uint8_t *dst, uint32_t pos, uint16_t len);
LUMO_API void b_packw(uint16_t value, uint8_t *dst, uint32_t pos, uint16_t len);
LUMO_API void b_packd(uint32_t value, uint8_t *dst, uint32_t pos, uint16_t len);
LUMO_API void b_packq(const qword value, uint8_t *dst, uint32_t pos, uint16_t len);

/*
 * Returns the field of len bits at bit position pos of src as an unsigned
 * number (len 0 to 8, 16 or 32 by function).
 */
LUMO_API uint8_t b_unpackb(const uint8_t *src, uint32_t pos, uint16_t len);
LUMO_API uint16_t b_unpackw(const uint8_t *src, uint32_t pos, uint16_t len);
LUMO_API uint32_t b_unpackd(const uint8_t *src, uint32_t pos, uint16_t len);

/* Stores the field of len bits (0 to 64) at bit position pos of src in result. */
LUMO_API void b_unpackq(const uint8_t *src, uint32_t pos, uint16_t len, qword result);

LUMO_EXTERN_C_END

#endif /* LUMO_BIT_PACK_H */
