/*
 * rtcp_pli.h - the picture loss indication of RFC 4585 section 6.3.1: a
 * payload-specific feedback packet (PT 206) of format 1 with no feedback
 * control information. A receiver that lost or damaged a picture sends
 * it in its compound packet (after RR and SDES), and the sender answers
 * with an IDR.
 *
 *   V=2 P FMT=1 | PT=206 | length=2 | SSRC of the sender of the packet
 *   | SSRC of the media source it asks
 */
#ifndef VOICE_CALL_RTCP_PLI_H
#define VOICE_CALL_RTCP_PLI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

enum { RTCP_PSFB = 206, RTCP_PSFB_PLI = 1, RTCP_PLI_BYTES = 12 };

/* Writes a PLI at b (RTCP_PLI_BYTES) and returns its length. */
size_t rtcp_write_pli(uint8_t *b, uint32_t sender_ssrc, uint32_t media_ssrc);

/* What the PLIs of one compound packet asked. */
typedef struct rtcp_pli_found {
  unsigned count;       /* PLIs asking for media_ssrc */
  unsigned malformed;   /* PSFB packets of format 1 too short to be one */
  uint32_t sender_ssrc; /* of the last PLI counted */
} rtcp_pli_found;

/* Walks the packets of a compound of length bytes and counts the PLIs that
 * ask media_ssrc for a picture; stops at a packet whose length runs past
 * the compound. Reads only its bytes. */
void rtcp_find_pli(const uint8_t *b, size_t length, uint32_t media_ssrc, rtcp_pli_found *found);

#endif /* VOICE_CALL_RTCP_PLI_H */
