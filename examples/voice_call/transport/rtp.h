/*
 * rtp.h - the RTP fixed header (RFC 3550 section 5.1).
 */
#ifndef VOICE_CALL_RTP_H
#define VOICE_CALL_RTP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

enum { RTP_HEADER_BYTES = 12, RTP_CLOCK_RATE = 16000 };

typedef struct rtp_header {
  bool marker;
  uint8_t payload_type;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  size_t payload_offset; /* past the CSRC list and any header extension */
  size_t payload_length; /* without the padding */
} rtp_header;

/* Writes a header with no padding, extension or CSRC; returns its length. */
size_t rtp_write_header(uint8_t *b, const rtp_header *header);

/* Reads the header of a datagram of length bytes, with its CSRC list,
 * extension and padding; false when it is not RTP version 2 or its parts
 * run past the datagram. Reads only the datagram's bytes. */
bool rtp_read_header(const uint8_t *b, size_t length, rtp_header *header);

#endif /* VOICE_CALL_RTP_H */
