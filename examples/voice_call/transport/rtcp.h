/*
 * rtcp.h - RTCP compound packets (RFC 3550 section 6) and NTP time.
 *
 * The sender sends SR + SDES CNAME, the receiver RR + SDES CNAME, and a
 * side that leaves adds a BYE to its last compound. NTP timestamps are
 * qwords: seconds since 1900 in the high word, the fraction of a second at
 * full 32-bit resolution in the low word.
 */
#ifndef VOICE_CALL_RTCP_H
#define VOICE_CALL_RTCP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "lumo/qword.h"

enum {
  RTCP_SR = 200,
  RTCP_RR = 201,
  RTCP_SDES = 202,
  RTCP_BYE = 203,
  RTCP_MAX_BYTES = 1024, /* more than any compound the call sends */
  RTCP_MAX_BLOCKS = 31,
  RTCP_MAX_BYE = 31,
  RTCP_MIN_INTERVAL_S = 5, /* RFC 3550 6.2 */
};

typedef struct rtcp_sender_info {
  qword ntp;
  uint32_t rtp_timestamp; /* the media clock at the NTP instant */
  uint32_t packets, octets;
} rtcp_sender_info;

/* One reception report block. */
typedef struct rtcp_block {
  uint32_t ssrc;    /* the source it reports on */
  uint8_t fraction; /* lost since the last report, in 1/256 */
  int32_t lost;     /* cumulative, 24 bits signed */
  uint32_t highest; /* extended highest sequence number received */
  uint32_t jitter;  /* interarrival jitter, timestamp units */
  uint32_t lsr;     /* middle 32 bits of the last SR's NTP time, 0 if none */
  uint32_t dlsr;    /* delay since that SR, in 1/65536 s */
} rtcp_block;

/* Each writes one RTCP packet at b and returns its length in bytes. */
size_t rtcp_write_sr(uint8_t *b, uint32_t ssrc, const rtcp_sender_info *info);
size_t rtcp_write_rr(uint8_t *b, uint32_t ssrc, const rtcp_block *block); /* block may be null */
size_t rtcp_write_sdes(uint8_t *b, uint32_t ssrc, const char *cname);
size_t rtcp_write_bye(uint8_t *b, uint32_t ssrc);

/* What a compound packet said. */
typedef struct rtcp_compound {
  uint32_t ssrc; /* of the SR's or RR's sender */
  bool sender_report;
  rtcp_sender_info info;
  unsigned blocks;
  rtcp_block block[RTCP_MAX_BLOCKS];
  bool have_cname;
  uint32_t cname_ssrc; /* the chunk it came in */
  char cname[256];     /* the peer's bytes, not terminated: print through peer_text */
  size_t cname_length;
  bool bye;
  unsigned bye_count;
  uint32_t bye_ssrc[RTCP_MAX_BYE]; /* the sources that leave */
  char bye_reason[256];            /* the peer's bytes, not terminated */
  size_t bye_reason_length;
} rtcp_compound;

/* Reads a compound packet, checking it as RFC 3550 appendix A.2 does;
 * false with the reason in *why when it is malformed. Reads only its
 * length bytes. */
bool rtcp_read(const uint8_t *b, size_t length, rtcp_compound *compound, const char **why);

/* A wall-clock time (CLOCK_REALTIME), and the wall clock now, as NTP
 * timestamps. */
void ntp_from_time(const struct timespec *time, qword ntp);
void ntp_now(qword ntp);
/* The middle 32 bits: what a report block echoes as LSR. */
uint32_t ntp_middle(const qword ntp);
/* An interval in nanoseconds in 1/65536 s (the unit of DLSR and RTT). */
uint32_t ns_to_short_ntp(int64_t ns);
/* An interval in 1/65536 s in microseconds. */
uint32_t short_ntp_to_us(uint32_t units);
/* The round trip a report block shows, in 1/65536 s; false when the block
 * echoes no report of ours. */
bool rtcp_round_trip(const rtcp_block *block, const qword now, uint32_t *units);

/* What the interval between a participant's reports depends on (RFC 3550
 * section 6.3.1). */
typedef struct rtcp_schedule {
  double rtcp_bytes_per_s; /* 5 % of the session bandwidth */
  unsigned members, senders;
  bool we_sent;
  double average_bytes; /* of the compounds sent and received, with IP and UDP */
  bool initial;         /* no report sent yet: half the minimum */
  double minimum_s;     /* RTCP_MIN_INTERVAL_S, or less when a test asks */
} rtcp_schedule;

/* The interval until the next report, in seconds, for unit uniform in
 * [0, 1): the deterministic interval randomised over [0.5, 1.5] times and
 * divided by e - 3/2. */
double rtcp_interval_s(const rtcp_schedule *s, double unit);

#endif /* VOICE_CALL_RTCP_H */
