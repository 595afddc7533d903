/*
 * video_test_packet.c - the suites' RTP packets.
 */
#include "video_test_packet.h"

#include <string.h>

#include "lumo/helpers.h"
#include "net.h"
#include "rtp.h"

/* Builds an RTP packet in one zeroed block, header first and payload straight after it; a payload
   too long for the remaining room is cut, not refused. The caller releases the block with
   video_test_packet_free, which also ends the pointer from video_test_packet_bytes. */
struct packet *video_test_packet(const uint8_t *payload, size_t length, uint16_t sequence,
                                 uint32_t timestamp, bool marker) {
  packet *p = lumo_malloc(sizeof *p + PACKET_MAX_BYTES);
  memset(p, 0, sizeof *p + PACKET_MAX_BYTES);
  rtp_header h = {.marker = marker,
                  .payload_type = 97,
                  .sequence = sequence,
                  .timestamp = timestamp,
                  .ssrc = 0x5EED0264u};
  size_t at = rtp_write_header(p->bytes, &h);
  if (length > PACKET_MAX_BYTES - at) length = PACKET_MAX_BYTES - at;
  /* An empty vector may hand over a null payload pointer, so memcpy is skipped for zero bytes. */
  if (length > 0) memcpy(p->bytes + at, payload, length);
  p->length = (uint16_t)(at + length);
  return p;
}

uint8_t *video_test_packet_bytes(struct packet *p, size_t *length) {
  *length = p->length;
  return p->bytes;
}

void video_test_packet_free(struct packet *p) { lumo_free(p); }
