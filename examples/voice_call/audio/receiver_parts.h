/*
 * receiver_parts.h - what the receiver's three files share, and no one
 * else: receiver.c takes the packets in and ends the call,
 * receiver_playout.c plays a frame at each tick of the clock, and
 * receiver_rtcp.c reads the source's reports and sends ours.
 */
#ifndef VOICE_CALL_RECEIVER_PARTS_H
#define VOICE_CALL_RECEIVER_PARTS_H

#include <netinet/in.h>
#include <stdbool.h>
#include <stdint.h>

#include "net.h"
#include "receiver.h"
#include "rtp.h"

#define FRAME_NS 20000000      /* one frame of 20 ms */
#define MIN_TARGET_NS 10000000 /* the tick's grid adds up to a frame on top */

/* An RTP timestamp difference in nanoseconds: the difference modulo 2^32,
 * read as the nearer way round. */
static inline int64_t media_span_ns(uint32_t from, uint32_t to) {
  uint32_t d = to - from;
  int64_t units = d < 0x80000000u ? (int64_t)d : -(int64_t)(0u - d);
  return units * (1000000000 / RTP_CLOCK_RATE);
}

/* When the media clock reads timestamp, on the receiver's clock: the
 * arrival time of a packet of zero transit offset. */
static inline int64_t media_ns(const receiver *r, uint32_t timestamp) {
  return r->ref_ns + media_span_ns(r->ref_timestamp, timestamp);
}

/* One tick of the playout clock (a playout_tick), on the clock's thread. */
bool receiver_tick(void *context, uint64_t tick, int64_t now_ns);

/* Names a packet dropped as malformed or foreign, the first few times. */
void receiver_drop(receiver *r, const packet *p, const char *why);

/* The RTCP side, on the receiving thread: a compound from the source; RR +
 * SDES (and BYE) to it; when the next report is due; our CNAME. */
void receiver_control(receiver *r, const packet *p);
void receiver_send_report(receiver *r, bool bye);
int64_t receiver_next_report_ns(receiver *r, int64_t now_ns);
void receiver_name_self(receiver *r, const struct in_addr *address);

#endif /* VOICE_CALL_RECEIVER_PARTS_H */
