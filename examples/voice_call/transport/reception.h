/*
 * reception.h - what a receiver keeps about one RTP source: whether its
 * sequence numbers make it a valid source (RFC 3550 appendix A.1), and the
 * figures of its reception report blocks (appendices A.3 and A.8).
 *
 * A source is valid after two packets in sequence (its probation). A jump
 * ahead of more than RECEPTION_MAX_DROPOUT, or behind of more than
 * RECEPTION_MAX_MISORDER, is taken as the sender's restart only when the
 * next packet follows it; until then such packets are dropped. Sequence
 * numbers, timestamps and their differences are unsigned, so no packet can
 * make the arithmetic overflow.
 */
#ifndef VOICE_CALL_RECEPTION_H
#define VOICE_CALL_RECEPTION_H

#include <stdbool.h>
#include <stdint.h>

#include "lumo/qword.h"
#include "rtcp.h"

enum {
  RECEPTION_MIN_SEQUENTIAL = 2,
  RECEPTION_MAX_DROPOUT = 3000,
  RECEPTION_MAX_MISORDER = 100,
};

typedef enum reception_verdict {
  RECEPTION_VALID,     /* counted: play it */
  RECEPTION_PROBATION, /* the source is not yet valid: keep it aside */
  RECEPTION_JUMP,      /* a jump not yet confirmed: dropped */
  RECEPTION_RESTART,   /* a confirmed jump: the statistics start again */
} reception_verdict;

typedef struct reception {
  bool started;
  unsigned probation;    /* packets in sequence still needed */
  uint16_t max_sequence; /* highest sequence number so far */
  uint32_t cycles;       /* its count of wraps, times 65536 */
  uint32_t base;         /* extended number of the first valid packet */
  uint32_t bad_sequence; /* the packet that would confirm a jump (65536 + 1: none) */
  uint32_t received;     /* valid packets, duplicates included */
  uint32_t expected_prior, received_prior;
  uint32_t jumps; /* packets dropped as unconfirmed jumps */
  bool have_transit;
  uint32_t transit;  /* arrival minus timestamp, in timestamp units, modulo 2^32 */
  uint32_t jitter16; /* 16 times the interarrival jitter, in timestamp units */
  bool have_report;
  uint32_t lsr;
  int64_t lsr_arrival_ns;
} reception;

/* Judges a packet of the source by its sequence number, as appendix A.1
 * does, and counts it. */
reception_verdict reception_packet(reception *r, uint16_t sequence);
/* Feeds the interarrival jitter (appendix A.8) with a packet's timestamp
 * and arrival time. */
void reception_transit(reception *r, uint32_t timestamp, int64_t arrival_ns);
/* Notes a sender report's NTP time and arrival, for LSR and DLSR. */
void reception_sender_report(reception *r, const qword ntp, int64_t arrival_ns);
/* Fills the block about source ssrc as of now_ns and starts the next
 * interval of the fraction lost. */
void reception_block(reception *r, uint32_t ssrc, int64_t now_ns, rtcp_block *block);
/* Packets expected from the first valid one to the highest. */
uint32_t reception_expected(const reception *r);
/* The interarrival jitter in milliseconds. */
double reception_jitter_ms(const reception *r);

#endif /* VOICE_CALL_RECEPTION_H */
