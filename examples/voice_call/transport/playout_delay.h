/*
 * playout_delay.h - the target playout delay of an adaptive jitter buffer,
 * from the measured delay variation of the packets.
 *
 * Each packet gives its transit offset: its arrival time minus its media
 * time (the RTP timestamp in nanoseconds, from a fixed reference). Only the
 * differences of offsets matter: the smallest one seen is the fastest
 * transit, and a packet's delay variation is its offset above it. The
 * target is the 98th percentile of the variation of the last
 * PLAYOUT_DELAY_WINDOW packets (their largest while fewer than
 * PLAYOUT_DELAY_FEW have come) plus a margin, at least least_ns: it grows
 * at once when a packet needs more and shrinks by at most
 * PLAYOUT_DELAY_DECAY_NS a packet, so it goes up fast and down slowly.
 *
 * A delay peak - from a packet more than PLAYOUT_DELAY_PEAK_NS above the
 * target until one no more than PLAYOUT_DELAY_PEAK_END_NS above it, as when
 * a path stalls and then releases what it held, ever less late - is
 * counted and left out, so that a one-off stall does not hold the delay up
 * for the window's length; when a peak lasts more than
 * PLAYOUT_DELAY_PEAK_RUN packets, the path has changed and they count
 * again. Media-neutral.
 */
#ifndef VOICE_CALL_PLAYOUT_DELAY_H
#define VOICE_CALL_PLAYOUT_DELAY_H

#include <stdbool.h>
#include <stdint.h>

enum {
  PLAYOUT_DELAY_WINDOW = 250, /* 5 s of 20 ms packets */
  PLAYOUT_DELAY_FEW = 50,
  PLAYOUT_DELAY_PEAK_RUN = 100,
};

#define PLAYOUT_DELAY_MARGIN_NS 10000000   /* 10 ms above the percentile */
#define PLAYOUT_DELAY_DECAY_NS 400000      /* 0.4 ms a packet: 20 ms a second */
#define PLAYOUT_DELAY_PEAK_NS 150000000    /* 150 ms above the target */
#define PLAYOUT_DELAY_PEAK_END_NS 20000000 /* a frame above the target */

typedef struct playout_delay {
  int64_t least_ns; /* the least target */
  bool have_fastest;
  int64_t fastest_ns; /* the smallest transit offset so far */
  int64_t window[PLAYOUT_DELAY_WINDOW];
  unsigned count, next;
  int64_t target_ns;
  unsigned peak_run;
  uint32_t peaks; /* packets left out as delay peaks */
  uint32_t samples;
} playout_delay;

void playout_delay_init(playout_delay *d, int64_t least_ns);
/* Takes one packet's transit offset and updates the target. */
void playout_delay_sample(playout_delay *d, int64_t offset_ns);

#endif /* VOICE_CALL_PLAYOUT_DELAY_H */
