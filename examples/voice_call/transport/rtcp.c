/*
 * rtcp.c - writing and reading RTCP compound packets, and NTP time in
 * qwords.
 */
#include "rtcp.h"

#include <string.h>
#include <time.h>

#include "lumo/bit_pack.h"

/* Seconds from 1900 (NTP's epoch) to 1970 (the Unix epoch). */
#define NTP_UNIX_OFFSET 2208988800u

/* The common header: version 2, no padding, the count, type and length in
 * 32-bit words minus one. */
static void header(uint8_t *b, unsigned count, unsigned type, size_t bytes) {
  b_packb(2, b, 0, 2);
  b_packb(0, b, 2, 1);
  b_packb((uint8_t)count, b, 3, 5);
  b_packb((uint8_t)type, b, 8, 8);
  b_packw((uint16_t)(bytes / 4 - 1), b, 16, 16);
}

size_t rtcp_write_sr(uint8_t *b, uint32_t ssrc, const rtcp_sender_info *info) {
  header(b, 0, RTCP_SR, 28);
  b_packd(ssrc, b, 32, 32);
  b_packq(info->ntp, b, 64, 64);
  b_packd(info->rtp_timestamp, b, 128, 32);
  b_packd(info->packets, b, 160, 32);
  b_packd(info->octets, b, 192, 32);
  return 28;
}

static void write_block(uint8_t *b, const rtcp_block *block) {
  b_packd(block->ssrc, b, 0, 32);
  b_packb(block->fraction, b, 32, 8);
  b_packd((uint32_t)block->lost, b, 40, 24);
  b_packd(block->highest, b, 64, 32);
  b_packd(block->jitter, b, 96, 32);
  b_packd(block->lsr, b, 128, 32);
  b_packd(block->dlsr, b, 160, 32);
}

size_t rtcp_write_rr(uint8_t *b, uint32_t ssrc, const rtcp_block *block) {
  size_t bytes = block != NULL ? 32 : 8;
  header(b, block != NULL, RTCP_RR, bytes);
  b_packd(ssrc, b, 32, 32);
  if (block != NULL) write_block(b + 8, block);
  return bytes;
}

size_t rtcp_write_sdes(uint8_t *b, uint32_t ssrc, const char *cname) {
  size_t length = strlen(cname);
  if (length > 255) length = 255;
  /* SSRC, CNAME item (type, length, text), then an END item and zero
   * octets to the next 32-bit boundary. */
  size_t bytes = (4 + 4 + 2 + length + 1 + 3) / 4 * 4;
  memset(b, 0, bytes);
  header(b, 1, RTCP_SDES, bytes);
  b_packd(ssrc, b, 32, 32);
  b[8] = 1; /* CNAME */
  b[9] = (uint8_t)length;
  memcpy(b + 10, cname, length);
  return bytes;
}

size_t rtcp_write_bye(uint8_t *b, uint32_t ssrc) {
  header(b, 1, RTCP_BYE, 8);
  b_packd(ssrc, b, 32, 32);
  return 8;
}

static void read_block(const uint8_t *b, rtcp_block *block) {
  block->ssrc = b_unpackd(b, 0, 32);
  block->fraction = b_unpackb(b, 32, 8);
  uint32_t lost = b_unpackd(b, 40, 24);
  block->lost = (int32_t)(lost ^ 0x800000u) - 0x800000; /* sign-extend 24 bits */
  block->highest = b_unpackd(b, 64, 32);
  block->jitter = b_unpackd(b, 96, 32);
  block->lsr = b_unpackd(b, 128, 32);
  block->dlsr = b_unpackd(b, 160, 32);
}

/* Reads the report blocks of an SR or RR whose blocks start at offset. */
static bool read_blocks(const uint8_t *b, size_t bytes, size_t offset, unsigned count,
                        rtcp_compound *c) {
  if (offset + 24u * count > bytes) return false;
  for (unsigned i = 0; i < count && c->blocks < RTCP_MAX_BLOCKS; ++i)
    read_block(b + offset + 24 * i, &c->block[c->blocks++]);
  return true;
}

/* Takes the CNAME of the first SDES chunk; checks that its items end inside
 * the packet. */
static bool read_sdes(const uint8_t *b, size_t bytes, unsigned count, rtcp_compound *c) {
  if (count == 0) return true;
  for (size_t at = 8; at < bytes && b[at] != 0; at += 2 + (size_t)b[at + 1]) {
    if (at + 2 > bytes || at + 2 + b[at + 1] > bytes) return false;
    if (b[at] == 1 && c->cname_length == 0 && !c->have_cname) {
      memcpy(c->cname, b + at + 2, b[at + 1]);
      c->cname_length = b[at + 1];
      c->have_cname = true;
      c->cname_ssrc = b_unpackd(b, 32, 32);
    }
  }
  return true;
}

/* Notes the BYE and its SSRCs (the first RTCP_MAX_BYE of them) and takes
 * the reason that may follow them. */
static bool read_bye(const uint8_t *b, size_t bytes, unsigned count, rtcp_compound *c) {
  size_t reason = 4 + 4 * (size_t)count;
  if (reason > bytes) return false;
  c->bye = true;
  for (unsigned i = 0; i < count && c->bye_count < RTCP_MAX_BYE; ++i)
    c->bye_ssrc[c->bye_count++] = b_unpackd(b + 4 + 4 * i, 0, 32);
  if (reason < bytes) {
    size_t length = b[reason];
    if (reason + 1 + length > bytes) return false;
    memcpy(c->bye_reason, b + reason + 1, length);
    c->bye_reason_length = length;
  }
  return true;
}

bool rtcp_read(const uint8_t *b, size_t length, rtcp_compound *c, const char **why) {
  memset(c, 0, sizeof *c);
  *why = NULL;
  if (length < 8 || length % 4 != 0) *why = "length is not a whole number of words";
  for (size_t at = 0; *why == NULL && at < length;) {
    const uint8_t *p = b + at;
    unsigned count = b_unpackb(p, 3, 5), type = b_unpackb(p, 8, 8);
    size_t bytes = 4 * ((size_t)b_unpackw(p, 16, 16) + 1);
    if (at + 4 > length || at + bytes > length)
      *why = "a packet runs past the compound";
    else if (b_unpackb(p, 0, 2) != 2)
      *why = "version is not 2";
    else if (b_unpackb(p, 2, 1) && at + bytes != length)
      *why = "padding before the last packet";
    else if (at == 0 && type != RTCP_SR && type != RTCP_RR)
      *why = "does not start with SR or RR";
    else if (type == RTCP_SR && (bytes < 28 || !read_blocks(p, bytes, 28, count, c)))
      *why = "SR shorter than its blocks";
    else if (type == RTCP_RR && (bytes < 8 || !read_blocks(p, bytes, 8, count, c)))
      *why = "RR shorter than its blocks";
    else if (type == RTCP_SR) {
      c->sender_report = true;
      c->ssrc = b_unpackd(p, 32, 32);
      b_unpackq(p, 64, 64, c->info.ntp);
      c->info.rtp_timestamp = b_unpackd(p, 128, 32);
      c->info.packets = b_unpackd(p, 160, 32);
      c->info.octets = b_unpackd(p, 192, 32);
    } else if (type == RTCP_RR) {
      c->ssrc = b_unpackd(p, 32, 32);
    } else if (type == RTCP_SDES) {
      if (!read_sdes(p, bytes, count, c)) *why = "SDES item runs past the packet";
    } else if (type == RTCP_BYE) {
      if (!read_bye(p, bytes, count, c)) *why = "BYE reason runs past the packet";
    }
    at += bytes;
  }
  return *why == NULL;
}

void ntp_from_time(const struct timespec *time, qword ntp) {
  /* fraction = ns * 2^32 / 10^9, as three exact divisions by 1000. */
  qword fraction;
  qw_set(fraction, (uint32_t)time->tv_nsec, 0);
  for (int i = 0; i < 3; ++i) qw_div(fraction, fraction, 1000);
  qw_set(ntp, (uint32_t)time->tv_sec + NTP_UNIX_OFFSET, qw_lo(fraction));
}

void ntp_now(qword ntp) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  ntp_from_time(&now, ntp);
}

uint32_t ntp_middle(const qword ntp) {
  qword middle;
  qw_equ(middle, ntp);
  qw_shift(middle, -16);
  return qw_lo(middle);
}

uint32_t ns_to_short_ntp(int64_t ns) {
  if (ns < 0) ns = 0;
  qword units;
  qw_set(units, (uint32_t)((uint64_t)ns >> 32), (uint32_t)ns);
  qw_shift(units, 16);
  for (int i = 0; i < 3; ++i) qw_div(units, units, 1000);
  return qw_lo(units);
}

uint32_t short_ntp_to_us(uint32_t units) {
  qword us;
  qw_set(us, 0, units);
  qw_mul(us, us, 1000000);
  qw_shift(us, -16);
  return qw_lo(us);
}

bool rtcp_round_trip(const rtcp_block *block, const qword now, uint32_t *units) {
  if (block->lsr == 0) return false;
  /* RFC 3550 6.4.1: arrival minus LSR minus DLSR, modulo 2^32. */
  uint32_t rtt = ntp_middle(now) - block->lsr - block->dlsr;
  if (rtt >= 0x80000000u) rtt = 0; /* the clocks' reading order made it negative */
  *units = rtt;
  return true;
}

double rtcp_interval_s(const rtcp_schedule *s, double unit) {
  /* RFC 3550 6.3.1: the senders share a quarter of the RTCP bandwidth when
   * they are at most a quarter of the members. */
  double bandwidth = s->rtcp_bytes_per_s, n = s->members;
  if (s->senders > 0 && s->senders <= s->members / 4.0) {
    if (s->we_sent) {
      bandwidth *= 0.25;
      n = s->senders;
    } else {
      bandwidth *= 0.75;
      n = s->members - s->senders;
    }
  }
  double minimum = s->initial ? s->minimum_s / 2 : s->minimum_s;
  double interval = n * s->average_bytes / bandwidth;
  if (interval < minimum) interval = minimum;
  /* Randomised over [0.5, 1.5], then the compensation for timer
   * reconsideration, e - 3/2. */
  return interval * (0.5 + unit) / (2.718281828459045 - 1.5);
}
