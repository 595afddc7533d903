/*
 * timer_lateness: starts the timer service, arms five one-shot timers of
 * 1 to 50 ms and prints how late each callback ran after its due time.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <semaphore.h>
#include <stdio.h>
#include <time.h>

#include "lumo/rtp_timer.h"

enum { TIMERS = 5 };

struct timing {
  int32_t duration_ms;
  struct timespec due;  /* when the timer should fire */
  struct timespec woke; /* when its callback ran */
};

static struct timing timings[TIMERS];
static sem_t finished;

static struct timespec later(struct timespec t, int32_t ms) {
  t.tv_sec += ms / 1000;
  t.tv_nsec += (long)(ms % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1000000000L;
  }
  return t;
}

static double microseconds_between(struct timespec from, struct timespec to) {
  return (double)(to.tv_sec - from.tv_sec) * 1e6 + (double)(to.tv_nsec - from.tv_nsec) / 1e3;
}

/* Runs on the service's dispatch thread. */
static void on_expiry(void *argument) {
  struct timing *t = argument;
  clock_gettime(CLOCK_REALTIME, &t->woke);
  sem_post(&finished);
}

int main(void) {
  static const int32_t durations_ms[TIMERS] = {1, 5, 10, 25, 50};
  int16_t handles[TIMERS];

  sem_init(&finished, 0, 0);
  lumo_rtp_timer_init();

  for (int i = 0; i < TIMERS; ++i) {
    timings[i].duration_ms = durations_ms[i];
    handles[i] = lumo_timer_alloc(on_expiry, &timings[i]);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    timings[i].due = later(now, durations_ms[i]);
    if (handles[i] < 0 || lumo_timer_start(handles[i], durations_ms[i]) != 0) {
      fprintf(stderr, "timer_lateness: cannot arm a %d ms timer\n", (int)durations_ms[i]);
      return 1;
    }
  }

  /* The timers' signal interrupts waits, so wait again until all have fired. */
  struct timespec limit;
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += 5;
  for (int fired = 0; fired < TIMERS;) {
    if (sem_timedwait(&finished, &limit) == 0)
      ++fired;
    else if (errno != EINTR) {
      fprintf(stderr, "timer_lateness: only %d of %d timers fired\n", fired, TIMERS);
      return 1;
    }
  }

  for (int i = 0; i < TIMERS; ++i) {
    printf("%3d ms timer: callback %.1f us after its due time\n", (int)timings[i].duration_ms,
           microseconds_between(timings[i].due, timings[i].woke));
    lumo_timer_free(handles[i]);
  }
  return 0;
}
