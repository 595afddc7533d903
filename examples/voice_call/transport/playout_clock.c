/*
 * playout_clock.c - the playout clock on the library's timer service.
 */
#include "playout_clock.h"

#include <errno.h>
#include <time.h>

#include "lumo/rtp_timer.h"
#include "net.h"

/* Arms the timer for tick number `ticks`; the service counts whole
 * milliseconds, so the delay is rounded to the nearest, at least one. */
static bool arm(playout_clock *c) {
  int64_t due_ns = c->start_ns + (int64_t)c->ticks * c->period_ns;
  int64_t delay_ms = (due_ns - monotonic_ns() + 500000) / 1000000;
  if (delay_ms < 1) delay_ms = 1;
  return lumo_timer_start(c->timer, (int32_t)delay_ms) == 0;
}

static void on_tick(void *argument) {
  playout_clock *c = argument;
  bool more = !atomic_load(&c->stop) && c->tick(c->context, c->ticks, monotonic_ns());
  ++c->ticks;
  if (!more || !arm(c)) sem_post(&c->stopped);
}

bool playout_clock_start(playout_clock *c, int64_t first_ns, int64_t period_ns, playout_tick *tick,
                         void *context) {
  c->start_ns = first_ns;
  c->period_ns = period_ns;
  c->ticks = 0;
  c->tick = tick;
  c->context = context;
  atomic_init(&c->stop, false);
  sem_init(&c->stopped, 0, 0);
  c->timer = lumo_timer_alloc(on_tick, c);
  c->running = c->timer >= 0 && arm(c);
  if (!c->running) {
    if (c->timer >= 0) lumo_timer_free(c->timer);
    sem_destroy(&c->stopped);
  }
  return c->running;
}

static bool wait_stopped(playout_clock *c, int timeout_ms) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += (long)(timeout_ms % 1000) * 1000000;
  deadline.tv_sec += timeout_ms / 1000 + deadline.tv_nsec / 1000000000;
  deadline.tv_nsec %= 1000000000;
  int waited;
  while ((waited = sem_timedwait(&c->stopped, &deadline)) != 0 && errno == EINTR) {
  }
  return waited == 0;
}

bool playout_clock_finish(playout_clock *c, int timeout_ms) {
  if (!c->running) return false;
  bool by_itself = wait_stopped(c, timeout_ms);
  if (!by_itself) {
    /* The next tick sees the request and does not re-arm; a timer that can
     * no longer fire is cancelled. */
    atomic_store(&c->stop, true);
    if (!wait_stopped(c, (int)(2 * c->period_ns / 1000000) + 100))
      lumo_timer_check_and_cancel_timer(c->timer);
  }
  lumo_timer_free(c->timer);
  sem_destroy(&c->stopped);
  c->running = false;
  return by_itself;
}
