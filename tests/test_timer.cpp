// The timer service: the handle registry, start-up, the SIGRTMAX-1 handler,
// the dispatch ring and the dispatch thread.
//
// Each test runs in a process of its own (ctest), so each gets a fresh
// service. The ring is filled deterministically by calling the handler with
// fabricated signal information while a callback holds the dispatch thread.

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "lumo/diag.h"
#include "lumo/rtp_timer.h"
#include "timer_driver.h"

// ---------------------------------------------------------------------------
// sigaction, interposed so that a test can make start-up fail at the handler.

namespace {
// Set only around the start-up call that has to fail. While it is false, the function below passes
// everything on.
std::atomic<bool> refuse_sigaction{false};
}

extern "C" int sigaction(int signo, const struct sigaction *action,
                         struct sigaction *previous) noexcept {
  using real_sigaction = int (*)(int, const struct sigaction *, struct sigaction *);
  // This definition hides the C library's, so RTLD_NEXT is needed to find the next one in the
  // search order. A plain lookup by name could return this function and recurse without end.
  static const auto real = reinterpret_cast<real_sigaction>(dlsym(RTLD_NEXT, "sigaction"));
  // Only the service's own signal is refused, so handlers that the test framework or a sanitizer
  // installs at the same time are not affected.
  if (refuse_sigaction.load() && signo == SIGRTMAX - 1) {
    // The start-up test compares the printed message with strerror(EINVAL), so the value set here
    // is part of what it checks.
    errno = EINVAL;
    return -1;
  }
  return real(signo, action, previous);
}

// sem_post, interposed so that it changes errno even when it succeeds, as
// POSIX allows: the handler must keep errno whatever its calls do. Looked
// up before main, since the first post may come from a signal handler.
namespace {
using real_sem_post = int (*)(sem_t *);
const auto real_sem_post_function = reinterpret_cast<real_sem_post>(dlsym(RTLD_NEXT, "sem_post"));
}  // namespace

extern "C" int sem_post(sem_t *semaphore) noexcept {
  const int result = real_sem_post_function(semaphore);
  // Without this, a handler that forgot to save errno would pass HandlerKeepsErrno, because a
  // successful sem_post normally leaves errno alone.
  errno = EPIPE;
  return result;
}

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

using lumo_test::deliver;
using lumo_test::eventually;
using lumo_test::wait_limit;

// A function and not a constant, because the C library works out SIGRTMAX at run time.
int timer_signal() { return SIGRTMAX - 1; }

// --- environment ------------------------------------------------------------

// Whether this system can drive a POSIX timer with SIGRTMAX-1 (qemu-user
// cannot: its timer_create refuses the guest's top two signals).
bool real_timers() {
  // The probe runs once, on first use, and its answer is kept for the rest of the process. Its
  // timer is created but never armed, so it raises no signal.
  static const bool available = [] {
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = timer_signal();
    timer_t id;
    if (timer_create(CLOCK_REALTIME, &event, &id) != 0) return false;
    timer_delete(id);
    return true;
  }();
  return available;
}

// A macro because GTEST_SKIP returns from the function it is written in; inside a helper function
// it would leave only the helper and the test would carry on. The do-while makes it one statement
// that takes a semicolon.
#define REQUIRE_REAL_TIMERS()                                                           \
  do {                                                                                  \
    if (!real_timers())                                                                 \
      GTEST_SKIP() << "timer_create cannot raise SIGRTMAX-1 here (as under qemu-user)"; \
  } while (0)

// Linux lists one directory per thread here. Names starting with a dot are the directory's own
// entries and are not counted. A result of 0 means the list could not be opened, since a running
// process has at least one thread.
size_t thread_count() {
  size_t count = 0;
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent *e = readdir(tasks))
    if (e->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

// The POSIX timers of the process, or -1 when the system does not list them.
int posix_timer_count() {
  // Each timer in this listing begins with one "ID:" line, followed by lines with its details, so
  // counting those lines counts the timers. Callers must test for -1 before comparing counts.
  FILE *list = fopen("/proc/self/timers", "r");
  if (list == nullptr) return -1;
  int count = 0;
  char line[256];
  while (fgets(line, sizeof line, list) != nullptr)
    if (strncmp(line, "ID:", 3) == 0) ++count;
  fclose(list);
  return count;
}

// The query succeeds for any timer that exists, armed or not. A one-shot timer that has already
// fired therefore still counts as live until it is deleted, which expect_invariants relies on
// after an expiry.
bool timer_is_live(timer_t id) {
  struct itimerspec left;
  return timer_gettime(id, &left) == 0;
}

// The variable is a plain integer that handlers and the dispatch thread change while the tests
// look at it, so it is read through an atomic reference.
int32_t ring_size() { return std::atomic_ref<int32_t>(queueSize1).load(); }

int semaphore_value() {
  // Stays -1 if the query fails, which no expected count matches. Otherwise the value is the
  // number of posts that the dispatch thread has not yet taken.
  int value = -1;
  sem_getvalue(&rtpTimerSem1, &value);
  return value;
}

// --- callbacks ----------------------------------------------------------------

int64_t realtime_ns() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // The seconds are widened before the multiplication, since the product would overflow where
  // time_t has 32 bits.
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

struct call {
  void *argument;
  pthread_t thread;
  int64_t at_ns;  // CLOCK_REALTIME, the clock the service arms its timers on
};

// Callbacks append on the dispatch thread while the test thread reads, so each access to the
// vector takes the lock. The log lasts for the whole process, and the Timer fixture empties it
// before each test.
struct call_log {
  std::mutex lock;
  std::vector<call> calls;
} calls_seen;

// A callback never runs before its timer is due: at least duration_ms after
// a time taken before the timer was started.
void expect_not_early(const call &c, int64_t before_start_ns, int32_t duration_ms) {
  // The duration is widened first: 3000 ms is 3,000,000,000 ns, which does not fit in 32 signed
  // bits. There is only a lower bound, because a loaded machine may run a callback late by any
  // amount.
  EXPECT_GE(c.at_ns - before_start_ns, int64_t{duration_ms} * 1000000)
      << "called " << (c.at_ns - before_start_ns) << " ns after the start of a " << duration_ms
      << " ms timer";
}

void record_call(void *argument) {
  // Read before taking the lock. Time spent waiting for the lock would make the call look later
  // than it was and could hide an early expiry.
  const int64_t now = realtime_ns();
  std::lock_guard<std::mutex> g(calls_seen.lock);
  calls_seen.calls.push_back({argument, pthread_self(), now});
}

std::vector<call> recorded_calls() {
  // Returns a copy made under the lock, so the caller can walk through it while further callbacks
  // are being recorded.
  std::lock_guard<std::mutex> g(calls_seen.lock);
  return calls_seen.calls;
}

size_t recorded_count() { return recorded_calls().size(); }

void ignore_call(void *) {}

// Holds the dispatch thread inside a callback until opened (or the limit).
struct gate {
  std::mutex lock;
  std::condition_variable changed;
  // Set by the callback and waited for by tests: once it is true, the dispatch thread has taken
  // the holding entry out of the ring and is parked.
  bool entered = false;
  bool open = false;
  // The number of hold_here calls in progress. reset_gate waits for it to reach 0 before closing
  // the gate again.
  int inside = 0;
} dispatch_gate;

void hold_here(void *) {
  std::unique_lock<std::mutex> g(dispatch_gate.lock);
  dispatch_gate.entered = true;
  ++dispatch_gate.inside;
  // Wakes a test waiting for entered. The wait that follows releases the lock, so the test can go
  // on while the dispatch thread stays here.
  dispatch_gate.changed.notify_all();
  // The time limit keeps a test that fails before opening the gate from blocking the dispatch
  // thread for good.
  dispatch_gate.changed.wait_for(g, wait_limit, [] { return dispatch_gate.open; });
  // The lock is held again at this point, so the count and the notification reach reset_gate
  // together.
  --dispatch_gate.inside;
  dispatch_gate.changed.notify_all();
}

// Opens the gate, waits for the dispatch thread to leave it and closes it
// again for the next test of the process.
void reset_gate() {
  std::unique_lock<std::mutex> g(dispatch_gate.lock);
  // The gate must stay open until nobody is inside. Closing it right after the notification could
  // let the woken thread find it shut again and go back to waiting.
  dispatch_gate.open = true;
  dispatch_gate.changed.notify_all();
  EXPECT_TRUE(
      dispatch_gate.changed.wait_for(g, wait_limit, [] { return dispatch_gate.inside == 0; }));
  // The lock has been held since the count was seen to be 0, so no callback can enter between that
  // check and the closing.
  dispatch_gate.entered = dispatch_gate.open = false;
}

void open_gate() {
  // Leaves the gate open, so a later hold_here call passes straight through. For Timer tests,
  // reset_gate in TearDown closes it.
  std::lock_guard<std::mutex> g(dispatch_gate.lock);
  dispatch_gate.open = true;
  dispatch_gate.changed.notify_all();
}

// --- reports ------------------------------------------------------------------

std::string diag_format(const char *message) {
  // Builds the unexpanded format string, with two %d for the process and thread ids. A message may
  // hold a third %d for the handle, so it has to be passed in with the placeholder and not with
  // the number.
  return std::string("[IMS_AP_RTP] %d %d\"") + message + "\"";
}

// Looks at the diag channel only. A report made by the dispatch thread may be visible here before
// its Android line is, so tests wait for that line separately.
size_t reports_of(const char *message) {
  size_t count = 0;
  for (const fake::diag_message &m : fake::diag_messages())
    if (diag_format(message) == m.record->format) ++count;
  return count;
}

// Exactly one report on both channels, made by this thread, with the value
// (the handle) at the sites that carry one.
void expect_one_report(const char *message, const std::string &android_text, bool has_value,
                       int32_t value = 0) {
  const auto messages = fake::diag_messages();
  // Fatal, because the lines below index the first message. Callers must call fake::reset() before
  // the operation, or earlier reports would be counted as well.
  ASSERT_EQ(messages.size(), 1u) << message;
  EXPECT_EQ(diag_format(message), messages[0].record->format);
  EXPECT_EQ(messages[0].a, static_cast<uint32_t>(getpid()));
  // Compares with the calling thread's id, so this helper suits only reports made directly by the
  // operation under test. Those of the dispatch thread are checked by hand.
  EXPECT_EQ(messages[0].b, static_cast<uint32_t>(gettid()));
  // The process id and thread id are always passed, and the handle is a third value where the
  // message names one.
  EXPECT_EQ(messages[0].values, has_value ? 3 : 2);
  if (has_value) {
    EXPECT_EQ(messages[0].c, static_cast<uint32_t>(value));
  }
  const auto lines = fake::android_lines();
  ASSERT_EQ(lines.size(), 1u) << message;
  EXPECT_EQ(lines[0].prio, 6);
  EXPECT_EQ(lines[0].tag, "Diag_Lib");
  EXPECT_EQ(lines[0].text, android_text);
}

void expect_no_report() {
  EXPECT_TRUE(fake::diag_messages().empty());
  EXPECT_TRUE(fake::android_lines().empty());
}

// --- the registry's invariants ----------------------------------------------------

void expect_invariants() {
  // The handle operations take the same lock, so the tables cannot change halfway through the scan
  // and the count can be compared with the slots.
  pthread_mutex_lock(&timer_del_mutex);
  int32_t allocated = 0;
  for (int32_t h = 0; h < LUMO_TIMER_MAX_HANDLES; ++h) {
    SCOPED_TRACE("handle " + std::to_string(h));
    ASSERT_TRUE(tStructValid_rtp[h] == 0 || tStructValid_rtp[h] == 1);
    ASSERT_TRUE(timerStarted_rtp[h] == 0 || timerStarted_rtp[h] == 1);
    if (tStructValid_rtp[h] == 1) {
      ++allocated;
      // An allocated slot's timer entry must point to the callback record with the same index. The
      // ring holds such pointers, so a wrong one would call another handle's callback.
      EXPECT_EQ(pTimerStruct_rtp[h].callback_record, &tStruct_rtp[h]);
      // The started flag and the timer id must agree: a started slot owns an existing POSIX timer,
      // and one that is not started has its id cleared. A timer that was deleted but still
      // flagged, or the reverse, fails here.
      if (timerStarted_rtp[h] == 1)
        EXPECT_TRUE(timer_is_live(pTimerStruct_rtp[h].timer_id));
      else
        EXPECT_EQ(pTimerStruct_rtp[h].timer_id, timer_t{});
    } else {
      // Freeing must put the whole slot back to zero. A callback left behind could still be called
      // through an entry that was stored before the free.
      EXPECT_EQ(tStruct_rtp[h].callback, nullptr);
      EXPECT_EQ(tStruct_rtp[h].argument, nullptr);
      EXPECT_EQ(pTimerStruct_rtp[h].callback_record, nullptr);
      EXPECT_EQ(pTimerStruct_rtp[h].timer_id, timer_t{});
      EXPECT_EQ(timerStarted_rtp[h], 0);
    }
  }
  // The counter kept by the service must match the number of slots marked valid, whichever
  // sequence of allocations and frees came before.
  EXPECT_EQ(allocated, tStructCount_rtp);
  pthread_mutex_unlock(&timer_del_mutex);
}

int32_t started_flag(int32_t handle) {
  pthread_mutex_lock(&timer_del_mutex);
  const int32_t flag = timerStarted_rtp[handle];
  pthread_mutex_unlock(&timer_del_mutex);
  return flag;
}

// --- fixtures -------------------------------------------------------------------

bool service_started = false;

void start_service() {
  // The flag is shared with TimerStartUp, whose tests call lumo_rtp_timer_init themselves.
  // Whichever fixture runs first claims the process, and the service is never stopped afterwards.
  if (service_started) return;
  service_started = true;
  lumo_rtp_timer_init();
}

void set_flags(int32_t on) { bLogRTPMsgs = bLogAdbMsgs = on; }

class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    start_service();
    set_flags(1);
    // Comes after start-up, so a report made by lumo_rtp_timer_init does not count against the
    // test.
    fake::reset();
    std::lock_guard<std::mutex> g(calls_seen.lock);
    calls_seen.calls.clear();
  }

  void TearDown() override {
    // The flags go off first, and the gate opens before the handles are freed. An entry still in
    // the ring may then reach a cleared record, and with the flags off that is no longer reported.
    set_flags(0);
    reset_gate();
    for (int32_t h = 0; h < LUMO_TIMER_MAX_HANDLES; ++h)
      if (tStructValid_rtp[h] == 1) lumo_timer_free(h);
    // Entries left in the ring would be handled during the next test of the process and could call
    // whatever that test had put in the same slot.
    EXPECT_TRUE(eventually([] { return ring_size() == 0; })) << "the ring does not drain";
  }

  // Parks the dispatch thread in a callback; entries then stay in the ring.
  void hold_dispatch() {
    // Takes the lowest free slot for a moment. Tests that allocate their handles first keep their
    // numbers, and the slot is free again when this returns.
    const int16_t h = lumo_timer_alloc(hold_here, nullptr);
    ASSERT_GE(h, 0);
    deliver(h);
    std::unique_lock<std::mutex> g(dispatch_gate.lock);
    ASSERT_TRUE(dispatch_gate.changed.wait_for(g, wait_limit, [] { return dispatch_gate.entered; }))
        << "the dispatch thread never took the holding entry";
    // Freeing is possible here because the callback is already running, so the record is no longer
    // needed. The holding entry has left the ring too, so ring_size and semaphore_value count only
    // what the test delivers next.
    lumo_timer_free(h);
  }
};

// Tests that must see the process before its service starts.
class TimerStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (service_started) GTEST_SKIP() << "needs a process of its own (run through ctest)";
    // Marks the service as started although the test body has yet to do it, so a Timer test that
    // followed in the same process would not start it again.
    service_started = true;
    fake::reset();
  }
  void TearDown() override { set_flags(0); }
};

// ---------------------------------------------------------------------------
// Start-up.

TEST_F(TimerStartUp, ReportsAndStartsOneDispatchThreadOnce) {
  set_flags(1);
  // Taken before start-up, so the difference shows the new thread. Later checks compare with
  // threads_after instead, which also includes any thread a sanitizer added.
  const size_t threads_before = thread_count();
  lumo_rtp_timer_init();
  expect_one_report("lumo_rtp_timer_init", "[IMS_AP]\"lumo_rtp_timer_init\"", false);
  EXPECT_EQ(fake::diag_messages()[0].record->line, 98);
  EXPECT_EQ(fake::diag_messages()[0].record->ss_mask, 1u);
  // (A sanitizer may start a thread of its own beside the first one.)
  const size_t threads_after = thread_count();
  EXPECT_GE(threads_after, threads_before + 1);
  EXPECT_FALSE(pthread_equal(rtpTimerThread1, pthread_self()));

  // Park the dispatch thread and leave an entry in the ring.
  const int16_t holder = lumo_timer_alloc(hold_here, nullptr);
  // The address of the log serves only as a recognisable argument; the callback does not look
  // through it.
  const int16_t h = lumo_timer_alloc(record_call, &calls_seen);
  ASSERT_EQ(holder, 0);
  ASSERT_EQ(h, 1);
  deliver(holder);
  {
    std::unique_lock<std::mutex> g(dispatch_gate.lock);
    ASSERT_TRUE(
        dispatch_gate.changed.wait_for(g, wait_limit, [] { return dispatch_gate.entered; }));
  }
  deliver(h);
  // One and not two: the holding entry was taken out before its callback ran, so only h's entry
  // remains.
  ASSERT_EQ(ring_size(), 1);

  // A second start-up changes nothing: no report, no thread, no cleared
  // table, no fresh semaphore.
  fake::reset();
  const pthread_t dispatcher = rtpTimerThread1;
  // If this call set the semaphore up again, its value would drop from 1 to 0 and nothing would
  // wake the dispatch thread for the stored entry. The checks below, and the callback after the
  // gate opens, would show that.
  lumo_rtp_timer_init();
  expect_no_report();
  EXPECT_EQ(thread_count(), threads_after);
  EXPECT_TRUE(pthread_equal(rtpTimerThread1, dispatcher));
  EXPECT_EQ(tStructCount_rtp, 2);
  EXPECT_EQ(ring_size(), 1);
  EXPECT_EQ(semaphore_value(), 1);

  open_gate();
  ASSERT_TRUE(eventually([] { return recorded_count() == 1; })) << "the stored entry was lost";
  EXPECT_EQ(recorded_calls()[0].argument, &calls_seen);
  lumo_timer_free(holder);
  lumo_timer_free(h);
  expect_invariants();
}

TEST_F(TimerStartUp, RefusedHandlerStopsStartUpAndOperationsFail) {
  set_flags(1);
  // Only this one start-up call is to fail, so the flag is cleared before the checks begin and the
  // second start-up can succeed.
  refuse_sigaction = true;
  const size_t threads_before = thread_count();
  testing::internal::CaptureStderr();
  lumo_rtp_timer_init();
  const std::string error = testing::internal::GetCapturedStderr();
  refuse_sigaction = false;
  EXPECT_EQ(error, std::string("sigaction failed: ") + strerror(EINVAL) + "\n");
  EXPECT_EQ(reports_of("lumo_rtp_timer_init"), 1u);
  EXPECT_EQ(thread_count(), threads_before);
  // A thread id that is still zero shows that start-up stopped before creating the dispatch
  // thread. A thread without a handler would only wait for entries that never come.
  EXPECT_EQ(rtpTimerThread1, pthread_t{});

  // Nothing usable was set up: each operation fails with its report and
  // touches neither the lock nor the tables.
  struct row {
    const char *message;
    std::string android_text;
    bool has_value;
    // The lambdas capture nothing, so they convert to plain function pointers. They use handle 0,
    // which is within range, so the refusal comes from the service's state and not from the
    // number.
    int32_t (*operation)();
    int32_t result;
  };
  const row rows[] = {
      {"lumo_rtp_timer : alloc failed", "[IMS_AP]\"lumo_rtp_timer : alloc failed\"", false,
       [] { return int32_t{lumo_timer_alloc(ignore_call, nullptr)}; }, -1},
      {"lumo_timer_start - Invalid argument", "[IMS_AP]\"lumo_timer_start - Invalid argument\"",
       false, [] { return lumo_timer_start(0, 5); }, -1},
      {"lumo_timer_free handle %d not valid", "[IMS_AP]\"lumo_timer_free handle 0 not valid\"",
       true, [] { return lumo_timer_free(0); }, -1},
      {"lumo_timer_check_and_cancel_timer handle %d is not valid",
       "[IMS_AP]\"lumo_timer_check_and_cancel_timer handle 0 is not valid\"", true,
       [] { return lumo_timer_check_and_cancel_timer(0); }, 0},
  };
  for (const row &r : rows) {
    // Each row expects exactly one report, so the previous row's has to be dropped first.
    fake::reset();
    EXPECT_EQ(r.operation(), r.result) << r.message;
    expect_one_report(r.message, r.android_text, r.has_value, 0);
  }
  EXPECT_EQ(tStructCount_rtp, 0);
  EXPECT_EQ(tStructValid_rtp[0], 0);

  // A signal now stores nothing.
  deliver(0);
  EXPECT_EQ(ring_size(), 0);

  // The failed start-up left everything as at load, so a later one works.
  fake::reset();
  lumo_rtp_timer_init();
  EXPECT_GE(thread_count(), threads_before + 1);
  EXPECT_NE(rtpTimerThread1, pthread_t{});
  // Handle 0 shows that the failed allocation above did not use up a slot.
  const int16_t h = lumo_timer_alloc(record_call, nullptr);
  EXPECT_EQ(h, 0);
  deliver(h);
  EXPECT_TRUE(eventually([] { return recorded_count() == 1; })) << "no callback after restart";
  lumo_timer_free(h);
}

// A host may block the signal in the thread that starts the service, before
// it does, so that no thread of its own is ever interrupted. The dispatch
// thread, which starts with that mask, still takes every expiry, and the
// host's thread keeps its mask.
TEST_F(TimerStartUp, SignalBlockedBeforeStartUpStillReachesTheDispatchThread) {
  REQUIRE_REAL_TIMERS();
  // A new thread inherits the mask of its creator, so the signal has to be blocked before
  // lumo_rtp_timer_init for the dispatch thread to start with it blocked.
  sigset_t timer_only, before;
  sigemptyset(&timer_only);
  sigaddset(&timer_only, timer_signal());
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &timer_only, &before), 0);
  struct mask_restored {
    sigset_t mask;
    // Runs on every way out, including a failed ASSERT, so the changed mask does not reach later
    // tests.
    ~mask_restored() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restored{before};

  lumo_rtp_timer_init();
  sigset_t after;
  // With a null set nothing changes and the current mask is only read. Start-up may alter the mask
  // for its own purposes but must put it back.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, timer_signal()), 1) << "start-up changed the host's mask";
  int token = 0;
  const int16_t h = lumo_timer_alloc(record_call, &token);
  ASSERT_GE(h, 0);
  // A timer signal is sent to the process and any thread that does not block it may take it. This
  // thread blocks it, so the expiry stays pending unless the dispatch thread has unblocked it for
  // itself.
  ASSERT_EQ(lumo_timer_start(h, 1), 0);
  ASSERT_TRUE(eventually([] { return recorded_count() == 1; }))
      << "the expiry stayed pending: no thread takes SIGRTMAX-1";
  EXPECT_EQ(recorded_calls()[0].argument, &token);
  EXPECT_TRUE(pthread_equal(recorded_calls()[0].thread, rtpTimerThread1));
  lumo_timer_free(h);
}

// ---------------------------------------------------------------------------
// The registry.

TEST_F(Timer, HandlesFollowTheModelUnderRandomOperations) {
  // Long durations: nothing expires while the model runs.
  std::mt19937 random(20240611);
  // These two arrays are the model. Each step applies one operation to the service and to the
  // model, then compares the return value, the report, the touched slot and the invariants of the
  // whole table.
  bool valid[LUMO_TIMER_MAX_HANDLES] = {};
  bool started[LUMO_TIMER_MAX_HANDLES] = {};
  const auto pick_handle = [&] {
    // Draws 0 to 43 become -2 to 41, which reaches two numbers beyond each end of the table. Draws
    // 44 to 49 become 4 to 9, so those slots are used more often and see more repeated operations.
    const int r = static_cast<int>(random() % 50);
    return r < 44 ? r - 2 : r % LUMO_TIMER_MAX_HANDLES;  // -2 .. 41, mostly in range
  };
  const bool arming_works = real_timers();
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    fake::reset();
    const int32_t h = pick_handle();
    const bool in_range = h >= 0 && h < LUMO_TIMER_MAX_HANDLES;
    // The range check comes first, so the model array is never indexed with -1 or 40.
    const bool is_valid = in_range && valid[h];
    switch (random() % 4) {
      case 0: {
        // The model's answer is the lowest free index, or -1 when all slots are taken, which must
        // also produce the report.
        int expected = -1;
        for (int i = 0; i < LUMO_TIMER_MAX_HANDLES && expected < 0; ++i)
          if (!valid[i]) expected = i;
        ASSERT_EQ(lumo_timer_alloc(ignore_call, &valid[0]), expected);
        if (expected >= 0) {
          valid[expected] = true;
          expect_no_report();
        } else {
          EXPECT_EQ(reports_of("lumo_rtp_timer : alloc failed"), 1u);
        }
        break;
      }
      case 1: {
        // One start in eight has a zero duration and must be refused. The others last at least 60
        // seconds, so no expiry interferes with the steps.
        const int32_t duration =
            (random() % 8 == 0) ? 0 : 60000 + static_cast<int32_t>(random() % 1000);
        const int32_t result = lumo_timer_start(h, duration);
        // A refused start does not touch the model, so the check after the switch also shows that
        // a timer already running on the handle keeps running.
        if (!is_valid || duration == 0) {
          EXPECT_EQ(result, -1);
          EXPECT_EQ(reports_of("lumo_timer_start - Invalid argument"), 1u);
        } else if (arming_works) {
          EXPECT_EQ(result, 0);
          started[h] = true;
          expect_no_report();
        } else {
          EXPECT_EQ(result, -1);
          EXPECT_EQ(reports_of("lumo_timer_start: timer_create fails"), 1u);
          // A failed creation leaves the slot allocated but not started, so its handle can still
          // be freed or started again.
          started[h] = false;
        }
        break;
      }
      case 2: {
        const int32_t result = lumo_timer_free(h);
        EXPECT_EQ(result, is_valid ? 0 : -1);
        if (is_valid) {
          valid[h] = started[h] = false;
          expect_no_report();
        } else {
          EXPECT_EQ(reports_of("lumo_timer_free handle %d not valid"), 1u);
        }
        break;
      }
      default: {
        // Cancelling succeeds only for a started timer. An allocated handle that is idle gets 0
        // and the same report as an invalid one.
        const bool was_started = is_valid && started[h];
        EXPECT_EQ(lumo_timer_check_and_cancel_timer(h), was_started ? 1 : 0);
        if (was_started) {
          started[h] = false;
          expect_no_report();
        } else {
          EXPECT_EQ(reports_of("lumo_timer_check_and_cancel_timer handle %d is not valid"), 1u);
        }
        break;
      }
    }
    // Out-of-range handles have no slot to compare, but the invariants are still checked, in case
    // the refusal disturbed the table.
    if (in_range) {
      EXPECT_EQ(tStructValid_rtp[h], valid[h] ? 1 : 0);
      EXPECT_EQ(timerStarted_rtp[h], started[h] ? 1 : 0);
    }
    expect_invariants();
  }
}

TEST_F(Timer, FirstAllocationIsZeroAndFreedSlotsComeBackLowestFirst) {
  int dummy = 0;
  EXPECT_EQ(lumo_timer_alloc(record_call, &dummy), 0);
  EXPECT_EQ(tStruct_rtp[0].callback, record_call);
  EXPECT_EQ(tStruct_rtp[0].argument, &dummy);
  EXPECT_EQ(lumo_timer_alloc(record_call, nullptr), 1);
  EXPECT_EQ(lumo_timer_alloc(record_call, nullptr), 2);
  // Slot 1 is freed before slot 0, yet the next allocation must return 0. Reusing the most
  // recently freed slot would also give 0 here, and the 1 and 3 that follow show that slot 2 is
  // skipped because it is still in use.
  EXPECT_EQ(lumo_timer_free(1), 0);
  EXPECT_EQ(lumo_timer_free(0), 0);
  // A null callback is accepted at allocation; it is reported only when an entry for it is
  // dispatched.
  EXPECT_EQ(lumo_timer_alloc(nullptr, nullptr), 0);
  EXPECT_EQ(lumo_timer_alloc(nullptr, nullptr), 1);
  EXPECT_EQ(lumo_timer_alloc(nullptr, nullptr), 3);
  expect_no_report();
  expect_invariants();
}

TEST_F(Timer, FortyFirstAllocationFails) {
  // The table holds 40 handles, and filling it from empty must give 0 to 39 in order.
  for (int i = 0; i < LUMO_TIMER_MAX_HANDLES; ++i)
    ASSERT_EQ(lumo_timer_alloc(ignore_call, nullptr), i);
  fake::reset();
  EXPECT_EQ(lumo_timer_alloc(ignore_call, nullptr), -1);
  expect_one_report("lumo_rtp_timer : alloc failed", "[IMS_AP]\"lumo_rtp_timer : alloc failed\"",
                    false);
  EXPECT_EQ(tStructCount_rtp, 40);
  expect_invariants();
}

TEST_F(Timer, RefusedOperationsReportAndChangeNothing) {
  const int16_t h = lumo_timer_alloc(ignore_call, nullptr);
  // The rows below name handle 0 directly, because a lambda that captured h could not become a
  // function pointer.
  ASSERT_EQ(h, 0);
  struct row {
    const char *what;
    int32_t (*operation)();
    int32_t result;
    const char *message;
    std::string android_text;
    bool has_value;
    int32_t value;
  };
  const std::string invalid = "[IMS_AP]\"lumo_timer_start - Invalid argument\"";
  const row rows[] = {
      {"start, zero duration", [] { return lumo_timer_start(0, 0); }, -1,
       "lumo_timer_start - Invalid argument", invalid, false, 0},
      {"start, handle 40", [] { return lumo_timer_start(40, 10); }, -1,
       "lumo_timer_start - Invalid argument", invalid, false, 0},
      {"start, handle -1", [] { return lumo_timer_start(-1, 10); }, -1,
       "lumo_timer_start - Invalid argument", invalid, false, 0},
      {"start, free slot", [] { return lumo_timer_start(7, 10); }, -1,
       "lumo_timer_start - Invalid argument", invalid, false, 0},
      {"free, free slot", [] { return lumo_timer_free(5); }, -1,
       "lumo_timer_free handle %d not valid", "[IMS_AP]\"lumo_timer_free handle 5 not valid\"",
       true, 5},
      {"free, handle -1", [] { return lumo_timer_free(-1); }, -1,
       "lumo_timer_free handle %d not valid", "[IMS_AP]\"lumo_timer_free handle -1 not valid\"",
       true, -1},
      {"free, handle 40", [] { return lumo_timer_free(40); }, -1,
       "lumo_timer_free handle %d not valid", "[IMS_AP]\"lumo_timer_free handle 40 not valid\"",
       true, 40},
      {"cancel, never started", [] { return lumo_timer_check_and_cancel_timer(0); }, 0,
       "lumo_timer_check_and_cancel_timer handle %d is not valid",
       "[IMS_AP]\"lumo_timer_check_and_cancel_timer handle 0 is not valid\"", true, 0},
      {"cancel, free slot", [] { return lumo_timer_check_and_cancel_timer(3); }, 0,
       "lumo_timer_check_and_cancel_timer handle %d is not valid",
       "[IMS_AP]\"lumo_timer_check_and_cancel_timer handle 3 is not valid\"", true, 3},
      {"cancel, handle -1", [] { return lumo_timer_check_and_cancel_timer(-1); }, 0,
       "lumo_timer_check_and_cancel_timer handle %d is not valid",
       "[IMS_AP]\"lumo_timer_check_and_cancel_timer handle -1 is not valid\"", true, -1},
      {"cancel, handle 40", [] { return lumo_timer_check_and_cancel_timer(40); }, 0,
       "lumo_timer_check_and_cancel_timer handle %d is not valid",
       "[IMS_AP]\"lumo_timer_check_and_cancel_timer handle 40 is not valid\"", true, 40},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    fake::reset();
    EXPECT_EQ(r.operation(), r.result);
    expect_one_report(r.message, r.android_text, r.has_value, r.value);
    EXPECT_EQ(tStructCount_rtp, 1);
    // Every refusal must leave the one allocated handle idle, including the start with a zero
    // duration and the cancel aimed at that handle.
    EXPECT_EQ(started_flag(0), 0);
    expect_invariants();
  }
  // With both flags off the refusals stay silent.
  set_flags(0);
  fake::reset();
  EXPECT_EQ(lumo_timer_start(-1, 10), -1);
  EXPECT_EQ(lumo_timer_free(9), -1);
  expect_no_report();
}

// Every handle operation holds timer_del_mutex: while the test holds it,
// each of them waits.
TEST_F(Timer, HandleOperationsWaitForTheRegistryLock) {
  const int16_t h = lumo_timer_alloc(ignore_call, nullptr);
  ASSERT_EQ(h, 0);
  struct row {
    const char *what;
    void (*operation)(int16_t handle);
  };
  // The order matters because the rows share one handle: it has to be started before the cancel,
  // and freed last since the earlier rows need it valid.
  const row rows[] = {
      {"alloc", [](int16_t) { lumo_timer_alloc(ignore_call, nullptr); }},
      {"start", [](int16_t handle) { lumo_timer_start(handle, 60000); }},
      {"cancel", [](int16_t handle) { lumo_timer_check_and_cancel_timer(handle); }},
      {"free", [](int16_t handle) { lumo_timer_free(handle); }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::atomic<bool> done{false};
    pthread_mutex_lock(&timer_del_mutex);
    std::thread caller([&] {
      r.operation(h);
      done.store(true);
    });
    // Gives the new thread time to reach the lock. A thread that starts late only makes the check
    // weaker; it cannot make a correct service fail.
    std::this_thread::sleep_for(20ms);
    // Sampled while the lock is still held, because the operation may finish as soon as it is
    // released. The unlock must in turn come before the join, or both threads would wait for each
    // other.
    const bool finished_early = done.load();
    pthread_mutex_unlock(&timer_del_mutex);
    caller.join();
    EXPECT_FALSE(finished_early) << r.what << " ran while another thread held the lock";
  }
  expect_invariants();
}

TEST_F(Timer, NegativeDurationIsRefusedAtArmingAndItsTimerDeleted) {
  REQUIRE_REAL_TIMERS();
  const int16_t h = lumo_timer_alloc(ignore_call, nullptr);
  ASSERT_EQ(lumo_timer_start(h, 60000), 0);
  const timer_t previous = pTimerStruct_rtp[h].timer_id;
  // Counted while the first timer is armed. The refused start must delete that timer and also the
  // new one it created, so the count ends one lower and stays there for the other two durations.
  const int timers_before = posix_timer_count();
  for (const int32_t duration : {-1, -1500, INT32_MIN}) {
    SCOPED_TRACE(duration);
    // With the flags off, the diag channel stays empty while the Android line is still expected,
    // and this line carries no prefix or quotes.
    set_flags(0);  // the line is written whatever the flags say
    fake::reset();
    EXPECT_EQ(lumo_timer_start(h, duration), -1);
    EXPECT_TRUE(fake::diag_messages().empty());
    const auto lines = fake::android_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, 6);
    EXPECT_EQ(lines[0].tag, "Diag_Lib");
    EXPECT_EQ(lines[0].text, "lumo_timer_start: timer_settime fails");
    EXPECT_EQ(started_flag(h), 0);
    EXPECT_EQ(pTimerStruct_rtp[h].timer_id, timer_t{});
    if (timers_before >= 0) {
      EXPECT_EQ(posix_timer_count(), timers_before - 1);
    }
    expect_invariants();
  }
  // The timer that was armed before the refused start is gone as well, so a failed restart does
  // not leave the old expiry in force.
  EXPECT_FALSE(timer_is_live(previous));
  EXPECT_EQ(lumo_timer_check_and_cancel_timer(h), 0);
}

TEST_F(Timer, TimerCreateFailureLeavesTheSlotAllocated) {
  const int16_t h = lumo_timer_alloc(ignore_call, nullptr);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_SIGPENDING, &saved), 0);
  timer_t previous{};
  if (real_timers()) {
    ASSERT_EQ(lumo_timer_start(h, 60000), 0);
    previous = pTimerStruct_rtp[h].timer_id;
    // No room for the new timer's queued signal.
    const struct rlimit none = {0, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_SIGPENDING, &none), 0);
  }
  fake::reset();
  const int32_t result = lumo_timer_start(h, 60000);
  // Restored straight after the call and before any check, so neither the skip nor a failure
  // leaves the process unable to queue signals.
  setrlimit(RLIMIT_SIGPENDING, &saved);
  if (result == 0) GTEST_SKIP() << "this kernel creates timers beyond RLIMIT_SIGPENDING";
  EXPECT_EQ(result, -1);
  expect_one_report("lumo_timer_start: timer_create fails",
                    "[IMS_AP]\"lumo_timer_start: timer_create fails\"", false);
  EXPECT_EQ(tStructValid_rtp[h], 1);
  EXPECT_EQ(started_flag(h), 0);
  if (real_timers()) {
    // The old timer is deleted even though its replacement could not be created. A caller must
    // treat a failed restart as having no timer at all.
    EXPECT_FALSE(timer_is_live(previous));
  }
  expect_invariants();
}

TEST_F(Timer, OneAndAHalfSecondsArmOneExpiry) {
  REQUIRE_REAL_TIMERS();
  const int16_t h = lumo_timer_alloc(ignore_call, nullptr);
  ASSERT_EQ(lumo_timer_start(h, 1500), 0);
  struct itimerspec left;
  ASSERT_EQ(timer_gettime(pTimerStruct_rtp[h].timer_id, &left), 0);
  // A zero interval makes the timer fire once; any other value would keep storing entries until it
  // was cancelled.
  EXPECT_EQ(left.it_interval.tv_sec, 0);
  EXPECT_EQ(left.it_interval.tv_nsec, 0);
  const long long ns = left.it_value.tv_sec * 1000000000LL + left.it_value.tv_nsec;
  // 1500 ms splits into 1 s and 500,000,000 ns, with a little already elapsed. Without the
  // fraction at most 1,000,000,000 ns would remain, and without the seconds at most half of that,
  // so either mistake fails the lower bound.
  EXPECT_LE(ns, 1500000000LL);
  EXPECT_GT(ns, 1000000000LL);
  EXPECT_EQ(lumo_timer_check_and_cancel_timer(h), 1);
  expect_invariants();
}

// ---------------------------------------------------------------------------
// Real expiries.

TEST_F(Timer, ExpiryCallsTheCallbackOnTheDispatchThread) {
  REQUIRE_REAL_TIMERS();
  int token = 0;
  const int16_t h = lumo_timer_alloc(record_call, &token);
  // Taken before the start, so any delay in between can only make the measured time longer and
  // never makes a correct timer look early.
  const int64_t started = realtime_ns();
  ASSERT_EQ(lumo_timer_start(h, 1), 0);
  ASSERT_TRUE(eventually([] { return recorded_count() == 1; })) << "the timer never fired";
  const call c = recorded_calls()[0];
  expect_not_early(c, started, 1);
  EXPECT_EQ(c.argument, &token);
  EXPECT_TRUE(pthread_equal(c.thread, rtpTimerThread1));
  EXPECT_FALSE(pthread_equal(c.thread, pthread_self()));
  // Expiry leaves the tables alone: the spent timer is still started.
  EXPECT_EQ(started_flag(h), 1);
  expect_invariants();
  EXPECT_EQ(lumo_timer_check_and_cancel_timer(h), 1);
  fake::reset();
  EXPECT_EQ(lumo_timer_check_and_cancel_timer(h), 0);
  expect_one_report("lumo_timer_check_and_cancel_timer handle %d is not valid",
                    "[IMS_AP]\"lumo_timer_check_and_cancel_timer handle 0 is not valid\"", true, h);
  expect_invariants();
}

TEST_F(Timer, RestartReplacesThePosixTimer) {
  REQUIRE_REAL_TIMERS();
  int token = 0;
  const int16_t h = lumo_timer_alloc(record_call, &token);
  ASSERT_EQ(lumo_timer_start(h, 60000), 0);
  const timer_t first = pTimerStruct_rtp[h].timer_id;
  const int64_t restarted = realtime_ns();
  ASSERT_EQ(lumo_timer_start(h, 1), 0);
  const timer_t second = pTimerStruct_rtp[h].timer_id;
  // The system may give the new timer the id of the deleted one. The old id then names a live
  // timer, so it is checked only when the two differ.
  if (second != first) {
    EXPECT_FALSE(timer_is_live(first));
  }
  ASSERT_TRUE(eventually([] { return recorded_count() == 1; })) << "the new arming never fired";
  EXPECT_EQ(recorded_calls()[0].argument, &token);
  expect_not_early(recorded_calls()[0], restarted, 1);
  expect_invariants();
}

TEST_F(Timer, CancelAfterStoreStillCallsTheCallback) {
  REQUIRE_REAL_TIMERS();
  int token = 0;
  const int16_t h = lumo_timer_alloc(record_call, &token);
  hold_dispatch();
  // The long duration keeps the real timer from firing, so the fabricated signal stores the only
  // entry.
  ASSERT_EQ(lumo_timer_start(h, 60000), 0);
  deliver(h);
  // Returns 1 although the callback is still to come. Cancelling deletes the POSIX timer but
  // leaves stored entries alone, so a caller must keep the callback's argument valid after a
  // successful cancel.
  EXPECT_EQ(lumo_timer_check_and_cancel_timer(h), 1);
  open_gate();
  ASSERT_TRUE(eventually([] { return recorded_count() == 1; })) << "the stored expiry was dropped";
  EXPECT_EQ(recorded_calls()[0].argument, &token);
}

// Timers of several lengths at once, across a second boundary: each
// callback comes no earlier than its duration after the start (a timer
// armed in microseconds or without its seconds would come early).
TEST_F(Timer, NoCallbackBeforeItsTime) {
  REQUIRE_REAL_TIMERS();
  const int32_t durations[] = {1, 20, 150, 1100};
  int64_t started[4];
  for (int i = 0; i < 4; ++i) {
    // Each timer gets the address of its own duration as its argument. The subtraction below turns
    // that address back into an index, so every call is matched to its own start whatever the
    // order of the calls.
    const int16_t h = lumo_timer_alloc(record_call, const_cast<int32_t *>(&durations[i]));
    started[i] = realtime_ns();
    ASSERT_EQ(lumo_timer_start(h, durations[i]), 0);
  }
  ASSERT_TRUE(eventually([] { return recorded_count() == 4; })) << "a timer never fired";
  for (const call &c : recorded_calls()) {
    const auto i = static_cast<const int32_t *>(c.argument) - durations;
    // Checked before indexing, since an argument from anywhere else would give a meaningless
    // index.
    ASSERT_TRUE(i >= 0 && i < 4);
    expect_not_early(c, started[i], durations[i]);
  }
}

// ---------------------------------------------------------------------------
// The handler and the ring, with fabricated signals.

TEST_F(Timer, FreeAfterStoreReportsANullCallback) {
  const int16_t h = lumo_timer_alloc(record_call, &calls_seen);
  hold_dispatch();
  deliver(h);
  // The ring entry points to the handle's record, and freeing clears that record in place. The
  // dispatch thread then finds a null callback and reports it instead of calling anything.
  ASSERT_EQ(lumo_timer_free(h), 0);
  // Drops whatever came before, so the first message seen afterwards is the one made by the
  // dispatch thread.
  fake::reset();
  open_gate();
  ASSERT_TRUE(eventually([] { return reports_of("Callback function is NUll") == 1; }))
      << "no report for the cleared record";
  EXPECT_EQ(recorded_count(), 0u);
  const auto messages = fake::diag_messages();
  EXPECT_EQ(messages[0].a, static_cast<uint32_t>(getpid()));
  EXPECT_NE(messages[0].b, static_cast<uint32_t>(gettid()));  // made by the dispatch thread
  EXPECT_EQ(messages[0].record->line, 84);
  // Waited for on its own, because the dispatch thread may not yet have written this line when the
  // diag message appears.
  ASSERT_TRUE(eventually([] { return fake::android_lines().size() == 1; }));
  EXPECT_EQ(fake::android_lines()[0].text, "[IMS_AP]\"Callback function is NUll\"");
}

TEST_F(Timer, FreeBeforeHandlingStoresZeroThatIsSkipped) {
  const int16_t gone = lumo_timer_alloc(record_call, nullptr);
  int token = 0;
  const int16_t sentinel = lumo_timer_alloc(record_call, &token);
  hold_dispatch();
  ASSERT_EQ(lumo_timer_free(gone), 0);
  // Read before the signal, since storing an entry moves the tail on. This is the slot that the
  // next entry will use.
  const int32_t slot = std::atomic_ref<int32_t>(queueTail1).load();
  deliver(gone);
  // The null entry still takes up a slot. Unlike the record that is cleared after storing, it is
  // passed over without a report, which the check at the end confirms.
  EXPECT_EQ(ring_size(), 1);
  EXPECT_EQ(queue1[slot], nullptr);
  deliver(sentinel);
  fake::reset();
  open_gate();
  ASSERT_TRUE(eventually([] { return recorded_count() == 1; })) << "the entry behind the zero one";
  EXPECT_EQ(recorded_calls()[0].argument, &token);
  expect_no_report();
}

TEST_F(Timer, SlotReusedBeforeTheTakeCallsTheNewOwner) {
  int old_owner = 0, new_owner = 0;
  const int16_t h = lumo_timer_alloc(record_call, &old_owner);
  hold_dispatch();
  deliver(h);
  ASSERT_EQ(lumo_timer_free(h), 0);
  // Allocation takes the lowest free slot, so the freed handle comes straight back with a new
  // argument.
  ASSERT_EQ(lumo_timer_alloc(record_call, &new_owner), h);
  open_gate();
  ASSERT_TRUE(eventually([] { return recorded_count() == 1; })) << "the entry was lost";
  // The entry refers to the slot and not to the callback as it was at expiry, so an old expiry is
  // delivered to whoever owns the slot when the entry is taken.
  EXPECT_EQ(recorded_calls()[0].argument, &new_owner);
}

TEST_F(Timer, NullCallbackIsReported) {
  int token = 0;
  const int16_t h = lumo_timer_alloc(nullptr, &token);
  ASSERT_GE(h, 0);
  fake::reset();
  deliver(h);
  ASSERT_TRUE(eventually([] { return reports_of("Callback function is NUll") == 1; }))
      << "no report for the null callback";
  // Just the process and thread ids: this report does not say which handle it was.
  EXPECT_EQ(fake::diag_messages()[0].values, 2);
}

TEST_F(Timer, EleventhExpiryIsLostAndTheTenRunInOrder) {
  int tokens[11];
  int16_t handles[11];
  for (int i = 0; i < 11; ++i) handles[i] = lumo_timer_alloc(record_call, &tokens[i]);
  hold_dispatch();
  fake::reset();
  for (int i = 0; i < 10; ++i) deliver(handles[i]);
  EXPECT_EQ(ring_size(), 10);
  // One post for each stored entry, so the semaphore and the ring agree while the dispatch thread
  // is held.
  EXPECT_EQ(semaphore_value(), 10);
  // The ring is full, so this expiry is dropped without a report and without a post. An extra post
  // would wake the dispatch thread with nothing to take.
  deliver(handles[10]);
  EXPECT_EQ(ring_size(), 10);
  EXPECT_EQ(semaphore_value(), 10);
  open_gate();
  // Both conditions are needed: the count shows that the callbacks ran, and the size shows that no
  // eleventh entry is waiting.
  ASSERT_TRUE(eventually([] { return recorded_count() == 10 && ring_size() == 0; }))
      << "stored expiries were lost";
  const auto calls = recorded_calls();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(calls[i].argument, &tokens[i]) << i;
  EXPECT_EQ(semaphore_value(), 0);
  expect_no_report();
}

TEST_F(Timer, HandlersAtOnceNeverStoreMoreThanTen) {
  constexpr int producers = 4;
  int16_t handles[producers];
  for (int16_t &h : handles) h = lumo_timer_alloc(record_call, nullptr);
  hold_dispatch();
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < producers; ++t)
    threads.emplace_back([&, t] {
      // Each thread announces itself and then spins until all four are ready, so that their
      // handler calls overlap as much as possible.
      ready.fetch_add(1);
      while (ready.load() < producers) {
      }
      for (int i = 0; i < 10; ++i) deliver(handles[t]);
    });
  for (std::thread &t : threads) t.join();
  // Forty calls compete for ten slots. A handler that checked for room and reserved the slot in
  // two separate steps could let two threads take the last one, giving a size above ten.
  EXPECT_EQ(ring_size(), 10);
  EXPECT_EQ(semaphore_value(), 10);
  open_gate();
  ASSERT_TRUE(eventually([] { return recorded_count() == 10 && ring_size() == 0; }));
  EXPECT_EQ(semaphore_value(), 0);
}

TEST_F(Timer, ForeignSignalOnlyWritesItsLine) {
  set_flags(0);
  lumo_timer_alloc(record_call, nullptr);
  // Set to a value that nothing here would produce, so the check after the call shows whether the
  // handler put errno back after writing its line.
  errno = EDOM;
  // Handle 0 is valid and allocated, so only the signal number can keep this entry out of the
  // ring.
  deliver(0, SIGUSR1);
  EXPECT_EQ(errno, EDOM);
  EXPECT_TRUE(fake::diag_messages().empty());
  const auto lines = fake::android_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].prio, 6);
  EXPECT_EQ(lines[0].tag, "Diag_Lib");
  EXPECT_EQ(lines[0].text,
            "lumo_rtp_handle_timer_CallBack: signal is " + std::to_string(SIGUSR1) + " \n");
  EXPECT_EQ(ring_size(), 0);
  EXPECT_EQ(semaphore_value(), 0);
}

TEST_F(Timer, SignalValueThatNamesNoTimerRecordIsIgnored) {
  lumo_timer_alloc(record_call, nullptr);
  int elsewhere[4] = {};
  // A null pointer, an unrelated object, an address one byte into the first element and the
  // address just past the last one. Only the exact address of a table element may be accepted, so
  // these cover both ends and the alignment.
  void *const values[] = {nullptr, elsewhere, reinterpret_cast<char *>(&pTimerStruct_rtp[0]) + 1,
                          &pTimerStruct_rtp[LUMO_TIMER_MAX_HANDLES]};
  for (void *value : values) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    info.si_value.sival_ptr = value;
    // Called directly because deliver takes a handle, and these values do not correspond to one.
    lumo_rtp_handle_timer_CallBack(timer_signal(), &info, nullptr);
  }
  EXPECT_EQ(ring_size(), 0);
  EXPECT_EQ(semaphore_value(), 0);
  expect_no_report();
}

// No signal information at all: ignored without a report, a post or an
// entry, and with errno kept; the next real entry is the only one called.
TEST_F(Timer, NullSignalInformationIsIgnored) {
  int token = 0;
  const int16_t h = lumo_timer_alloc(record_call, &token);
  errno = EDOM;
  lumo_rtp_handle_timer_CallBack(timer_signal(), nullptr, nullptr);
  EXPECT_EQ(errno, EDOM);
  EXPECT_EQ(ring_size(), 0);
  EXPECT_EQ(semaphore_value(), 0);
  expect_no_report();
  // A real entry shows that the ignored signal left the ring and the semaphore usable: a stray
  // post or slot would show up as a wrong count or a wrong argument.
  deliver(h);
  ASSERT_TRUE(eventually([] { return recorded_count() == 1; })) << "the entry after it was lost";
  EXPECT_EQ(recorded_calls()[0].argument, &token);
  EXPECT_EQ(ring_size(), 0);
}

TEST_F(Timer, HandlerKeepsErrno) {
  int token = 0;
  const int16_t h = lumo_timer_alloc(record_call, &token);
  // The sem_post above sets errno to EPIPE on every call, so ERANGE survives only if the handler
  // saves and restores it.
  errno = ERANGE;
  deliver(h);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_TRUE(eventually([] { return recorded_count() == 1; }));
}

// ---------------------------------------------------------------------------
// Stress: handlers on several threads at once, as fast as the ring allows,
// while real timers re-arm themselves from their callbacks. At most ten
// entries are ever outstanding, so none may be lost and none duplicated.

struct producer_slot {
  std::atomic<long> called{0};
};

void count_call(void *slot) { static_cast<producer_slot *>(slot)->called.fetch_add(1); }

struct chain {
  // -1 until the test allocates a handle. The callback needs the number in order to restart its
  // own timer.
  int16_t handle = -1;
  // Cleared by the test to end the chain: the next expiry is still counted, but it does not start
  // the timer again.
  std::atomic<bool> running{true};
  std::atomic<long> fired{0};
  std::atomic<long> early{0};          // expiries less than 1 ms after their start
  std::atomic<int64_t> started_ns{0};  // taken before the latest start
};

void start_chain(chain *c) {
  // Stored before the start, because the expiry may be handled before lumo_timer_start has
  // returned and would then compare against the previous start.
  c->started_ns = realtime_ns();
  lumo_timer_start(c->handle, 1);
}

void rearm(void *argument) {
  auto *c = static_cast<chain *>(argument);
  // 1,000,000 ns is the 1 ms that every start in a chain asks for. It is read before the restart
  // below replaces started_ns.
  if (realtime_ns() - c->started_ns.load() < 1000000) c->early.fetch_add(1);
  c->fired.fetch_add(1);
  if (c->running.load()) start_chain(c);
}

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer defers a signal to a safe point and keeps one pending
// instance per signal number, so two expiries that arrive together would
// become one: a single timer there.
constexpr int chain_count = 1;
#else
constexpr int chain_count = 2;
#endif

TEST_F(Timer, ConcurrentHandlersLoseAndDuplicateNothing) {
  constexpr int producers = 4;
  // A producer sends only while fewer than two of its entries are uncalled, so four producers have
  // at most 8 outstanding. Each chain adds at most one, which makes 10 with two chains, as many as
  // the ring can hold.
  constexpr long in_flight = 2;  // per producer; with the chains the ring can just fill
  static_assert(producers * in_flight + chain_count <= LUMO_TIMER_RING_SLOTS);
  const long per_producer = real_timers() ? 4000 : 800;
  set_flags(0);

  chain chains[chain_count];
  const bool with_timers = real_timers();
  for (chain &c : chains) c.handle = lumo_timer_alloc(rearm, &c);
  producer_slot slots[producers];
  int16_t handles[producers];
  for (int t = 0; t < producers; ++t) handles[t] = lumo_timer_alloc(count_call, &slots[t]);
  if (with_timers) {
    for (chain &c : chains) {
      // The first start is written out instead of using start_chain, so that its result can be
      // checked.
      c.started_ns = realtime_ns();
      ASSERT_EQ(lumo_timer_start(c.handle, 1), 0);
    }
  }

  std::atomic<bool> stuck{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < producers; ++t)
    threads.emplace_back([&, t] {
      for (long issued = 0; issued < per_producer && !stuck.load(); ++issued) {
        const auto deadline = clock_type::now() + wait_limit;
        // Waits for the dispatch thread to catch up. With issued at 5 and called at 3, two are
        // outstanding, so the thread yields until the fourth has been called.
        while (issued - slots[t].called.load() >= in_flight) {
          if (clock_type::now() > deadline) {
            // Also ends the other producers' loops, so one lost entry does not leave each of them
            // waiting for its own deadline.
            stuck = true;
            return;
          }
          sched_yield();
        }
        deliver(handles[t]);
      }
    });
  for (std::thread &t : threads) t.join();
  ASSERT_FALSE(stuck.load()) << "an entry was never called";

  // Comes before the cancel, since a chain that is still running would start its timer again from
  // its next callback.
  for (chain &c : chains) c.running = false;
  for (int t = 0; t < producers; ++t)
    EXPECT_TRUE(eventually([&] { return slots[t].called.load() >= per_producer; })) << t;
  for (chain &c : chains) lumo_timer_check_and_cancel_timer(c.handle);
  ASSERT_TRUE(eventually([] { return ring_size() == 0; }));

  // A last entry through the ring: everything before it has been called.
  int token = 0;
  // Entries run in the order they were stored, so once this one has been called the counters are
  // final.
  const int16_t last = lumo_timer_alloc(record_call, &token);
  deliver(last);
  ASSERT_TRUE(eventually([] { return recorded_count() == 1; }));
  // Equality catches a duplicate as well as a loss. The wait above accepted larger counts because
  // it only had to see every entry arrive.
  for (int t = 0; t < producers; ++t) EXPECT_EQ(slots[t].called.load(), per_producer) << t;
  if (with_timers) {
    for (chain &c : chains) EXPECT_GT(c.fired.load(), 0);
  }
  for (chain &c : chains) EXPECT_EQ(c.early.load(), 0) << "a re-armed timer fired early";
  expect_invariants();
}

// ---------------------------------------------------------------------------
// The host's side of SIGRTMAX-1: the handler is installed without SA_RESTART,
// so a host thread that blocks the signal (pthread_sigmask, after start-up)
// is never interrupted by an expiry; the dispatch thread, which started with
// it unblocked, receives every one.

std::atomic<int> expiries_called{0};

// The counter is never reset, so the test below compares it with running totals.
void count_expiry(void *) { expiries_called.fetch_add(1); }

#if defined(__SANITIZE_THREAD__)
// A constant and not a preprocessor test around the body, so the test that uses it is compiled in
// every build and skipped at run time.
constexpr bool thread_sanitizer = true;
#elif defined(__has_feature)
constexpr bool thread_sanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool thread_sanitizer = false;
#endif

TEST_F(Timer, HostThreadThatBlocksTheSignalIsNeverInterrupted) {
  REQUIRE_REAL_TIMERS();
  if (thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer defers signals and keeps one of a number per thread, "
                    "so overlapping expiries that reach the dispatch thread merge";
  // The old mask is kept and put back when released is destroyed. The block must be in place
  // before the reader is created, since a thread takes its mask from its creator.
  sigset_t timer_only, before;
  sigemptyset(&timer_only);
  sigaddset(&timer_only, timer_signal());
  // Every host thread blocks it: this one, and the reader, which inherits it.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &timer_only, &before), 0);

  // Nothing is written until the end, so the reader stays blocked in read throughout, which is the
  // call an unwanted signal would cut short.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  std::atomic<int> interrupted{0};
  std::atomic<bool> reading{false};
  std::thread reader([&] {
    char byte;
    reading = true;
    for (;;) {
      const ssize_t got = read(pipe_ends[0], &byte, 1);
      if (got == 1) break;
      // Without SA_RESTART an interrupted read fails with EINTR instead of resuming. Each one is
      // counted and the read is repeated, so the reader is still there for later expiries.
      if (got < 0 && errno == EINTR) {
        interrupted.fetch_add(1);
        continue;
      }
      ADD_FAILURE() << "read failed: " << strerror(errno);
      break;
    }
  });
  // Lets the reader go and puts the mask back, also when a check below fails.
  struct release {
    int *ends;
    std::thread &reader;
    sigset_t mask;
    // The order matters: the byte ends the read, the join waits for the thread, and only then are
    // the ends closed, so the reader never uses a closed descriptor. The join is also needed
    // because destroying a joinable std::thread ends the process.
    ~release() {
      if (write(ends[1], "x", 1) != 1) ADD_FAILURE() << "cannot release the reader";
      reader.join();
      close(ends[0]);
      close(ends[1]);
      pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
  } released{pipe_ends, reader, before};
  ASSERT_TRUE(eventually([&] { return reading.load(); }));

  // Ten timers at a time, so that expiries overlap: the system then hands
  // a signal to another thread that does not block it when the dispatch
  // thread has one pending already.
  constexpr int handles = 10, rounds = 30;
  int16_t h[handles];
  for (int i = 0; i < handles; ++i) ASSERT_GE(h[i] = lumo_timer_alloc(count_expiry, nullptr), 0);
  for (int round = 1; round <= rounds; ++round) {
    // Durations of 1, 2 and 3 ms are spread over the ten handles, so several come due at nearly
    // the same time.
    for (int i = 0; i < handles; ++i) ASSERT_EQ(lumo_timer_start(h[i], 1 + i % 3), 0);
    // The next round starts only when all ten of this one have been called, so no more than ten
    // entries are waiting and none is dropped for lack of room. The total is cumulative: round 3
    // waits for 30.
    ASSERT_TRUE(eventually([&] { return expiries_called.load() == round * handles; }))
        << "round " << round << ": " << expiries_called.load() << " expiries called back";
  }

  // Counts the whole run of 300 expiries. A single one handled on the reader's thread would have
  // ended its read with EINTR.
  EXPECT_EQ(interrupted.load(), 0) << "the reader's read was cut short by an expiry";
  EXPECT_EQ(expiries_called.load(), rounds * handles);
}

}  // namespace
