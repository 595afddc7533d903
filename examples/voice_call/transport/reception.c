/*
 * reception.c - source validation and reception statistics of one RTP
 * source, after RFC 3550 appendices A.1, A.3 and A.8.
 */
#include "reception.h"

#include "rtp.h"

/* Gathers sequence numbers, transit times and sender reports into one reception struct and turns
   them into report blocks. The struct must be zeroed before a source's first packet.
   reception_packet keeps the counts that reception_expected and reception_block work from. Each
   reception_block call also closes the interval of the fraction lost, so an extra call would cut
   the next report's interval short. */
enum { SEQUENCE_MOD = 65536, NO_BAD_SEQUENCE = SEQUENCE_MOD + 1 };

static void init_sequence(reception *r, uint16_t sequence) {
  r->base = sequence;
  r->max_sequence = sequence;
  r->bad_sequence = NO_BAD_SEQUENCE;
  r->cycles = 0;
  r->received = 0;
  r->expected_prior = 0;
  r->received_prior = 0;
}

reception_verdict reception_packet(reception *r, uint16_t sequence) {
  if (!r->started) {
    r->started = true;
    init_sequence(r, sequence);
    /* One behind, so that this first packet gives a delta of 1 below and uses up one step of the
       probation. */
    r->max_sequence = (uint16_t)(sequence - 1);
    r->probation = RECEPTION_MIN_SEQUENTIAL;
  }
  uint16_t delta = (uint16_t)(sequence - r->max_sequence);
  if (r->probation > 0) {
    if (delta == 1) {
      r->max_sequence = sequence;
      if (--r->probation == 0) {
        /* Counting starts at the packet that ends the probation; the one before it is in neither
           base nor received. */
        init_sequence(r, sequence);
        ++r->received;
        return RECEPTION_VALID;
      }
    } else {
      r->probation = RECEPTION_MIN_SEQUENTIAL - 1;
      r->max_sequence = sequence;
    }
    return RECEPTION_PROBATION;
  }
  reception_verdict verdict = RECEPTION_VALID;
  if (delta < RECEPTION_MAX_DROPOUT) {
    /* From 65535 to 2 delta is 3 but the number got smaller, so cycles grows by 65536. */
    if (sequence < r->max_sequence) r->cycles += SEQUENCE_MOD; /* wrapped */
    r->max_sequence = sequence;
  } else if (delta <= SEQUENCE_MOD - RECEPTION_MAX_MISORDER) {
    if (sequence != r->bad_sequence) {
      r->bad_sequence = (sequence + 1u) & (SEQUENCE_MOD - 1);
      ++r->jumps;
      return RECEPTION_JUMP;
    }
    /* Two packets in sequence after the jump: the sender restarted. */
    init_sequence(r, sequence);
    verdict = RECEPTION_RESTART;
  } /* else a duplicate or a packet a little behind: counted as it is */
  ++r->received;
  return verdict;
}

void reception_transit(reception *r, uint32_t timestamp, int64_t arrival_ns) {
  /* A.8: the change of the transit time, in timestamp units, smoothed by
   * 1/16. Unsigned: the difference modulo 2^32, then its magnitude. */
  uint32_t arrival = (uint32_t)((uint64_t)arrival_ns / (1000000000 / RTP_CLOCK_RATE));
  uint32_t transit = arrival - timestamp;
  if (r->have_transit) {
    uint32_t d = transit - r->transit;
    uint32_t magnitude = d < 0x80000000u ? d : 0u - d;
    /* With jitter16 at 160 (10 units) and a change of 26 it becomes 160 + 26 - 10 = 176, or 11
       units. */
    r->jitter16 += magnitude - ((r->jitter16 + 8) >> 4);
  }
  r->transit = transit;
  r->have_transit = true;
}

void reception_sender_report(reception *r, const qword ntp, int64_t arrival_ns) {
  r->have_report = true;
  r->lsr = ntp_middle(ntp);
  r->lsr_arrival_ns = arrival_ns;
}

uint32_t reception_expected(const reception *r) {
  if (!r->started || r->probation > 0) return 0;
  /* With base 65530, cycles 65536 and max_sequence 5 this gives 12. */
  return r->cycles + r->max_sequence - r->base + 1;
}

void reception_block(reception *r, uint32_t ssrc, int64_t now_ns, rtcp_block *block) {
  uint32_t expected = reception_expected(r);
  /* Signed, as duplicates can bring received above expected. */
  int64_t lost = (int64_t)expected - r->received;
  uint32_t expected_interval = expected - r->expected_prior;
  int64_t lost_interval = (int64_t)expected_interval - (r->received - r->received_prior);
  r->expected_prior = expected;
  r->received_prior = r->received;

  block->ssrc = ssrc;
  uint8_t fraction = 0;
  /* 5 lost of 50 gives 1280 / 50 = 25. expected grows only with a packet that is also counted, so
     lost_interval stays below expected_interval and the result fits 8 bits. */
  if (expected_interval != 0 && lost_interval > 0)
    fraction = (uint8_t)((lost_interval << 8) / expected_interval);
  block->fraction = fraction;
  block->lost = lost > 0x7FFFFF ? 0x7FFFFF : lost < -0x800000 ? -0x800000 : (int32_t)lost;
  block->highest = r->cycles + r->max_sequence;
  block->jitter = r->jitter16 >> 4;
  block->lsr = r->have_report ? r->lsr : 0;
  block->dlsr = r->have_report ? ns_to_short_ntp(now_ns - r->lsr_arrival_ns) : 0;
}

double reception_jitter_ms(const reception *r) {
  return (double)(r->jitter16 >> 4) * 1000.0 / RTP_CLOCK_RATE;
}
