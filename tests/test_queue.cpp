// The queue: edge cases, seeded random runs against a std::list model with
// every header field and link checked after each step, the lock's coverage,
// and several threads on several queues at once.

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

#include "guarded_memory.h"
#include "lumo/list.h"
#include "lumo/queue.h"

namespace {

using namespace std::chrono_literals;

// Written into every item at set-up and compared after the queue calls. A call that writes past
// the one-pointer link would change it.
constexpr uint32_t guard_value = 0xA5C3E1F7u;

// An item as a host module lays it out: the link first, then its own data.
struct item {
  // Has to stay the first member: callbacks receive the link's address as void * and cast it
  // straight to item *, which works only at offset 0.
  queue_link link;
  int id;
  uint32_t guard;  // must survive every operation
};

// The header doubles as the end mark of the ring. Its head field sits at offset 0, just where a
// link keeps next, so the header's address can stand in for a link. QueueLayout asserts both
// offsets.
queue_link *address_of_header(queue_header *queue) { return reinterpret_cast<queue_link *>(queue); }

// Checks the queue against the model: the header fields, the ring from the
// header through every item back to the header, and the tail's next.
void expect_queue(queue_header *queue, const std::list<item *> &model) {
  queue_link *const end = address_of_header(queue);
  ASSERT_EQ(queue->count, static_cast<int32_t>(model.size()));
  // The field and the function are compared separately, so a q_cnt that returned something other
  // than the field would show.
  ASSERT_EQ(q_cnt(queue), static_cast<int32_t>(model.size()));
  if (model.empty()) {
    ASSERT_EQ(queue->head, end);
    ASSERT_EQ(queue->tail, end);
    return;
  }
  ASSERT_EQ(queue->head, &model.front()->link);
  ASSERT_EQ(queue->tail, &model.back()->link);
  for (auto it = model.begin(); it != model.end(); ++it) {
    auto following = std::next(it);
    queue_link *expected = following == model.end() ? end : &(*following)->link;
    ASSERT_EQ((*it)->link.next, expected) << "item " << (*it)->id;
    // The raw next of the last item is the header, but q_next has to turn that into null, so
    // callers never see the end mark as an item.
    ASSERT_EQ(q_next(queue, &(*it)->link), following == model.end() ? nullptr : expected);
    ASSERT_EQ((*it)->guard, guard_value);
  }
}

// No queue operation may return holding the lock.
void expect_lock_free() {
  // trylock rather than lock: if the mutex were still held, a plain lock would hang the test
  // instead of failing it.
  ASSERT_EQ(pthread_mutex_trylock(&interrupt_mutex), 0) << "an operation returned holding the lock";
  pthread_mutex_unlock(&interrupt_mutex);
}

// Ends the test process with a message: a thread is stuck (on the lock, most
// likely) and can be neither joined nor safely left running.
[[noreturn]] void fail_stuck(const char *what) {
  fprintf(stderr, "stuck: %s\n", what);
  // _exit skips destructors, exit handlers and stdio flushing. The first two could block or race
  // with the stuck thread; the last is why the message is flushed by hand.
  fflush(stderr);
  _exit(EXIT_FAILURE);
}

// Runs body on a thread of its own and waits at most 10 s for it to finish.
void finishes_or_fail(const std::function<void()> &body, const char *what) {
  // Set only after body has returned. The worker refers to this local and to body, so this
  // function must not return while the worker still runs: it either joins it or ends the process.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body();
    done.store(true);
  });
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  if (!done.load()) fail_stuck(what);
  // The join also makes plain variables written by body, such as a captured result, visible to the
  // calling thread without any lock.
  worker.join();
}

// A few items and one queue, set up fresh for each edge case.
class QueueEdge : public ::testing::Test {
 protected:
  // Loops over several cases call this again to start afresh. It does not empty the model, so such
  // callers clear that themselves. Ids are restored too, which matters where a test has changed
  // one.
  void SetUp() override {
    memset(&queue, 0xCD, sizeof queue);  // q_init must not rely on a cleared header
    q_init(&queue);
    for (int i = 0; i < 6; ++i) {
      items[i].id = i;
      items[i].guard = guard_value;
      // Leaves next null, the state the tests expect of an item that is in no queue.
      q_link(nullptr, &items[i].link);
    }
  }
  // Appends to queue and model alike, so the two stay in step. Each id must be 0 to 5 and not
  // queued at the moment, since an item has just one link.
  void put(std::initializer_list<int> ids) {
    for (int id : ids) {
      q_put(&queue, &items[id].link);
      model.push_back(&items[id]);
    }
  }
  void check() {
    expect_queue(&queue, model);
    expect_lock_free();
  }
  queue_link *link(int id) { return &items[id].link; }

  // An initialised header holds its own address in head, tail or the last item's next, so it must
  // stay where it is; a copy would still point at the original.
  queue_header queue;
  item items[6];
  std::list<item *> model;
};

TEST(QueueLayout, FieldsInTheOrderAndWidthsOfTheListHeader) {
  // The asserts are settled at compile time. With 8-byte pointers they put head at 0, tail at 8
  // and count at 16, the same places as front, back and size of list_header.
  static_assert(offsetof(queue_header, head) == 0);
  static_assert(offsetof(queue_header, tail) == sizeof(void *));
  static_assert(offsetof(queue_header, count) == 2 * sizeof(void *));
  static_assert(std::is_same_v<decltype(queue_header::count), int32_t>);
  static_assert(offsetof(queue_header, head) == offsetof(list_header, front));
  static_assert(offsetof(queue_header, tail) == offsetof(list_header, back));
  static_assert(offsetof(queue_header, count) == offsetof(list_header, size));
  static_assert(sizeof(queue_header::count) == sizeof(list_header::size));
  static_assert(offsetof(queue_link, next) == 0 && sizeof(queue_link) == sizeof(void *));
  static_assert(std::is_same_v<decltype(interrupt_mutex), pthread_mutex_t>);
  // Nothing is left to test at run time; this only records an explicit success.
  SUCCEED();
}

TEST_F(QueueEdge, InitMakesTheHeaderItsOwnSentinel) {
  EXPECT_EQ(queue.head, address_of_header(&queue));
  EXPECT_EQ(queue.tail, address_of_header(&queue));
  EXPECT_EQ(queue.count, 0);
  check();
}

TEST_F(QueueEdge, EmptyQueueYieldsNullAndStaysEmpty) {
  EXPECT_EQ(q_get(&queue), nullptr);
  check();
  EXPECT_EQ(q_last_get(&queue), nullptr);
  check();
  EXPECT_EQ(q_check(&queue), nullptr);
  check();
  EXPECT_EQ(q_last_check(&queue), nullptr);
  check();
}

TEST_F(QueueEdge, LastGetOfTheOnlyItemEmptiesTheQueue) {
  put({0});
  EXPECT_EQ(q_last_get(&queue), link(0));
  model.clear();
  check();
  // A removed item must not keep pointing into the ring. Here the old next was the header's
  // address, so it has to be cleared even though no other item was involved.
  EXPECT_EQ(items[0].link.next, nullptr);
}

TEST_F(QueueEdge, GetOfTheLastRemainingItemResetsTailAndNextPutIsFirst) {
  put({0});
  EXPECT_EQ(q_get(&queue), link(0));
  model.clear();
  check();
  EXPECT_EQ(items[0].link.next, nullptr);
  // If the previous get had left tail on item 0, this put would hang item 1 behind the removed
  // item and head would not lead to it. The check would then fail on head.
  put({1});
  check();
}

TEST_F(QueueEdge, GetAndLastGetTakeTheEnds) {
  put({0, 1, 2, 3});
  EXPECT_EQ(q_check(&queue), link(0));
  EXPECT_EQ(q_last_check(&queue), link(3));
  // Taking item 0 must leave head at 1. The last get then has to find item 2 as the predecessor of
  // 3, make it the tail and let its next point to the header.
  EXPECT_EQ(q_get(&queue), link(0));
  EXPECT_EQ(q_last_get(&queue), link(3));
  model = {&items[1], &items[2]};
  check();
  EXPECT_EQ(items[0].link.next, nullptr);
  EXPECT_EQ(items[3].link.next, nullptr);
}

TEST_F(QueueEdge, DeleteOfTheLastItemMovesTailBackAndPutAppendsAfterIt) {
  put({0, 1, 2});
  q_delete(&queue, link(2));
  model.pop_back();
  check();
  EXPECT_EQ(items[2].link.next, nullptr);
  // The append goes through tail, so it proves that the delete moved tail to item 1: the ring must
  // read 0, 1, 3.
  put({3});
  check();
}

TEST_F(QueueEdge, DeleteAnywhere) {
  // Victims at the head, in the middle and at the tail, since each changes different fields: 0
  // moves head, 1 changes only item 0's next (to item 2), and 3 moves tail.
  const struct {
    int victim;
    std::list<int> left;
  } cases[] = {{0, {1, 2, 3}}, {1, {0, 2, 3}}, {3, {0, 1, 2}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.victim);
    SetUp();
    model.clear();
    put({0, 1, 2, 3});
    EXPECT_EQ(q_delete_ext(&queue, link(c.victim)), 1);
    model.clear();
    for (int id : c.left) model.push_back(&items[id]);
    check();
    EXPECT_EQ(items[c.victim].link.next, nullptr);
  }
}

TEST_F(QueueEdge, DeleteOfAnItemNotInTheQueueChangesNothing) {
  queue_header other;
  q_init(&other);
  q_put(&other, link(5));
  put({0, 1, 2});
  // Null, a free item, an item of another queue, and the header itself. The last is the subtle
  // one: the ring does contain the header's address, so a walk that compared before testing for
  // the end would take it for a match.
  queue_link *strangers[] = {nullptr, link(4), link(5), address_of_header(&queue)};
  for (queue_link *stranger : strangers) {
    q_delete(&queue, stranger);
    check();
    // The return value tells whether the item was found: 0 here, 1 when it was removed.
    EXPECT_EQ(q_delete_ext(&queue, stranger), 0);
    check();
  }
  EXPECT_EQ(items[4].link.next, nullptr);
  // Item 5 is the only one in the other queue, so its next is that queue's header. A delete
  // through the wrong queue must leave both that link and the other count alone.
  EXPECT_EQ(items[5].link.next, address_of_header(&other));
  EXPECT_EQ(other.count, 1);
}

TEST_F(QueueEdge, DeleteOnAnEmptyQueueChangesNothing) {
  EXPECT_EQ(q_delete_ext(&queue, link(0)), 0);
  q_delete(&queue, nullptr);
  check();
}

TEST_F(QueueEdge, InsertBeforeAnItem) {
  // In front of the first item head has to change, in front of the others the predecessor's next.
  // No case changes tail, because an insert before an item can never create a new last one.
  const struct {
    int before;
    std::list<int> result;
  } cases[] = {{0, {4, 0, 1, 2}}, {1, {0, 4, 1, 2}}, {2, {0, 1, 4, 2}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before);
    SetUp();
    model.clear();
    put({0, 1, 2});
    items[4].link.next = link(3);  // whatever next held is overwritten
    q_insert(&queue, link(4), link(c.before));
    model.clear();
    for (int id : c.result) model.push_back(&items[id]);
    check();  // tail and the others' order unchanged, count one up
  }
}

TEST_F(QueueEdge, InsertBeforeAnItemNotInTheQueueChangesNothing) {
  queue_header other;
  q_init(&other);
  q_put(&other, link(5));
  put({0, 1});
  // The same four kinds of stranger as for delete. Item 4 stays free throughout, so it can be
  // offered again in each round.
  queue_link *strangers[] = {nullptr, link(3), link(5), address_of_header(&queue)};
  for (queue_link *stranger : strangers) {
    q_insert(&queue, link(4), stranger);
    check();
    // The new item's next may be written only once the position is found; setting it earlier would
    // leave a free item pointing at something.
    EXPECT_EQ(items[4].link.next, nullptr);
  }
  queue_header empty;
  q_init(&empty);
  // With no items the walk has to end at once on the header, and the insert must not fall back to
  // appending.
  q_insert(&empty, link(4), link(0));
  expect_queue(&empty, {});
  EXPECT_EQ(other.count, 1);
}

TEST_F(QueueEdge, PutOverwritesNext) {
  // A leftover next would break the ring: item 0 becomes the tail, and its next must be the
  // header, not item 3.
  items[0].link.next = link(3);
  put({0});
  check();
}

TEST_F(QueueEdge, NextOfTheLastOrOfARemovedItemIsNull) {
  put({0, 1});
  EXPECT_EQ(q_next(&queue, link(0)), link(1));
  EXPECT_EQ(q_next(&queue, link(1)), nullptr);
  // Item 0 now has a null next instead of the header's address. q_next must give null for both, so
  // the end of a queue and a removed item look the same to its caller.
  q_get(&queue);
  EXPECT_EQ(q_next(&queue, link(0)), nullptr);
}

TEST_F(QueueEdge, LinkReturnsItsSecondArgumentAndNeverReadsTheFirst) {
  lumo_test::guarded_memory page;
  ASSERT_TRUE(page.ok());
  items[0].link.next = link(1);
  // The first argument points into memory that cannot be accessed, so reading through it would
  // crash the test rather than pass by luck.
  EXPECT_EQ(q_link(page.inaccessible(), link(0)), link(0));
  EXPECT_EQ(items[0].link.next, nullptr);
  EXPECT_EQ(items[0].guard, guard_value);
}

TEST(QueueBounds, TouchesNothingBeyondTheHeaderAndTheLinks) {
  // Header and items each end where an inaccessible page begins.
  lumo_test::guarded_memory header_page, first_page, second_page;
  ASSERT_TRUE(header_page.ok() && first_page.ok() && second_page.ok());
  // tail(n) gives the last n bytes before the inaccessible page, so an access even one byte past
  // the object faults.
  auto *queue = reinterpret_cast<queue_header *>(header_page.tail(sizeof(queue_header)));
  auto *first = reinterpret_cast<queue_link *>(first_page.tail(sizeof(queue_link)));
  auto *second = reinterpret_cast<queue_link *>(second_page.tail(sizeof(queue_link)));
  q_init(queue);
  // q_link returns the link it has just cleared, which lets it sit inside the put. The insert
  // below then gives the order second, first.
  q_put(queue, q_link(nullptr, first));
  q_insert(queue, q_link(nullptr, second), first);
  EXPECT_EQ(q_cnt(queue), 2);
  // The compare matches nothing, so the search walks the whole ring and comes back to the header,
  // where reading anything past its fields would fault. The delete below does the same walk.
  EXPECT_EQ(q_linear_search(
                queue, [](void *, void *) { return 0; }, nullptr),
            nullptr);
  q_linear_delete(
      queue, [](void *, void *) { return 0; }, nullptr, nullptr);
  // From second, first the last get takes first. The delete then removes second as the only item,
  // and the final get finds the queue empty.
  EXPECT_EQ(q_last_get(queue), first);
  EXPECT_EQ(q_delete_ext(queue, second), 1);
  EXPECT_EQ(q_get(queue), nullptr);
}

// Search and delete callbacks that record what they were given.
struct callback_log {
  std::vector<std::pair<void *, void *>> compares;
  std::vector<std::pair<void *, void *>> actions;
  // Item ids start at 0, so -1 matches none until a test sets it.
  int match_id = -1;
  int locked_compares = 0;  // compare calls that found the lock held
  int locked_actions = 0;
};
// A global, because q_linear_delete passes its parameter only to the action and compare would have
// no other way to reach the log.
callback_log *current_log = nullptr;

// Under a lock held by this very thread, trylock of the default mutex
// reports EBUSY; when nobody holds it trylock succeeds and is undone.
bool lock_is_held() {
  // EBUSY says that some thread holds the mutex. In the single-threaded tests that can only be the
  // calling thread, that is, the queue function that invoked the callback.
  int rc = pthread_mutex_trylock(&interrupt_mutex);
  if (rc == 0) pthread_mutex_unlock(&interrupt_mutex);
  return rc == EBUSY;
}

int recording_compare(void *candidate, void *param) {
  current_log->compares.emplace_back(candidate, param);
  if (lock_is_held()) ++current_log->locked_compares;
  // Non-zero means a match and ends the walk.
  return static_cast<item *>(candidate)->id == current_log->match_id;
}

void recording_action(void *removed, void *param) {
  current_log->actions.emplace_back(removed, param);
  if (lock_is_held()) ++current_log->locked_actions;
}

int param_is_item_id(void *candidate, void *param) {
  // The parameter is not a pointer to anything: it carries the id itself, so (void *)3 looks for
  // item 3 and null looks for item 0.
  return static_cast<item *>(candidate)->id == static_cast<int>(reinterpret_cast<intptr_t>(param));
}

TEST_F(QueueEdge, LinearSearchPassesItsParameterAndRunsUnlocked) {
  put({0, 1, 2, 3});
  callback_log log;
  log.match_id = 2;
  current_log = &log;
  int token;
  EXPECT_EQ(q_linear_search(&queue, recording_compare, &token), link(2));
  // With match 2 the search compares items 0, 1 and 2 and stops there; item 3 must not be visited.
  ASSERT_EQ(log.compares.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(log.compares[i].first, link(static_cast<int>(i)));
    EXPECT_EQ(log.compares[i].second, &token);
  }
  EXPECT_EQ(log.locked_compares, 0);
  EXPECT_EQ(q_linear_search(&queue, param_is_item_id, reinterpret_cast<void *>(intptr_t{3})),
            link(3));
  EXPECT_EQ(q_linear_search(&queue, param_is_item_id, reinterpret_cast<void *>(intptr_t{9})),
            nullptr);
  q_init(&queue);
  model.clear();
  // Null asks for id 0. Item 0 still exists but is no longer reachable from the new header, so a
  // search that found it would have kept stale state.
  EXPECT_EQ(q_linear_search(&queue, param_is_item_id, nullptr), nullptr);
  check();
}

queue_header *search_queue = nullptr;

// A compare that calls a locking queue function: allowed during a search.
int compare_calling_the_queue(void *candidate, void *) {
  // For the queue 0, 1: item 0 is the head and the count is 2, so the answer is 0; item 1 is not
  // the head, so it matches. A match on item 1 therefore shows that both calls worked.
  return q_check(search_queue) == candidate && q_cnt(search_queue) > 1 ? 0 : 1;
}

TEST_F(QueueEdge, LinearSearchCompareMayCallLockingFunctions) {
  put({0, 1});
  search_queue = &queue;
  queue_link *found = nullptr;
  // A default mutex taken twice by one thread would block for good, so the search runs on a worker
  // with a time limit.
  finishes_or_fail([&] { found = q_linear_search(&queue, compare_calling_the_queue, nullptr); },
                   "q_linear_search held the lock while calling compare");
  EXPECT_EQ(found, link(1));
  check();
}

TEST_F(QueueEdge, LinearDeleteRemovesTheFirstMatchUnderTheLock) {
  // A match at position n costs n + 1 compares: id 2 takes 3. Id 7 exists nowhere, so all 4 items
  // are compared and all stay.
  const struct {
    int match;
    std::list<int> left;
    size_t compares;
  } cases[] = {{0, {1, 2, 3}, 1}, {2, {0, 1, 3}, 3}, {3, {0, 1, 2}, 4}, {7, {0, 1, 2, 3}, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.match);
    SetUp();
    model.clear();
    put({0, 1, 2, 3});
    callback_log log;
    log.match_id = c.match;
    current_log = &log;
    int token;
    q_linear_delete(&queue, recording_compare, &token, recording_action);
    model.clear();
    for (int id : c.left) model.push_back(&items[id]);
    check();  // removing the last this way moves tail back and lowers count
    ASSERT_EQ(log.compares.size(), c.compares);
    for (size_t i = 0; i < log.compares.size(); ++i) {
      EXPECT_EQ(log.compares[i].first, link(static_cast<int>(i)));
      EXPECT_EQ(log.compares[i].second, nullptr) << "compare must receive 0, not the parameter";
    }
    EXPECT_EQ(log.locked_compares, static_cast<int>(c.compares));
    bool matched = c.match < 4;
    ASSERT_EQ(log.actions.size(), matched ? 1u : 0u);
    if (matched) {
      EXPECT_EQ(log.actions[0].first, link(c.match));
      EXPECT_EQ(log.actions[0].second, &token);
      EXPECT_EQ(log.locked_actions, 1);
      // The action receives an item that is already out of the ring, so its link is cleared by the
      // time the call returns.
      EXPECT_EQ(items[c.match].link.next, nullptr) << "removed before the action runs";
    }
  }
}

TEST_F(QueueEdge, LinearDeleteOnlyTheFirstOfSeveralMatches) {
  put({0, 1, 2, 3});
  // Now both item 1 and item 3 match id 1. Only the one nearer the head may go, which leaves 0, 2,
  // 3.
  items[3].id = 1;
  callback_log log;
  log.match_id = 1;
  current_log = &log;
  q_linear_delete(&queue, recording_compare, nullptr, nullptr);  // no action: fine
  model = {&items[0], &items[2], &items[3]};
  check();
}

TEST_F(QueueEdge, LinearDeleteWithoutCompareTouchesNeitherQueueNorLock) {
  put({0, 1});
  callback_log log;
  current_log = &log;
  pthread_mutex_lock(&interrupt_mutex);  // a call that took the lock would block
  finishes_or_fail([&] { q_linear_delete(&queue, nullptr, &log, recording_action); },
                   "q_linear_delete with a null compare waited for the lock");
  // The lock has to be given back before check, whose trylock would otherwise report it as held.
  pthread_mutex_unlock(&interrupt_mutex);
  EXPECT_TRUE(log.actions.empty());
  check();
}

// Each locked operation, started while this thread holds the lock, must not
// complete until the lock is released. The unlocked ones complete anyway.
TEST_F(QueueEdge, LockedOperationsWaitForTheLockAndUnlockedOnesDoNot) {
  // Each call gets the queue 0, 1, 2 and the item array: item 1 is queued and serves as target,
  // item 4 is free and can be added. q_linear_search belongs here too: it takes the lock, though
  // not while compare runs.
  const struct {
    const char *name;
    std::function<void(queue_header *, item *)> call;
  } locked[] = {
      {"q_put", [](queue_header *q, item *it) { q_put(q, &it[4].link); }},
      {"q_get", [](queue_header *q, item *) { q_get(q); }},
      {"q_last_get", [](queue_header *q, item *) { q_last_get(q); }},
      {"q_check", [](queue_header *q, item *) { q_check(q); }},
      {"q_last_check", [](queue_header *q, item *) { q_last_check(q); }},
      {"q_insert", [](queue_header *q, item *it) { q_insert(q, &it[4].link, &it[1].link); }},
      {"q_delete", [](queue_header *q, item *it) { q_delete(q, &it[1].link); }},
      {"q_delete_ext", [](queue_header *q, item *it) { q_delete_ext(q, &it[1].link); }},
      {"q_linear_delete",
       [](queue_header *q, item *) {
         q_linear_delete(
             q, [](void *, void *) { return 1; }, nullptr, nullptr);
       }},
      {"q_linear_search",
       [](queue_header *q, item *) {
         q_linear_search(
             q, [](void *, void *) { return 1; }, nullptr);
       }},
  };
  for (const auto &op : locked) {
    SCOPED_TRACE(op.name);
    SetUp();
    model.clear();
    put({0, 1, 2});
    std::atomic<bool> done{false};
    pthread_mutex_lock(&interrupt_mutex);
    std::thread caller([&] {
      op.call(&queue, items);
      done.store(true);
    });
    // Gives the new thread time to reach the lock. Without the pause, done could be false merely
    // because the thread had not started.
    std::this_thread::sleep_for(20ms);
    // Must be read before the unlock; afterwards the operation is free to finish and a true value
    // would say nothing.
    bool finished_early = done.load();
    pthread_mutex_unlock(&interrupt_mutex);
    caller.join();
    EXPECT_FALSE(finished_early) << op.name << " ran while another thread held the lock";
    expect_lock_free();
  }

  SetUp();
  model.clear();
  put({0, 1});
  pthread_mutex_lock(&interrupt_mutex);
  queue_header spare;
  item fresh{};
  // A value the queue cannot report, so the later check proves that q_cnt really ran.
  int32_t count = -1;
  queue_link *next = nullptr;
  // The lock is held here and the calls run on another thread, so one that took it would block
  // until the time limit.
  finishes_or_fail(
      [&] {
        q_init(&spare);
        q_link(nullptr, &fresh.link);
        count = q_cnt(&queue);
        next = q_next(&queue, link(0));
      },
      "an unlocked operation waited for the lock");
  pthread_mutex_unlock(&interrupt_mutex);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(next, link(1));
}

// ---------------------------------------------------------------------------
// Seeded random runs: three queues and a pool of items that move between
// them, every operation mirrored on std::list models, everything checked
// after each step.

class random_run {
 public:
  // items_ is declared before where_ and so is built first, which the use of items_.size() needs.
  // Queues and models keep pointers into items_, so it must not be resized, nor the object copied.
  explicit random_run(uint32_t seed) : rng_(seed), items_(40), where_(items_.size(), -1) {
    for (auto &q : queues_) q_init(&q);
    for (size_t i = 0; i < items_.size(); ++i) {
      items_[i].id = static_cast<int>(i);
      items_[i].guard = guard_value;
      q_link(nullptr, &items_[i].link);
    }
  }

  // Performs one random operation on one queue. The expected result is taken from the model before
  // the model changes, so a mismatch is reported against the state the call started from.
  void step() {
    size_t qi = pick(queues_.size());
    queue_header *q = &queues_[qi];
    std::list<item *> &m = models_[qi];
    switch (pick(12)) {
      case 0:
      case 1:
      case 2: {  // q_put of a free item
        item *it = free_item();
        if (it == nullptr) break;
        q_put(q, &it->link);
        m.push_back(it);
        where_[idx(it)] = static_cast<int>(qi);
        break;
      }
      case 3:
        // On an empty queue both sides are null and the model has nothing to forget. The
        // comparison comes first because front_of reads the item that forget then removes.
        ASSERT_EQ(q_get(q), front_of(m));
        if (!m.empty()) forget(m, m.begin());
        break;
      case 4:
        ASSERT_EQ(q_last_get(q), back_of(m));
        if (!m.empty()) forget(m, std::prev(m.end()));
        break;
      case 5:
        ASSERT_EQ(q_check(q), front_of(m));
        ASSERT_EQ(q_last_check(q), back_of(m));
        break;
      case 6: {  // q_insert before any item, queued here or not
        item *it = free_item();
        if (it == nullptr) break;
        // The pick covers all 40 items, so it may be queued here, queued elsewhere, free, or even
        // the very item being inserted. Only the first kind has a position in m.
        item *before = pick(8) == 0 ? nullptr : &items_[pick(items_.size())];
        auto pos = std::find(m.begin(), m.end(), before);
        q_insert(q, &it->link, before == nullptr ? nullptr : &before->link);
        // Nothing may have been inserted, so the item keeps its -1 in where_ and check demands
        // that its next is still null.
        if (before == nullptr || pos == m.end()) break;
        m.insert(pos, it);
        where_[idx(it)] = static_cast<int>(qi);
        break;
      }
      case 7:
      case 8: {  // q_delete / q_delete_ext of any item, null now and then
        item *victim = pick(10) == 0 ? nullptr : &items_[pick(items_.size())];
        queue_link *victim_link = victim == nullptr ? nullptr : &victim->link;
        auto pos = std::find(m.begin(), m.end(), victim);
        // The models hold no null entries, so the search for a null victim ends at m.end().
        bool present = victim != nullptr && pos != m.end();
        if (pick(2) == 0) {
          q_delete(q, victim_link);
        } else {
          ASSERT_EQ(q_delete_ext(q, victim_link), present ? 1 : 0);
        }
        if (present) forget(m, pos);
        break;
      }
      case 9: {  // q_linear_search for an id
        int wanted = static_cast<int>(pick(items_.size()));
        auto pos = std::find_if(m.begin(), m.end(), [&](item *it) { return it->id == wanted; });
        ASSERT_EQ(q_linear_search(q, param_is_item_id, reinterpret_cast<void *>(intptr_t{wanted})),
                  pos == m.end() ? nullptr : &(*pos)->link);
        break;
      }
      case 10: {  // q_linear_delete of the first item whose id is a multiple of k
        // Gives 2 to 6. With 4 and the ids 7, 12, 8 in the queue, item 12 must go and 8 must stay.
        // Id 0 is a multiple of every divisor.
        divisor = static_cast<int>(pick(5)) + 2;
        auto pos =
            std::find_if(m.begin(), m.end(), [&](item *it) { return it->id % divisor == 0; });
        // Reset so that null afterwards means the action did not run, which is what no match must
        // lead to.
        removed_by_action = nullptr;
        // The object goes in as the parameter and reaches note_removal, while id_is_multiple gets
        // null and reads the static divisor instead.
        q_linear_delete(q, id_is_multiple, this, note_removal);
        ASSERT_EQ(removed_by_action, pos == m.end() ? nullptr : *pos);
        if (pos != m.end()) forget(m, pos);
        break;
      }
      case 11:  // q_init of an emptied queue
        // Initialising a filled queue would drop its items with their links still set, and the
        // model would no longer agree.
        if (!m.empty()) break;
        q_init(q);
        break;
    }
  }

  // Runs after each step over all queues, not only the one used, so an operation that disturbed a
  // neighbour is caught at once.
  void check() {
    for (size_t i = 0; i < queues_.size(); ++i) {
      SCOPED_TRACE(i);
      expect_queue(&queues_[i], models_[i]);
    }
    for (size_t i = 0; i < items_.size(); ++i) {
      // Queued items are covered through their queue's ring; for free ones only this test would
      // notice a link left behind.
      if (where_[i] < 0) {
        ASSERT_EQ(items_[i].link.next, nullptr) << "free item " << i;
      }
      ASSERT_EQ(items_[i].guard, guard_value);
    }
    expect_lock_free();
  }

 private:
  static int id_is_multiple(void *candidate, void *param) {
    EXPECT_EQ(param, nullptr);
    return static_cast<item *>(candidate)->id % divisor == 0;
  }
  static void note_removal(void *removed, void *param) {
    static_cast<random_run *>(param)->removed_by_action = static_cast<item *>(removed);
  }

  // Both bounds of the distribution are included, hence n - 1. n must be at least 1, since 0 would
  // wrap round to the largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  size_t idx(item *it) const { return static_cast<size_t>(it - items_.data()); }
  // Takes the item at pos off the model m, freeing it.
  void forget(std::list<item *> &m, std::list<item *>::iterator pos) {
    // Has to come before the erase, which makes pos invalid.
    where_[idx(*pos)] = -1;
    m.erase(pos);
  }
  // The link of the model's first or last item, or null when it is empty.
  static queue_link *front_of(const std::list<item *> &m) {
    return m.empty() ? nullptr : &m.front()->link;
  }
  static queue_link *back_of(const std::list<item *> &m) {
    return m.empty() ? nullptr : &m.back()->link;
  }
  item *free_item() {
    // Starts at a random item and wraps, so each is looked at once: from 38 the order is 38, 39,
    // 0, 1 and so on. Null means all 40 are queued, and the step then does nothing.
    size_t start = pick(items_.size());
    for (size_t k = 0; k < items_.size(); ++k) {
      size_t i = (start + k) % items_.size();
      if (where_[i] < 0) return &items_[i];
    }
    return nullptr;
  }

  static inline int divisor = 2;  // id_is_multiple never sees the parameter
  item *removed_by_action = nullptr;
  std::mt19937 rng_;
  std::vector<item> items_;
  // Must change together with the models, since free_item relies on it: an item wrongly marked
  // free would be queued twice.
  std::vector<int> where_;  // queue index of each item, -1 when free
  std::array<queue_header, 3> queues_;
  std::array<std::list<item *>, 3> models_;
};

TEST(QueueRandom, MatchesTheModelStepByStep) {
  // Fixed seeds, so a failing run can be repeated; the traces name the seed and the step. The
  // first fatal failure ends the test, because queue and model no longer agree from there on.
  for (uint32_t seed : {1u, 2u, 3u, 20260101u}) {
    SCOPED_TRACE(seed);
    random_run run(seed);
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(step);
      ASSERT_NO_FATAL_FAILURE(run.step());
      ASSERT_NO_FATAL_FAILURE(run.check());
    }
  }
}

// ---------------------------------------------------------------------------
// Several threads on several queues at once. Items hop between queues a
// fixed number of times and then retire; producers, consumers, a deleter and
// a searching deleter all race. Every item must retire exactly once.

struct hopping_item {
  queue_link link;
  int id;
  int hops_left;                // touched only by the item's current owner
  // An atomic member makes the type neither copyable nor movable, so the pool is built at its full
  // size and not grown.
  std::atomic<int> retired{0};  // how often it left the system
};

constexpr int queue_total = 3;
queue_header shared_queues[queue_total];
// Written only by the thread that calls q_linear_delete and then read in its compare. Compare
// receives no parameter, so the wanted remainder has to travel through a global.
std::atomic<int> linear_phase{0};
std::atomic<int> callbacks_unlocked{0};
std::atomic<int> compare_saw_param{0};

int phase_matches(void *candidate, void *param) {
  if (!lock_is_held()) callbacks_unlocked.fetch_add(1);
  if (param != nullptr) compare_saw_param.fetch_add(1);
  // Calls an item a match when its id has the wanted remainder: in phase 2 these are 2, 7, 12 and
  // so on.
  return static_cast<hopping_item *>(candidate)->id % 5 ==
         linear_phase.load(std::memory_order_relaxed);
}

void retire_by_action(void *removed, void *param) {
  if (!lock_is_held()) callbacks_unlocked.fetch_add(1);
  static_cast<hopping_item *>(removed)->retired.fetch_add(1);
  // The parameter is the test's total, passed through q_linear_delete. Both counters must rise
  // here, just as the retire lambda raises them for the other threads.
  static_cast<std::atomic<int> *>(param)->fetch_add(1);
}

TEST(QueueThreads, NothingLostNothingDuplicated) {
  constexpr int item_total = 3000;
  constexpr int producers = 2, consumers = 3;
  std::vector<hopping_item> pool(item_total);
  for (auto &q : shared_queues) q_init(&q);
  for (int i = 0; i < item_total; ++i) {
    pool[static_cast<size_t>(i)].id = i;
    // 0 to 3 hops. An item with 2 is taken and put back twice and retires on the third take,
    // unless one of the deleters removes it sooner.
    pool[static_cast<size_t>(i)].hops_left = i % 4;
    q_link(nullptr, &pool[static_cast<size_t>(i)].link);
  }
  std::atomic<int> retired{0};
  std::atomic<int> count_out_of_range{0};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The time limit lets the threads leave even when items have been lost; the total then falls
  // short and the test fails instead of looping.
  auto running = [&] {
    return retired.load() < item_total && std::chrono::steady_clock::now() < deadline;
  };
  auto retire = [&](hopping_item *it) {
    it->retired.fetch_add(1);
    retired.fetch_add(1);
  };

  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    // p is captured by value because the loop goes on changing it. Producer 0 puts the even ids
    // and producer 1 the odd ones, so no item is put twice at the start.
    threads.emplace_back([&, p] {
      for (int i = p; i < item_total; i += producers)
        q_put(&shared_queues[i % queue_total], &pool[static_cast<size_t>(i)].link);
    });
  }
  for (int c = 0; c < consumers; ++c) {
    threads.emplace_back([&, c] {
      for (int turn = c; running(); ++turn) {
        queue_header *from = &shared_queues[turn % queue_total];
        int32_t seen = q_cnt(from);
        // Other threads change the queue at the same time, so the count may be out of date at
        // once; only its range can be checked.
        if (seen < 0 || seen > item_total) count_out_of_range.fetch_add(1);
        // Odd turns take from the head, even ones from the tail, so both ends are raced. Whoever
        // gets the item owns it alone until it is put back.
        auto *it = reinterpret_cast<hopping_item *>(turn % 2 ? q_get(from) : q_last_get(from));
        if (it == nullptr) {
          std::this_thread::yield();
          continue;
        }
        // The decrement has to come before the put: once the item is queued again, another thread
        // may take it and change hops_left.
        if (it->hops_left-- > 0)
          q_put(&shared_queues[(turn + 1) % queue_total], &it->link);
        else
          retire(it);
      }
    });
  }
  threads.emplace_back([&] {  // deletes arbitrary items from arbitrary queues
    std::mt19937 rng(7);
    while (running()) {
      auto &it = pool[rng() % item_total];
      // The item may be free, in another queue or in a consumer's hands; the call then returns 0
      // and nothing happens. A 1 means that this thread took it out, so it alone may retire it.
      if (q_delete_ext(&shared_queues[rng() % queue_total], &it.link) == 1) retire(&it);
    }
  });
  threads.emplace_back([&] {  // searches and deletes under the lock
    for (int turn = 0; running(); ++turn) {
      // Phases run modulo 5 and queues modulo 3, so 15 turns try each phase on each queue.
      linear_phase.store(turn % 5, std::memory_order_relaxed);
      q_linear_delete(&shared_queues[turn % queue_total], phase_matches, &retired,
                      retire_by_action);
    }
  });

  // Joining would hang for ever on a lost wake-up or a lock left held.
  auto all_joined = std::make_shared<std::atomic<bool>>(false);
  // join has no time limit of its own, so it is done on a further thread while the main one
  // watches the clock.
  std::thread joiner([&threads, all_joined] {
    for (auto &t : threads) t.join();
    all_joined->store(true);
  });
  // The extra 10 s give threads that stop at the deadline time to finish, so a slow run is
  // reported as lost items and not as stuck.
  while (!all_joined->load() && std::chrono::steady_clock::now() < deadline + 10s)
    std::this_thread::sleep_for(5ms);
  if (!all_joined->load()) fail_stuck("the queue threads did not finish");
  joiner.join();

  ASSERT_EQ(retired.load(), item_total) << "items lost (time ran out)";
  for (const auto &it : pool) {
    // 0 would mean a lost item, 2 one that two threads had both removed.
    ASSERT_EQ(it.retired.load(), 1) << "item " << it.id;
    ASSERT_EQ(it.link.next, nullptr) << "item " << it.id;
  }
  for (auto &q : shared_queues) expect_queue(&q, {});
  EXPECT_EQ(count_out_of_range.load(), 0);
  EXPECT_EQ(callbacks_unlocked.load(), 0) << "a q_linear_delete callback ran without the lock";
  EXPECT_EQ(compare_saw_param.load(), 0) << "compare received the parameter instead of 0";
  expect_lock_free();
}

}  // namespace
