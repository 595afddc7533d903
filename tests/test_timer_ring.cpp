// The dispatch ring as it wraps, white-box. This suite's timer service is
// compiled with a hook (LUMO_TIMER_RING_HOOK) that a handler calls between
// its claim of a ring slot and the write of its entry, so that a test can
// hold a handler there and see what the dispatch thread does meanwhile. The
// product and the other suites are built without the hook.
//
// The handler is called with fabricated signal information from ordinary
// threads, so the suite needs no real timer and runs under qemu-user too.

#include <gtest/gtest.h>
#include <semaphore.h>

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
    {
      std::lock_guard<std::mutex> g(hold.lock);
      hold.armed = true;
      hold.released = false;
    }
    const int held = next++ % pool;
    std::thread handler([&] { deliver(handles[held]); });
    {
      std::unique_lock<std::mutex> g(hold.lock);
      ASSERT_TRUE(hold.changed.wait_for(g, wait_limit, [] { return hold.holding; }))
          << "the handler never claimed a slot";
    }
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
    {
      std::lock_guard<std::mutex> g(hold.lock);
      hold.released = true;
      hold.changed.notify_all();
    }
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

}  // namespace
