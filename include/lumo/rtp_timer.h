/*
 * lumo/rtp_timer.h - the one-shot timer service.
 *
 * The service paces the stack's work, such as a packet every 20 ms: up to
 * 40 timer handles (0 to 39; -1 for none), each armed with a duration in
 * milliseconds on a POSIX per-process timer on CLOCK_REALTIME that raises
 * SIGRTMAX-1 once. The signal handler hands each expiry through a 10-slot
 * ring to the dispatch thread, the only thread that calls timer callbacks:
 * one at a time, in the order the expiries arrived, with no lock held, so a
 * callback may start, cancel or free any handle. An expiry that finds the
 * ring full is lost, so at most ten expiries can wait while a callback runs.
 *
 * Call lumo_rtp_timer_init once per process before anything else; the
 * service has no shut-down and owns SIGRTMAX-1 from then on. The tables
 * below are exported so that the stack can inspect them; timer_del_mutex
 * guards them, and the ring's values change only through atomic operations.
 *
 * The signal and the host's threads. SIGRTMAX-1 is directed at the
 * process, so the system runs its handler on any thread that does not
 * block it, and the handler is installed without SA_RESTART: a blocking
 * call (read, poll, sem_wait, nanosleep, ...) of a host thread that does
 * not block the signal may fail with EINTR whenever a timer expires. A
 * host that wants no such interruption blocks the signal in every thread
 * of its own, as the example does: in its main thread before it creates
 * the others (they inherit the mask), or at the start of each, before
 * lumo_rtp_timer_init or after it. The dispatch thread unblocks the signal
 * for itself when it starts, whatever mask it inherits, and then receives
 * every expiry; its own wait is made for that. lumo_rtp_timer_init leaves
 * the mask of the thread that calls it as it was.
 *
 * Costs:
 *
 *   lumo_timer_alloc                    a scan of the 40 slots for the lowest free handle
 *   lumo_timer_start                    a few system calls: the previous POSIX timer deleted,
 *                                       a fresh one created and armed
 *   lumo_timer_free,                    one timer_delete when the handle was started
 *   lumo_timer_check_and_cancel_timer
 *   the handler                         a constant amount of lock-free work and one sem_post
 *   each callback                       one wake-up of the dispatch thread and one short hold
 *                                       of timer_del_mutex
 *
 * Every handle operation runs under timer_del_mutex.
 *
 * Errors. A handle operation that fails reports the message below on the
 * diagnostics channels (lumo/diag.h) and returns -1, or 0 for
 * lumo_timer_check_and_cancel_timer. Until lumo_rtp_timer_init has
 * succeeded, each handle operation fails with the first message listed for
 * it.
 *
 *   lumo_timer_alloc
 *     all 40 handles taken                 "lumo_rtp_timer : alloc failed"
 *   lumo_timer_start
 *     a handle out of range or free, or a  "lumo_timer_start - Invalid argument"
 *     zero duration
 *     no POSIX timer to be had             "lumo_timer_start: timer_create fails"
 *     a timer the system refuses to arm    "lumo_timer_start: timer_settime fails",
 *     (a negative duration)                to the Android log only, whatever the flags
 *   lumo_timer_free
 *     a handle out of range or free        "lumo_timer_free handle %d not valid"
 *   lumo_timer_check_and_cancel_timer
 *     a handle out of range, free or not   "lumo_timer_check_and_cancel_timer handle
 *     started                              %d is not valid"
 *
 * A failed start leaves the handle allocated and not started. When the
 * dispatch thread cannot be created, lumo_rtp_timer_init reports "Error
 * during creation of the thread\n" and the service runs without it: no
 * callback is called.
 *
 * Example: a host that keeps the signal out of its own threads, and one
 * timer started and cancelled.
 *
 * @code
 * #include <pthread.h>
 * #include <signal.h>
 *
 * #include "lumo/rtp_timer.h"
 *
 * static void on_expiry(void *argument) { (void)argument; }  // runs on the dispatch thread
 *
 * int main(void) {
 *   sigset_t timer_signal;
 *   sigemptyset(&timer_signal);
 *   sigaddset(&timer_signal, SIGRTMAX - 1);
 *   pthread_sigmask(SIG_BLOCK, &timer_signal, NULL);  // threads created after this inherit it
 *   lumo_rtp_timer_init();  // the dispatch thread unblocks the signal for itself
 *
 *   int16_t handle = lumo_timer_alloc(on_expiry, NULL);  // 0..39, or -1
 *   if (handle < 0) return 1;
 *   lumo_timer_start(handle, 20);               // fires once, 20 ms from now
 *   lumo_timer_check_and_cancel_timer(handle);  // 1: a started timer was cancelled
 *   lumo_timer_free(handle);
 *   return 0;
 * }
 * @endcode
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
 * Allocates the lowest free handle for callback and its argument and
 * returns it. A null callback is accepted; its expiries are reported as
 * "Callback function is NUll".
 */
LUMO_API int16_t lumo_timer_alloc(lumo_timer_callback callback, void *argument);

/*
 * Arms the handle once, duration_ms from now, replacing any timer it held.
 * Returns 0 when it is started.
 */
LUMO_API int32_t lumo_timer_start(int32_t handle, int32_t duration_ms);

/* Releases the handle and its timer; returns 0. */
LUMO_API int32_t lumo_timer_free(int32_t handle);

/*
 * Cancels a started handle; returns 1 when a started timer was cancelled
 * (also one that has fired since). An expiry already on its way is still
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
