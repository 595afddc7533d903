/*
 * rtcp_pli.c - writing and finding picture loss indications.
 */
#include "rtcp_pli.h"

#include <string.h>

#include "lumo/bit_pack.h"

/* Packs a picture loss indication field by field at fixed bit offsets, and walks a received
   compound packet by packet to count the ones that ask for a given media source. */
size_t rtcp_write_pli(uint8_t *b, uint32_t sender_ssrc, uint32_t media_ssrc) {
  b_packb(2, b, 0, 2); /* version */
  b_packb(0, b, 2, 1); /* padding */
  b_packb(RTCP_PSFB_PLI, b, 3, 5);
  b_packb(RTCP_PSFB, b, 8, 8);
  /* The length field counts 32-bit words less one: 12 / 4 - 1 = 2. */
  b_packw(RTCP_PLI_BYTES / 4 - 1, b, 16, 16);
  b_packd(sender_ssrc, b, 32, 32);
  b_packd(media_ssrc, b, 64, 32);
  return RTCP_PLI_BYTES;
}

void rtcp_find_pli(const uint8_t *b, size_t length, uint32_t media_ssrc, rtcp_pli_found *found) {
  memset(found, 0, sizeof *found);
  for (size_t at = 0; length - at >= 4;) {
    const uint8_t *p = b + at;
    size_t bytes = 4 * ((size_t)b_unpackw(p, 16, 16) + 1);
    /* Checked before at moves on, so that length - at cannot wrap below zero. */
    if (bytes > length - at || b_unpackb(p, 0, 2) != 2) return;
    if (b_unpackb(p, 8, 8) == RTCP_PSFB && b_unpackb(p, 3, 5) == RTCP_PSFB_PLI) {
      if (bytes < RTCP_PLI_BYTES) {
        ++found->malformed;
      } else if (b_unpackd(p, 64, 32) == media_ssrc) {
        ++found->count;
        found->sender_ssrc = b_unpackd(p, 32, 32);
      }
    }
    at += bytes;
  }
}
