// The queue: a circular singly linked ring of caller-owned items with the
// header as its sentinel, guarded by the one process-wide lock.

#include "lumo/queue.h"

#include <stddef.h>

#include <atomic>

#include "scoped_lock.h"

pthread_mutex_t interrupt_mutex = PTHREAD_MUTEX_INITIALIZER;

// The header's three fields are shared in order and width with the list
// header, and a link is exactly one pointer.
static_assert(offsetof(queue_header, head) == 0);
static_assert(offsetof(queue_header, tail) == sizeof(void *));
static_assert(offsetof(queue_header, count) == 2 * sizeof(void *));
static_assert(sizeof(queue_link) == sizeof(void *));
#if UINTPTR_MAX == 0xFFFFFFFFu
// On the 32-bit target the record is part of the ABI.
static_assert(sizeof(queue_header) == 12);
#endif

namespace lumo {
namespace {

// The header's address as it appears on the ring. It is only ever compared,
// never read through as a link: the header's head is reached by next_slot.
queue_link *sentinel(queue_header *queue) { return reinterpret_cast<queue_link *>(queue); }

// Where the pointer to the link after `link` is stored: the header's head
// for the sentinel, the link's own next for an item.
queue_link **next_slot(queue_header *queue, queue_link *link) {
  return link == sentinel(queue) ? &queue->head : &link->next;
}

// count is read by q_cnt without the lock, so every store to it is atomic.
void set_count(queue_header *queue, int32_t count) {
  std::atomic_ref<int32_t>(queue->count).store(count, std::memory_order_relaxed);
}

// The link before the first item that satisfies match (the sentinel when it
// is the first item), or null when none does. The walk stops at the header
// and after count steps, so an item that is not on this ring is simply not
// found, and the sentinel itself is never offered to match.
template <class Match>
queue_link *predecessor_of_first(queue_header *queue, Match match) {
  queue_link *const end = sentinel(queue);
  queue_link *pred = end;
  for (int32_t steps = queue->count; steps > 0; --steps) {
    queue_link *next = *next_slot(queue, pred);
    if (next == end) break;
    if (match(next)) return pred;
    pred = next;
  }
  return nullptr;
}

queue_link *predecessor_of(queue_header *queue, queue_link *link) {
  return predecessor_of_first(queue, [link](queue_link *item) { return item == link; });
}

// Takes item, the successor of pred, off the ring.
void unlink_after(queue_header *queue, queue_link *pred, queue_link *item) {
  *next_slot(queue, pred) = item->next;
  if (item->next == sentinel(queue)) queue->tail = pred;
  set_count(queue, queue->count - 1);
  item->next = nullptr;
}

// q_delete and q_delete_ext: removes link when found; reports whether it was.
bool delete_locked(queue_header *queue, queue_link *link) {
  scoped_lock lock(interrupt_mutex);
  queue_link *pred = predecessor_of(queue, link);
  if (pred == nullptr) return false;
  unlink_after(queue, pred, link);
  return true;
}

}  // namespace
}  // namespace lumo

using namespace lumo;

void q_init(queue_header *queue) {
  queue->head = sentinel(queue);
  queue->tail = sentinel(queue);
  set_count(queue, 0);
}

queue_link *q_link(void *, queue_link *link) {
  link->next = nullptr;
  return link;
}

void q_put(queue_header *queue, queue_link *link) {
  scoped_lock lock(interrupt_mutex);
  link->next = sentinel(queue);
  *next_slot(queue, queue->tail) = link;
  queue->tail = link;
  set_count(queue, queue->count + 1);
}

queue_link *q_get(queue_header *queue) {
  scoped_lock lock(interrupt_mutex);
  if (queue->count < 1) return nullptr;
  queue_link *item = queue->head;
  unlink_after(queue, sentinel(queue), item);
  return item;
}

queue_link *q_last_get(queue_header *queue) {
  scoped_lock lock(interrupt_mutex);
  if (queue->count < 1) return nullptr;
  queue_link *item = queue->tail;
  queue_link *pred = predecessor_of(queue, item);
  if (pred == nullptr) return nullptr;  // tail not on the ring: leave it be
  unlink_after(queue, pred, item);
  return item;
}

queue_link *q_check(queue_header *queue) {
  scoped_lock lock(interrupt_mutex);
  return queue->count > 0 ? queue->head : nullptr;
}

queue_link *q_last_check(queue_header *queue) {
  scoped_lock lock(interrupt_mutex);
  return queue->count > 0 ? queue->tail : nullptr;
}

queue_link *q_next(queue_header *queue, queue_link *link) {
  queue_link *next = link->next;
  return next == sentinel(queue) ? nullptr : next;
}

void q_insert(queue_header *queue, queue_link *item, queue_link *before) {
  scoped_lock lock(interrupt_mutex);
  queue_link *pred = predecessor_of(queue, before);
  if (pred == nullptr) return;  // before is not in this queue
  item->next = before;
  *next_slot(queue, pred) = item;
  set_count(queue, queue->count + 1);
}

void q_delete(queue_header *queue, queue_link *link) { delete_locked(queue, link); }

int q_delete_ext(queue_header *queue, queue_link *link) {
  return delete_locked(queue, link) ? 1 : 0;
}

int32_t q_cnt(queue_header *queue) {
  return std::atomic_ref<int32_t>(queue->count).load(std::memory_order_relaxed);
}

queue_link *q_linear_search(queue_header *queue, item_compare_func compare, void *param) {
  queue_link *item = q_check(queue);
  while (item != nullptr && compare(item, param) == 0) item = q_next(queue, item);
  return item;
}

void q_linear_delete(queue_header *queue, item_compare_func compare, void *param,
                     item_action_func action) {
  if (compare == nullptr) return;
  scoped_lock lock(interrupt_mutex);
  queue_link *pred = predecessor_of_first(
      queue, [compare](queue_link *item) { return compare(item, nullptr) != 0; });
  if (pred == nullptr) return;
  queue_link *item = *next_slot(queue, pred);
  unlink_after(queue, pred, item);
  if (action != nullptr) action(item, param);
}
