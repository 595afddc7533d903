/*
 * rtp.c - packing and parsing the RTP fixed header with b_pack* and
 * b_unpack*.
 */
#include "rtp.h"

#include "lumo/bit_pack.h"

size_t rtp_write_header(uint8_t *b, const rtp_header *header) {
  b_packb(2, b, 0, 2); /* version */
  b_packb(0, b, 2, 1); /* padding */
  b_packb(0, b, 3, 1); /* extension */
  b_packb(0, b, 4, 4); /* CSRC count */
  b_packb(header->marker, b, 8, 1);
  b_packb(header->payload_type, b, 9, 7);
  b_packw(header->sequence, b, 16, 16);
  b_packd(header->timestamp, b, 32, 32);
  b_packd(header->ssrc, b, 64, 32);
  return RTP_HEADER_BYTES;
}

bool rtp_read_header(const uint8_t *b, size_t length, rtp_header *header) {
  if (length < RTP_HEADER_BYTES || b_unpackb(b, 0, 2) != 2) return false;
  size_t offset = RTP_HEADER_BYTES + 4u * b_unpackb(b, 4, 4); /* past the CSRCs */
  if (b_unpackb(b, 3, 1)) {                                   /* a header extension */
    if (offset + 4 > length) return false;
    offset += 4 + 4u * b_unpackw(b, 8 * (uint32_t)offset + 16, 16);
  }
  if (offset > length) return false;
  size_t padding = 0;
  if (b_unpackb(b, 2, 1)) {
    padding = b[length - 1]; /* the last octet counts the padding, itself included */
    if (padding == 0 || padding > length - offset) return false;
  }
  header->marker = b_unpackb(b, 8, 1) != 0;
  header->payload_type = b_unpackb(b, 9, 7);
  header->sequence = b_unpackw(b, 16, 16);
  header->timestamp = b_unpackd(b, 32, 32);
  header->ssrc = b_unpackd(b, 64, 32);
  header->payload_offset = offset;
  header->payload_length = length - offset - padding;
  return true;
}
