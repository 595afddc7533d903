// The timer service: the handle registry and its four operations, start-up,
// the SIGRTMAX-1 handler and the dispatch thread.
//
// Three contexts meet here. Host threads run the handle operations under
// timer_del_mutex. The signal handler runs on whichever thread the system
// picks, possibly on several at once, and may interrupt any of them, the
// dispatch thread included; it takes no lock and touches nothing but the
// ring, through atomics, and the semaphore. The dispatch thread is the ring's
// only consumer and the only caller of timer callbacks.

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "diag_report.h"
#include "lumo/platform.h"
#include "lumo/rtp_timer.h"
#include "scoped_lock.h"

// ---------------------------------------------------------------------------
// Exported tables, ring and thread, all zero at load.

lumo_timer_callback_record tStruct_rtp[LUMO_TIMER_MAX_HANDLES] = {};
lumo_timer_record pTimerStruct_rtp[LUMO_TIMER_MAX_HANDLES] = {};
int32_t tStructValid_rtp[LUMO_TIMER_MAX_HANDLES] = {};
int32_t timerStarted_rtp[LUMO_TIMER_MAX_HANDLES] = {};
int32_t tStructCount_rtp = 0;
pthread_mutex_t timer_del_mutex;

lumo_timer_callback_record *queue1[LUMO_TIMER_RING_SLOTS] = {};
int32_t queueHead1 = 0;
int32_t queueTail1 = 0;
int32_t queueSize1 = 0;
sem_t rtpTimerSem1;
pthread_t rtpTimerThread1;

#ifdef LUMO_TIMER_RING_HOOK
// White-box test builds only, never the product: called by a handler
// between its claim of a ring slot and the write of its entry, so that a
// test can hold a handler there.
extern "C" void (*lumo_timer_ring_claimed_hook)(int32_t slot);
void (*lumo_timer_ring_claimed_hook)(int32_t slot) = nullptr;
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
// On the 32-bit target the records are part of the ABI.
static_assert(sizeof(lumo_timer_callback_record) == 8);
static_assert(sizeof(lumo_timer_record) == 8);
static_assert(offsetof(lumo_timer_record, timer_id) == 4);
#endif

namespace lumo {
namespace {

using ring_index = std::atomic_ref<int32_t>;
using record_ref = std::atomic_ref<lumo_timer_callback_record *>;

// The handler may only touch what is lock-free.
static_assert(ring_index::is_always_lock_free);
static_assert(record_ref::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int32_t max_handles = LUMO_TIMER_MAX_HANDLES;
constexpr int32_t ring_slots = LUMO_TIMER_RING_SLOTS;

// Start-up state. The handle operations and the handler work only once the
// lock, the semaphore and the tables are in place.
enum : int { service_idle, service_starting, service_running };
std::atomic<int> service_state{service_idle};

bool service_is_running() {
  return service_state.load(std::memory_order_acquire) == service_running;
}

// A slot of the ring is filled (1) from the moment its entry is written
// until the dispatch thread has read it. A zero entry is a valid entry (the
// expired handle had been released), so the entry itself cannot say this.
std::atomic<uint32_t> slot_filled[LUMO_TIMER_RING_SLOTS];

int timer_signal() { return SIGRTMAX - 1; }

bool is_handle(int32_t handle) { return handle >= 0 && handle < max_handles; }

int32_t next_slot(int32_t slot) { return slot + 1 == ring_slots ? 0 : slot + 1; }

// The handler reads the reference without the lock: it is written as one word.
void set_reference(int32_t handle, lumo_timer_callback_record *record) {
  record_ref(pTimerStruct_rtp[handle].callback_record).store(record, std::memory_order_release);
}

// The timer record a signal value names, or null when it names none of
// ours: the value can come from any process allowed to signal us, so only
// the address of one of the forty records is followed.
lumo_timer_record *own_timer_record(void *value) {
  const auto base = reinterpret_cast<uintptr_t>(pTimerStruct_rtp);
  const auto address = reinterpret_cast<uintptr_t>(value);
  if (address < base || address >= base + sizeof pTimerStruct_rtp) return nullptr;
  if ((address - base) % sizeof(lumo_timer_record) != 0) return nullptr;
  return static_cast<lumo_timer_record *>(value);
}

// --- the ring ---------------------------------------------------------------

// Takes one of the ten places, or fails when all are taken. Test and claim
// are one compare-and-swap, so two handlers at once cannot both take the
// last place. Acquire: a place freed by the dispatch thread comes with its
// release, so the slot's next write cannot overtake the read that freed it.
bool claim_room() {
  ring_index size(queueSize1);
  int32_t held = size.load(std::memory_order_relaxed);
  do {
    if (held >= ring_slots) return false;
  } while (!size.compare_exchange_weak(held, held + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed));
  return true;
}

// The slot at the tail, advancing the tail. With a place claimed, the slot
// handed out has been read by the dispatch thread: the handler whose claim
// made room for it saw that read, and hands it on along the tail's chain of
// updates (hence acquire-release), also when another handler claimed room
// first and the tail last.
int32_t claim_tail() {
  ring_index tail(queueTail1);
  int32_t slot = tail.load(std::memory_order_relaxed);
  while (!tail.compare_exchange_weak(slot, next_slot(slot), std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
  }
  return slot;
}

#ifdef LUMO_TIMER_RING_HOOK
void slot_claimed(int32_t slot) {
  if (lumo_timer_ring_claimed_hook != nullptr) lumo_timer_ring_claimed_hook(slot);
}
#else
void slot_claimed(int32_t) {}
#endif

// Signal context: atomics only. The entry itself may be stored relaxed:
// nothing reads it before the filled flag says it is there. The flag's
// store must be release, so that the entry is in memory before the flag
// is; relaxed would compile to the same store on x86-64, where every store
// is a release, but drop the barrier that ARM needs between the two, and
// the dispatch thread could see the flag and read the entry the slot held
// one wrap before.
bool ring_put(lumo_timer_callback_record *entry) {
  if (!claim_room()) return false;
  const int32_t slot = claim_tail();
  slot_claimed(slot);
  record_ref(queue1[slot]).store(entry, std::memory_order_relaxed);
  slot_filled[slot].store(1, std::memory_order_release);
  return true;
}

// How the dispatch thread waits for the writer of a claimed slot: a few
// yields, which serve a writer on another processor, then sleeps. Under
// SCHED_FIFO, which a host may give this thread, sched_yield hands the
// processor to no thread of lower priority, so a writer preempted on this
// processor at an ordinary priority would get it back only when the
// kernel's real-time throttling steps in, most of a second later, or never
// where the throttling is off; a sleep gives it away. Each sleep is twice
// the last, up to a quarter of a millisecond: a sleep hardly longer than
// the two context switches around it leaves the writer next to nothing
// (5 us did so for a writer under ThreadSanitizer), and the doubling soon
// reaches a length that serves, whatever the switches cost.
constexpr int yields_before_sleeping = 50;
constexpr long first_pause_ns = 4000;
constexpr long longest_pause_ns = 256000;

// Acquire: pairs with the filled flag's release store in ring_put, so the
// entry read after this wait is the one written before the flag.
bool slot_is_filled(int32_t slot) { return slot_filled[slot].load(std::memory_order_acquire) != 0; }

void wait_until_filled(int32_t slot) {
  for (int yields = 0; yields < yields_before_sleeping; ++yields) {
    if (slot_is_filled(slot)) return;
    sched_yield();
  }
  for (long pause_ns = first_pause_ns; !slot_is_filled(slot);
       pause_ns = std::min(2 * pause_ns, longest_pause_ns)) {
    const struct timespec pause = {0, pause_ns};
    nanosleep(&pause, nullptr);
  }
}

// Dispatch thread only. Takes the oldest entry if the ring holds one. A
// place may be claimed before its slot is written; the writer is running on
// another thread (a handler on this one finishes before we resume), so wait
// for it rather than lose the entry.
//
// The orders: the entry is read relaxed, after the filled flag's acquire in
// the wait. The count only says whether to look: a place is counted before
// its slot is written, so the count publishes no entry and nothing rests on
// the acquire of its load. The head is this thread's alone. The read of the
// entry and the clearing of the flag need no order of their own: the
// count's release below carries both to the handler that next claims the
// place.
bool ring_take(lumo_timer_callback_record **entry) {
  ring_index size(queueSize1);
  if (size.load(std::memory_order_acquire) == 0) return false;
  ring_index head(queueHead1);
  const int32_t slot = head.load(std::memory_order_relaxed);
  wait_until_filled(slot);
  *entry = record_ref(queue1[slot]).load(std::memory_order_relaxed);
  slot_filled[slot].store(0, std::memory_order_relaxed);
  head.store(next_slot(slot), std::memory_order_relaxed);
  // Frees the place only now, and with release, so the slot is not
  // rewritten before it was read.
  size.fetch_sub(1, std::memory_order_release);
  return true;
}

// --- the handle operations, lock held ---------------------------------------

void delete_posix_timer(int32_t handle) {
  timer_delete(pTimerStruct_rtp[handle].timer_id);
  pTimerStruct_rtp[handle].timer_id = timer_t{};
}

void delete_started_timer(int32_t handle) {
  if (timerStarted_rtp[handle] != 1) return;
  delete_posix_timer(handle);
  timerStarted_rtp[handle] = 0;
}

int16_t alloc_locked(lumo_timer_callback callback, void *argument) {
  if (tStructCount_rtp >= max_handles) return -1;
  for (int16_t slot = 0; slot < max_handles; ++slot) {
    if (tStructValid_rtp[slot] != 0) continue;
    tStruct_rtp[slot] = {callback, argument};
    tStructValid_rtp[slot] = 1;
    set_reference(slot, &tStruct_rtp[slot]);
    timerStarted_rtp[slot] = 0;
    pTimerStruct_rtp[slot].timer_id = timer_t{};
    ++tStructCount_rtp;
    return slot;
  }
  return -1;
}

bool create_posix_timer(int32_t handle) {
  struct sigevent event;
  memset(&event, 0, sizeof event);
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = timer_signal();
  event.sigev_value.sival_ptr = &pTimerStruct_rtp[handle];
  if (timer_create(CLOCK_REALTIME, &event, &pTimerStruct_rtp[handle].timer_id) == 0) return true;
  pTimerStruct_rtp[handle].timer_id = timer_t{};
  return false;
}

// One relative expiry, no repetition. A negative duration gives a negative
// field, which the system refuses.
bool arm_posix_timer(int32_t handle, int32_t duration_ms) {
  struct itimerspec expiry;
  memset(&expiry, 0, sizeof expiry);
  const int32_t seconds = duration_ms / 1000;
  expiry.it_value.tv_sec = seconds;
  expiry.it_value.tv_nsec = static_cast<long>(duration_ms - seconds * 1000) * 1000000L;
  return timer_settime(pTimerStruct_rtp[handle].timer_id, 0, &expiry, nullptr) == 0;
}

int32_t start_locked(int32_t handle, int32_t duration_ms) {
  if (!is_handle(handle) || duration_ms == 0 || tStructValid_rtp[handle] != 1) {
    rtp_report(report_site::start_invalid_argument);
    return -1;
  }
  // A start always replaces the slot's timer; it never re-arms it.
  delete_started_timer(handle);
  if (!create_posix_timer(handle)) {
    rtp_report(report_site::timer_create_failed);
    return -1;
  }
  if (!arm_posix_timer(handle, duration_ms)) {
    __android_log_print(android_log_error, LUMO_ANDROID_LOG_TAG,
                        "lumo_timer_start: timer_settime fails");
    // Not started, so nothing else would ever delete it.
    delete_posix_timer(handle);
    return -1;
  }
  timerStarted_rtp[handle] = 1;
  return 0;
}

int32_t free_locked(int32_t handle) {
  if (!is_handle(handle) || tStructValid_rtp[handle] != 1) {
    rtp_report(report_site::free_invalid_handle, handle);
    return -1;
  }
  // Leaves the id zero and the slot not started: an allocated slot holds
  // an id only while it is started.
  delete_started_timer(handle);
  set_reference(handle, nullptr);
  tStruct_rtp[handle] = {nullptr, nullptr};
  tStructValid_rtp[handle] = 0;
  --tStructCount_rtp;
  return 0;
}

int32_t cancel_locked(int32_t handle) {
  if (!is_handle(handle) || tStructValid_rtp[handle] != 1 || timerStarted_rtp[handle] != 1) {
    rtp_report(report_site::cancel_invalid_handle, handle);
    return 0;
  }
  delete_started_timer(handle);
  return 1;
}

// --- start-up ---------------------------------------------------------------

// The dispatch thread starts with the mask of the thread that started the
// service. A host that blocked SIGRTMAX-1 there first, to keep EINTR out of
// its threads, would leave every expiry pending with no thread to take it;
// the dispatch thread is made for the signal, so it takes it.
void unblock_timer_signal() {
  sigset_t timer_only;
  sigemptyset(&timer_only);
  sigaddset(&timer_only, timer_signal());
  pthread_sigmask(SIG_UNBLOCK, &timer_only, nullptr);
}

bool install_handler() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = lumo_rtp_handle_timer_CallBack;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return sigaction(timer_signal(), &action, nullptr) == 0;
}

void clear_tables() {
  tStructCount_rtp = 0;
  ring_index(queueHead1).store(0, std::memory_order_relaxed);
  ring_index(queueTail1).store(0, std::memory_order_relaxed);
  ring_index(queueSize1).store(0, std::memory_order_relaxed);
  for (auto &filled : slot_filled) filled.store(0, std::memory_order_relaxed);
  sem_init(&rtpTimerSem1, 0, 0);
  for (int32_t slot = 0; slot < max_handles; ++slot) {
    tStruct_rtp[slot] = {nullptr, nullptr};
    set_reference(slot, nullptr);
    pTimerStruct_rtp[slot].timer_id = timer_t{};
    tStructValid_rtp[slot] = 0;
    timerStarted_rtp[slot] = 0;
  }
  pthread_mutex_init(&timer_del_mutex, nullptr);
}

}  // namespace
}  // namespace lumo

using namespace lumo;

// ---------------------------------------------------------------------------
// Handle operations. Before a successful start-up the lock is not
// initialised: each operation then fails with its report, without it.

int16_t lumo_timer_alloc(lumo_timer_callback callback, void *argument) {
  if (!service_is_running()) {
    rtp_report(report_site::alloc_failed);
    return -1;
  }
  scoped_lock held(timer_del_mutex);
  const int16_t handle = alloc_locked(callback, argument);
  if (handle < 0) rtp_report(report_site::alloc_failed);
  return handle;
}

int32_t lumo_timer_start(int32_t handle, int32_t duration_ms) {
  if (!service_is_running()) {
    rtp_report(report_site::start_invalid_argument);
    return -1;
  }
  scoped_lock held(timer_del_mutex);
  return start_locked(handle, duration_ms);
}

int32_t lumo_timer_free(int32_t handle) {
  if (!service_is_running()) {
    rtp_report(report_site::free_invalid_handle, handle);
    return -1;
  }
  scoped_lock held(timer_del_mutex);
  return free_locked(handle);
}

int32_t lumo_timer_check_and_cancel_timer(int32_t handle) {
  if (!service_is_running()) {
    rtp_report(report_site::cancel_invalid_handle, handle);
    return 0;
  }
  scoped_lock held(timer_del_mutex);
  return cancel_locked(handle);
}

// ---------------------------------------------------------------------------
// Start-up, handler and dispatch thread.

void lumo_rtp_timer_init(void) {
  // Only the first call starts the service; a later one finds it live (or
  // starting) and leaves it alone.
  int expected = service_idle;
  if (!service_state.compare_exchange_strong(expected, service_starting)) return;
  rtp_report(report_site::timer_init);
  if (!install_handler()) {
    perror("sigaction failed");
    // Everything is as it was at load, so a later call may try again.
    service_state.store(service_idle, std::memory_order_release);
    return;
  }
  clear_tables();
  service_state.store(service_running, std::memory_order_release);
  if (pthread_create(&rtpTimerThread1, nullptr, lumo_rtp_handle_timer_signals, nullptr) != 0)
    rtp_report(report_site::thread_create_failed);
}

void lumo_rtp_handle_timer_CallBack(int signal, siginfo_t *info, void *context) {
  (void)context;
  const int saved_errno = errno;
  if (signal != timer_signal()) {
    __android_log_print(android_log_error, LUMO_ANDROID_LOG_TAG,
                        "lumo_rtp_handle_timer_CallBack: signal is %d \n", signal);
  } else if (info != nullptr && service_is_running()) {
    lumo_timer_record *record = own_timer_record(info->si_value.sival_ptr);
    if (record != nullptr &&
        ring_put(record_ref(record->callback_record).load(std::memory_order_acquire)))
      sem_post(&rtpTimerSem1);
  }
  errno = saved_errno;
}

void *lumo_rtp_handle_timer_signals(void *unused) {
  (void)unused;
  unblock_timer_signal();
  for (;;) {
    // A wait cut short by a signal counts as a wake-up; ring_take decides.
    sem_wait(&rtpTimerSem1);
    lumo_timer_callback_record *entry = nullptr;
    if (!ring_take(&entry) || entry == nullptr) continue;
    lumo_timer_callback_record call;
    {
      scoped_lock held(timer_del_mutex);
      call = *entry;
    }
    if (call.callback != nullptr)
      call.callback(call.argument);
    else
      rtp_report(report_site::callback_null);
  }
  return nullptr;
}
