/*
 * playout_clock.h - a receiver's playout clock: a callback every period
 * (20 ms for speech), on the timer service's dispatch thread.
 *
 * Tick n is due at start + n * period. The clock is a one-shot timer of the
 * library's timer service re-armed after each tick for the next due time,
 * counted from the start and not from the tick before, so that a late
 * callback delays one tick and never the ones after it: the clock does not
 * drift. The service counts whole milliseconds, so each tick may come up
 * to half a millisecond early or late, plus the dispatch thread's delay.
 * Nothing in it knows about the media it plays.
 */
#ifndef VOICE_CALL_PLAYOUT_CLOCK_H
#define VOICE_CALL_PLAYOUT_CLOCK_H

#include <semaphore.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>

/* Plays what is due at tick's time; returns false to stop the clock. */
typedef bool playout_tick(void *context, uint64_t tick, int64_t now_ns);

typedef struct playout_clock {
  int16_t timer;
  int64_t start_ns, period_ns; /* CLOCK_MONOTONIC */
  uint64_t ticks;              /* ticks played */
  playout_tick *tick;
  void *context;
  atomic_bool stop; /* asked for by playout_clock_stop */
  bool running;
  sem_t stopped; /* posted once, when the last tick has run */
} playout_clock;

/* Starts the clock: the first tick at first_ns, then one every period_ns.
 * false when the timer service has no timer to give. */
bool playout_clock_start(playout_clock *c, int64_t first_ns, int64_t period_ns, playout_tick *tick,
                         void *context);
/* Waits, at most timeout_ms, until the clock has stopped by itself (its
 * tick returned false); then stops it in any case and frees its timer.
 * true when it had stopped by itself. */
bool playout_clock_finish(playout_clock *c, int timeout_ms);

#endif /* VOICE_CALL_PLAYOUT_CLOCK_H */
