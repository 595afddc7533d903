/*
 * reception.c - reception statistics of one RTP source.
 */
#include "reception.h"

#include "rtp.h"

/*
 * The extended sequence number: the 16-bit number with the count of its
 * wraps above it. A number within half the space ahead of the highest so
 * far moves the stream on; anything else is behind it, possibly across the
 * last wrap. Counting starts at 65536 so that a packet from before the
 * first one to arrive still has a place.
 */
static uint32_t extend(reception *r, uint16_t sequence, bool *behind) {
  if (!r->started) {
    r->started = true;
    r->max_sequence = sequence;
    r->cycles = 65536;
    r->base = r->cycles + sequence;
    *behind = false;
    return r->base;
  }
  uint16_t ahead = (uint16_t)(sequence - r->max_sequence);
  if (ahead != 0 && ahead < 0x8000) {
    if (sequence < r->max_sequence) r->cycles += 65536;
    r->max_sequence = sequence;
    *behind = false;
    return r->cycles + sequence;
  }
  *behind = true;
  uint32_t extended = (sequence > r->max_sequence ? r->cycles - 65536 : r->cycles) + sequence;
  if (extended < r->base) r->base = extended;
  return extended;
}

uint32_t reception_packet(reception *r, uint16_t sequence, uint32_t timestamp, int64_t arrival_ns,
                          bool *behind) {
  uint32_t extended = extend(r, sequence, behind);
  ++r->received;
  /* A.8: the transit time's change, in timestamp units, smoothed by 1/16. */
  uint32_t arrival = (uint32_t)((uint64_t)arrival_ns / (1000000000 / RTP_CLOCK_RATE));
  int32_t transit = (int32_t)(arrival - timestamp);
  if (r->have_transit) {
    int32_t d = transit - r->transit;
    uint32_t magnitude = d < 0 ? 0u - (uint32_t)d : (uint32_t)d;
    r->jitter16 += magnitude - ((r->jitter16 + 8) >> 4);
  }
  r->transit = transit;
  r->have_transit = true;
  return extended;
}

void reception_sender_report(reception *r, const qword ntp, int64_t arrival_ns) {
  r->have_report = true;
  r->lsr = ntp_middle(ntp);
  r->lsr_arrival_ns = arrival_ns;
}

void reception_block(reception *r, uint32_t ssrc, int64_t now_ns, rtcp_block *block) {
  uint32_t highest = r->cycles + r->max_sequence;
  uint32_t expected = r->started ? highest - r->base + 1 : 0;
  int64_t lost = (int64_t)expected - r->received;
  uint32_t expected_interval = expected - r->expected_prior;
  int64_t lost_interval = (int64_t)expected_interval - (r->received - r->received_prior);
  r->expected_prior = expected;
  r->received_prior = r->received;

  block->ssrc = ssrc;
  uint8_t fraction = 0;
  if (expected_interval != 0 && lost_interval > 0)
    fraction = (uint8_t)((lost_interval << 8) / expected_interval);
  block->fraction = fraction;
  block->lost = lost > 0x7FFFFF ? 0x7FFFFF : lost < -0x800000 ? -0x800000 : (int32_t)lost;
  block->highest = highest - 65536; /* counting started one cycle up */
  block->jitter = r->jitter16 >> 4;
  block->lsr = r->have_report ? r->lsr : 0;
  block->dlsr = r->have_report ? ns_to_short_ntp(now_ns - r->lsr_arrival_ns) : 0;
}

double reception_jitter_ms(const reception *r) {
  return (double)(r->jitter16 >> 4) * 1000.0 / RTP_CLOCK_RATE;
}
