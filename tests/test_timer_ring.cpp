// The dispatch ring as it wraps, white-box. This suite's timer service is
// compiled with a hook (LUMO_TIMER_RING_HOOK) that a handler calls between
// its claim of a ring slot and the write of its entry, so that a test can
// hold a handler there and see what the dispatch thread does meanwhile. The
// product and the other suites are built without the hook.
//
// The handler is called with fabricated signal information from ordinary
// threads, so the suite needs no real timer and runs under qemu-user too.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lumo/rtp_timer.h"
#include "timer_driver.h"

extern "C" void (*lumo_timer_ring_claimed_hook)(int32_t slot);

namespace {

using namespace std::chrono_literals;
using lumo_test::deliver;
using lumo_test::eventually;
using lumo_test::wait_limit;

int32_t ring_size() { return std::atomic_ref<int32_t>(queueSize1).load(); }

// Every callback argument, in the order of the calls.
struct call_log {
  std::mutex lock;
  std::vector<void *> arguments;
} calls;

void record_call(void *argument) {
  std::lock_guard<std::mutex> g(calls.lock);
  calls.arguments.push_back(argument);
}

std::vector<void *> recorded_calls() {
  std::lock_guard<std::mutex> g(calls.lock);
  return calls.arguments;
}

// The hook: once armed, holds the next handler that claims a slot until
// released (or the limit).
struct claim_hold {
  std::mutex lock;
  std::condition_variable changed;
  bool armed = false, holding = false, released = false;
} hold;

void arm_hold() {
  std::lock_guard<std::mutex> g(hold.lock);
  hold.armed = true;
  hold.released = false;
}

bool wait_until_holding() {
  std::unique_lock<std::mutex> g(hold.lock);
  return hold.changed.wait_for(g, wait_limit, [] { return hold.holding; });
}

void release_hold() {
  std::lock_guard<std::mutex> g(hold.lock);
  hold.released = true;
  hold.changed.notify_all();
}

void hold_claim(int32_t) {
  std::unique_lock<std::mutex> g(hold.lock);
  if (!hold.armed) return;
  hold.armed = false;
  hold.holding = true;
  hold.changed.notify_all();
  hold.changed.wait_for(g, wait_limit, [] { return hold.released; });
  hold.holding = false;
}

// A handler that has claimed its slot but not yet written it is held while
// others store entries behind it. The dispatch thread must wait for the
// write: not take what the slot held one wrap before, not skip to the
// entries behind, and lose nothing. Rounds of two to four entries move the
// held slot through every slot of the ring, again and again.
TEST(TimerRing, ClaimedSlotIsNeverDeliveredBeforeItIsWritten) {
  lumo_rtp_timer_init();
  constexpr int pool = 8;
  int tokens[pool];
  int16_t handles[pool];
  for (int i = 0; i < pool; ++i) {
    handles[i] = lumo_timer_alloc(record_call, &tokens[i]);
    ASSERT_GE(handles[i], 0);
  }
  lumo_timer_ring_claimed_hook = hold_claim;

  std::vector<void *> expected;
  int next = 0;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round << ", tail at "
                                    << std::atomic_ref<int32_t>(queueTail1).load());
    arm_hold();
    const int held = next++ % pool;
    std::thread handler([&] { deliver(handles[held]); });
    ASSERT_TRUE(wait_until_holding()) << "the handler never claimed a slot";
    expected.push_back(&tokens[held]);
    const size_t called_before = recorded_calls().size();
    for (int behind = 0; behind < 1 + round % 3; ++behind) {
      const int h = next++ % pool;
      deliver(handles[h]);
      expected.push_back(&tokens[h]);
    }
    // Give the dispatch thread time to take something it should not.
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(recorded_calls().size(), called_before) << "delivered ahead of the held entry";
    release_hold();
    handler.join();
    ASSERT_TRUE(eventually([&] {
      return recorded_calls().size() >= expected.size() && ring_size() == 0;
    })) << "an entry was lost";
    ASSERT_EQ(recorded_calls(), expected);
  }
  lumo_timer_ring_claimed_hook = nullptr;

  // Drained after many wraps: nothing more comes, and the semaphore is spent.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(recorded_calls(), expected);
  int posts = -1;
  sem_getvalue(&rtpTimerSem1, &posts);
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(ring_size(), 0);
}

// --- a dispatch thread at real-time priority ----------------------------------

bool pin(pthread_t thread, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(thread, sizeof one, &one) == 0;
}

// Puts the test's own thread and the dispatch thread back as they were, also
// when a check fails on the way.
struct scheduling_restored {
  cpu_set_t allowed;
  ~scheduling_restored() { restore(); }
  void restore() {
    sched_param normal{};
    pthread_setschedparam(rtpTimerThread1, SCHED_OTHER, &normal);
    pthread_setaffinity_np(rtpTimerThread1, sizeof allowed, &allowed);
    pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed);
  }
};

// A host may raise the dispatch thread to SCHED_FIFO. A handler that has
// claimed a slot and was preempted on the dispatch thread's processor, at
// the lower priority of an ordinary thread, then needs that processor to
// write its entry, and the dispatch thread waiting for the entry must give
// it away: a wait that only yields keeps it, and the entry waits for the
// kernel's real-time throttling (about a second) or for ever. The test's
// own thread stays on another processor, so that it can see this and end it.
TEST(TimerRing, RealTimeDispatchThreadLetsAHeldHandlerOnItsProcessorWrite) {
  lumo_rtp_timer_init();
  scheduling_restored restored;
  ASSERT_EQ(sched_getaffinity(0, sizeof restored.allowed, &restored.allowed), 0);
  int shared = -1, own = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE && own < 0; ++cpu)
    if (CPU_ISSET(cpu, &restored.allowed)) (shared < 0 ? shared : own) = cpu;
  if (own < 0) GTEST_SKIP() << "needs two processors, one of them for the test's own thread";
  ASSERT_TRUE(pin(pthread_self(), own));
  ASSERT_TRUE(pin(rtpTimerThread1, shared));
  sched_param realtime{};
  realtime.sched_priority = sched_get_priority_min(SCHED_FIFO);
  const int refused = pthread_setschedparam(rtpTimerThread1, SCHED_FIFO, &realtime);
  if (refused != 0)
    GTEST_SKIP() << "the system refuses SCHED_FIFO to this process: " << strerror(refused);

  int tokens[2];
  const int16_t held = lumo_timer_alloc(record_call, &tokens[0]);
  const int16_t behind = lumo_timer_alloc(record_call, &tokens[1]);
  ASSERT_GE(held, 0);
  ASSERT_GE(behind, 0);
  const size_t called_before = recorded_calls().size();
  lumo_timer_ring_claimed_hook = hold_claim;
  arm_hold();
  std::atomic<bool> pinned{false};
  std::thread handler([&] {
    pinned = pin(pthread_self(), shared);
    deliver(held);
  });
  ASSERT_TRUE(wait_until_holding()) << "the handler never claimed a slot";
  // The entry behind wakes the dispatch thread, which finds the held slot
  // claimed and not yet written.
  deliver(behind);
  std::this_thread::sleep_for(5ms);
  release_hold();

  constexpr auto bound = 200ms;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (recorded_calls().size() < called_before + 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  const size_t called = recorded_calls().size() - called_before;
  // Only now, at its usual priority, is the dispatch thread sure to let the
  // handler finish.
  restored.restore();
  handler.join();
  lumo_timer_ring_claimed_hook = nullptr;
  EXPECT_TRUE(pinned.load());
  EXPECT_EQ(called, 2u) << "the held handler got no processor time: its entry and the one behind "
                           "it were not called within "
                        << bound.count() << " ms";
  ASSERT_TRUE(eventually([&] { return recorded_calls().size() == called_before + 2; }));
  const std::vector<void *> calls = recorded_calls();
  EXPECT_EQ(std::vector<void *>(calls.begin() + called_before, calls.end()),
            (std::vector<void *>{&tokens[0], &tokens[1]}));
  EXPECT_TRUE(eventually([] { return ring_size() == 0; }));
}

}  // namespace
