/*
 * playout_delay.c - the adaptive target playout delay.
 */
#include "playout_delay.h"

#include <stdlib.h>
#include <string.h>

void playout_delay_init(playout_delay *d, int64_t least_ns) {
  memset(d, 0, sizeof *d);
  d->least_ns = least_ns;
  d->target_ns = least_ns;
}

static int compare_ns(const void *a, const void *b) {
  int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
  return (x > y) - (x < y);
}

/* The 98th percentile of the window's offsets (nearest rank), or their
 * largest while there are few. */
static int64_t high_offset(const playout_delay *d) {
  int64_t sorted[PLAYOUT_DELAY_WINDOW];
  memcpy(sorted, d->window, d->count * sizeof *sorted);
  qsort(sorted, d->count, sizeof *sorted, compare_ns);
  if (d->count < PLAYOUT_DELAY_FEW) return sorted[d->count - 1];
  unsigned rank = (d->count * 98 + 99) / 100;
  return sorted[rank - 1];
}

void playout_delay_sample(playout_delay *d, int64_t offset_ns) {
  ++d->samples;
  if (!d->have_fastest || offset_ns < d->fastest_ns) d->fastest_ns = offset_ns;
  d->have_fastest = true;
  /* A peak starts far above the target and lasts while its packets stay
   * above it: a released burst comes in with ever less delay. */
  int64_t above = offset_ns - d->fastest_ns - d->target_ns;
  bool peak = d->peak_run > 0 ? above > PLAYOUT_DELAY_PEAK_END_NS : above > PLAYOUT_DELAY_PEAK_NS;
  if (peak && d->peak_run < PLAYOUT_DELAY_PEAK_RUN) {
    ++d->peak_run;
    ++d->peaks;
    return;
  }
  d->peak_run = 0;
  d->window[d->next] = offset_ns;
  d->next = (d->next + 1) % PLAYOUT_DELAY_WINDOW;
  if (d->count < PLAYOUT_DELAY_WINDOW) ++d->count;
  int64_t wanted = high_offset(d) - d->fastest_ns + PLAYOUT_DELAY_MARGIN_NS;
  if (wanted < d->least_ns) wanted = d->least_ns;
  if (wanted > d->target_ns)
    d->target_ns = wanted;
  else if (d->target_ns - wanted > PLAYOUT_DELAY_DECAY_NS)
    d->target_ns -= PLAYOUT_DELAY_DECAY_NS;
  else
    d->target_ns = wanted;
}
