/*
 * reception.h - what a receiver keeps about one RTP source to fill its
 * reception report blocks (RFC 3550 appendices A.1, A.3 and A.8).
 */
#ifndef VOICE_CALL_RECEPTION_H
#define VOICE_CALL_RECEPTION_H

#include <stdbool.h>
#include <stdint.h>

#include "lumo/qword.h"
#include "rtcp.h"

typedef struct reception {
  bool started;
  uint16_t max_sequence; /* highest sequence number so far */
  uint32_t cycles;       /* its count of wraps, times 65536 */
  uint32_t base;         /* extended number of the lowest packet */
  uint32_t received;     /* packets, duplicates included */
  uint32_t expected_prior, received_prior;
  bool have_transit;
  int32_t transit;
  uint32_t jitter16; /* 16 times the interarrival jitter, in timestamp units */
  bool have_report;
  uint32_t lsr;
  int64_t lsr_arrival_ns;
} reception;

/* Counts a packet that arrived at arrival_ns and returns its extended
 * sequence number; *behind when it is not ahead of every earlier one. */
uint32_t reception_packet(reception *r, uint16_t sequence, uint32_t timestamp, int64_t arrival_ns,
                          bool *behind);
/* Notes a sender report's NTP time and arrival, for LSR and DLSR. */
void reception_sender_report(reception *r, const qword ntp, int64_t arrival_ns);
/* Fills the block about source ssrc as of now_ns and starts the next
 * interval of the fraction lost. */
void reception_block(reception *r, uint32_t ssrc, int64_t now_ns, rtcp_block *block);
/* The interarrival jitter in milliseconds. */
double reception_jitter_ms(const reception *r);

#endif /* VOICE_CALL_RECEPTION_H */
