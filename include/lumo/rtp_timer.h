/*
 * lumo/rtp_timer.h - the one-shot timer service.
 *
 * Up to 40 timer handles (0 to 39; -1 for none), each armed with a duration
 * in milliseconds on a POSIX per-process timer on CLOCK_REALTIME that raises
 * SIGRTMAX-1 once. The signal handler hands each expiry through a 10-slot
 * ring to the dispatch thread, the only thread that calls timer callbacks:
 * one at a time, in the order the expiries arrived, with no lock held, so a
 * callback may start, cancel or free any handle. An expiry that finds the
 * ring full is lost, so at most ten expiries can wait while a callback runs.
 *
 * Costs: every handle operation runs under one lock, and allocation scans
 * the 40-slot table for the lowest free handle; each start creates a fresh
 * POSIX timer (and deletes the previous one), a few system calls; the
 * handler takes no lock and does a constant amount of lock-free work; each
 * callback costs the dispatch thread one wake-up and one short hold of the
 * lock.
 *
 * Call lumo_rtp_timer_init once per process before anything else; the
 * service has no shut-down and owns SIGRTMAX-1 from then on. Failures are
 * reported on the diagnostics channels (see lumo/diag.h). The tables below
 * are exported so that the stack can inspect them; timer_del_mutex guards
 * them, and the ring's values change only through atomic operations.
 *
 * The signal and the host's threads. SIGRTMAX-1 is directed at the
 * process, so the system runs its handler on any thread that does not
 * block it, and the handler is installed without SA_RESTART: a blocking
 * call (read, poll, sem_wait, nanosleep, ...) of a host thread that does
 * not block the signal may fail with EINTR whenever a timer expires. A
 * host that wants no such interruption calls lumo_rtp_timer_init from a
 * thread that does not block the signal (the dispatch thread starts with
 * that thread's mask), then blocks it in every thread of its own:
 *
 *     sigset_t timer_signal;
 *     sigemptyset(&timer_signal);
 *     sigaddset(&timer_signal, SIGRTMAX - 1);
 *     pthread_sigmask(SIG_BLOCK, &timer_signal, NULL);
 *
 * in its main thread before it creates the others (they inherit the mask),
 * or at the start of each. The dispatch thread then receives every expiry;
 * its own wait is made for that.
 */
#ifndef LUMO_RTP_TIMER_H
#define LUMO_RTP_TIMER_H

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdint.h>
#include <time.h>

#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

#define LUMO_TIMER_MAX_HANDLES 40
#define LUMO_TIMER_RING_SLOTS 10

typedef void (*lumo_timer_callback)(void *argument);

/* What the dispatch thread calls for a slot; both zero while the slot is free. */
typedef struct lumo_timer_callback_record {
  lumo_timer_callback callback;
  void *argument;
} lumo_timer_callback_record;

/*
 * Travels with the signal: the slot's callback record (null while the slot
 * is free) and its POSIX timer. The id is zero while the slot holds no
 * timer; as the system may hand out id zero too, timerStarted_rtp, not the
 * id, says whether there is one.
 */
typedef struct lumo_timer_record {
  lumo_timer_callback_record *callback_record;
  timer_t timer_id;
} lumo_timer_record;

/* The handle registry, indexed by handle, zero at load. */
LUMO_API extern lumo_timer_callback_record tStruct_rtp[LUMO_TIMER_MAX_HANDLES];
LUMO_API extern lumo_timer_record pTimerStruct_rtp[LUMO_TIMER_MAX_HANDLES];
LUMO_API extern int32_t tStructValid_rtp[LUMO_TIMER_MAX_HANDLES]; /* 1: allocated */
LUMO_API extern int32_t timerStarted_rtp[LUMO_TIMER_MAX_HANDLES]; /* 1: armed, not deleted */
LUMO_API extern int32_t tStructCount_rtp;                         /* allocated slots */
LUMO_API extern pthread_mutex_t timer_del_mutex;

/* The dispatch ring: callback records of expired timers, oldest at the head. */
LUMO_API extern lumo_timer_callback_record *queue1[LUMO_TIMER_RING_SLOTS];
LUMO_API extern int32_t queueHead1;
LUMO_API extern int32_t queueTail1;
LUMO_API extern int32_t queueSize1;
LUMO_API extern sem_t rtpTimerSem1;        /* posted once per stored entry */
LUMO_API extern pthread_t rtpTimerThread1; /* the dispatch thread */

/*
 * Starts the service: reports "lumo_rtp_timer_init", installs the
 * SIGRTMAX-1 handler, clears the tables and the ring and starts the
 * dispatch thread. A second call does nothing. When the handler cannot be
 * installed, "sigaction failed" goes to standard error and nothing is
 * started: every handle operation then fails with its report, and a later
 * call may try again.
 */
LUMO_API void lumo_rtp_timer_init(void);

/*
 * Allocates the lowest free handle for callback and its argument; returns
 * it, or -1 when all 40 are taken. A null callback is accepted; its
 * expiries are reported as "Callback function is NUll".
 */
LUMO_API int16_t lumo_timer_alloc(lumo_timer_callback callback, void *argument);

/*
 * Arms the handle once, duration_ms from now, replacing any timer it held.
 * Returns 0, or -1 for a bad handle, a zero duration or a free slot, and
 * for a timer the system cannot create or refuses to arm (a negative
 * duration); the handle is then allocated and not started.
 */
LUMO_API int32_t lumo_timer_start(int32_t handle, int32_t duration_ms);

/* Releases the handle and its timer; 0, or -1 when it was not allocated. */
LUMO_API int32_t lumo_timer_free(int32_t handle);

/*
 * Cancels a started handle; 1 when a started timer was cancelled (also one
 * that has fired since), 0 otherwise. An expiry already on its way is still
 * delivered.
 */
LUMO_API int32_t lumo_timer_check_and_cancel_timer(int32_t handle);

/*
 * The SIGRTMAX-1 handler (SA_SIGINFO form); async-signal-safe and keeps
 * errno. Stores the expired handle's callback record in the ring and posts
 * rtpTimerSem1. Another signal number only writes an Android line.
 */
LUMO_API void lumo_rtp_handle_timer_CallBack(int signal, siginfo_t *info, void *context);

/* The dispatch thread's body; the argument is ignored and it never returns. */
LUMO_API void *lumo_rtp_handle_timer_signals(void *unused);

LUMO_EXTERN_C_END

#endif /* LUMO_RTP_TIMER_H */
