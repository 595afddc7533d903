/*
 * lumo/queue.h - first-in, first-out queues of caller-owned items.
 *
 * A queue hands items from thread to thread in the order they arrive; it
 * suits items that rarely leave from the middle. It is intrusive (see
 * lumo/container_types.h): a circular, singly linked ring whose header is
 * its sentinel. The last item's next is the header's own address, and an
 * empty queue has head and tail both equal to that address and count 0. An
 * item that is in no queue has next null: q_link prepares a new item, and
 * every removal leaves it so.
 *
 * Locking. interrupt_mutex is the one lock of every queue of the process, so
 * operations on two different queues serialise against each other too. The
 * functions that take it (see the costs) hold it from their first access to
 * the queue to their last, and none returns holding it. It is a plain,
 * non-recursive mutex that the library never initialises, destroys or
 * reconfigures; code that runs under it, such as q_linear_delete's
 * callbacks, must not call a queue function that takes it.
 *
 * Costs, for a queue of n items; a step passes one item of the ring:
 *
 *   q_put, q_get, q_check, q_last_check     constant, under the lock
 *   q_init, q_link, q_next, q_cnt           constant, no lock
 *   q_last_get                              n steps to the item before the last, under the lock
 *   q_insert, q_delete, q_delete_ext        up to n steps to the item's predecessor, under the lock
 *   q_linear_search                         up to n steps and compare calls; the lock only while
 *                                           the first item is read
 *   q_linear_delete                         up to n steps and compare calls, then the action, all
 *                                           under the lock
 *
 * Errors. No function reports one. q_get, q_last_get, q_check and
 * q_last_check return null for an empty queue. An item to insert before, or
 * to delete, that the walk does not find in the queue (null included) leaves
 * the queue unchanged, and so does a null compare given to q_linear_delete.
 * Nothing else is checked for null. Not detected: an item given to q_next
 * that is not in the given queue.
 *
 * Example: a receiver's packets, taken out of the middle and from the head.
 *
 * @code
 * #include <stdio.h>
 *
 * #include "lumo/queue.h"
 *
 * struct packet {
 *   queue_link link;  // the link comes first
 *   int seq;
 * };
 *
 * static int is_seq(void *item, void *param) {
 *   return ((struct packet *)item)->seq == *(const int *)param;
 * }
 *
 * int main(void) {
 *   queue_header jitter;
 *   struct packet p[3] = {{{0}, 10}, {{0}, 11}, {{0}, 12}};
 *   q_init(&jitter);
 *   for (int i = 0; i < 3; ++i) q_put(&jitter, q_link(NULL, &p[i].link));
 *
 *   int wanted = 11;
 *   struct packet *hit = (struct packet *)q_linear_search(&jitter, is_seq, &wanted);
 *   q_delete(&jitter, &hit->link);  // 10, 12 remain
 *
 *   struct packet *first = (struct packet *)q_get(&jitter);
 *   printf("first %d, %d left\n", first->seq, (int)q_cnt(&jitter));  // first 10, 1 left
 *   return 0;
 * }
 * @endcode
 */
#ifndef LUMO_QUEUE_H
#define LUMO_QUEUE_H

#include <pthread.h>
#include <stdint.h>

#include "lumo/container_types.h"
#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

/* The link every queued item embeds as its first member. */
typedef struct queue_link {
  struct queue_link *next; /* following item; the header after the last; null when not queued */
} queue_link;

/* One queue, allocated by the caller and set up by q_init. */
typedef struct queue_header {
  queue_link *head; /* first item; the header's own address when empty */
  queue_link *tail; /* last item; the header's own address when empty */
  int32_t count;    /* number of items on the ring */
} queue_header;

/* The one lock of every queue of the process; statically initialised. */
LUMO_API extern pthread_mutex_t interrupt_mutex;

/* Makes the queue empty: head and tail the header's address, count 0.
 * Items still on it are not touched. Set a queue up before sharing it. */
LUMO_API void q_init(queue_header *queue);

/* Prepares an item for queueing: its next becomes null. Returns the link.
 * The first argument is not read. */
LUMO_API queue_link *q_link(void *unused, queue_link *link);

/* Appends the item at the tail. Overwrites the item's next. */
LUMO_API void q_put(queue_header *queue, queue_link *link);

/* Removes and returns the first item, or null when the queue is empty. */
LUMO_API queue_link *q_get(queue_header *queue);

/* Removes and returns the last item, or null when the queue is empty. */
LUMO_API queue_link *q_last_get(queue_header *queue);

/* The first item, left in place, or null when the queue is empty. */
LUMO_API queue_link *q_check(queue_header *queue);

/* The last item, left in place, or null when the queue is empty. */
LUMO_API queue_link *q_last_check(queue_header *queue);

/* The item after link, or null when link is the last item or is not queued.
 * For walks that the caller keeps safe from other threads. */
LUMO_API queue_link *q_next(queue_header *queue, queue_link *link);

/* Inserts item just before the queued item before; tail does not change. */
LUMO_API void q_insert(queue_header *queue, queue_link *item, queue_link *before);

/* Removes the item from the queue. */
LUMO_API void q_delete(queue_header *queue, queue_link *link);

/* As q_delete; returns 1 when the item was removed, 0 when not found. */
LUMO_API int q_delete_ext(queue_header *queue, queue_link *link);

/* The number of items, which other threads may be changing meanwhile. */
LUMO_API int32_t q_cnt(queue_header *queue);

/*
 * The first item for which compare(item, param) is non-zero, or null. The
 * walk and the compare calls run without the lock, so compare may call any
 * queue function, and the caller must keep other threads from removing or
 * moving this queue's items meanwhile.
 */
LUMO_API queue_link *q_linear_search(queue_header *queue, item_compare_func compare, void *param);

/*
 * Removes the first item for which compare(item, 0) is non-zero - compare
 * always receives 0, not param - then, when action is not null, calls
 * action(item, param). Both callbacks run under the lock.
 */
LUMO_API void q_linear_delete(queue_header *queue, item_compare_func compare, void *param,
                              item_action_func action);

LUMO_EXTERN_C_END

#endif /* LUMO_QUEUE_H */
