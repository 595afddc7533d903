/*
 * lumo/queue.h - first-in, first-out queues of caller-owned items.
 *
 * A queue is an intrusive, circular, singly linked ring. The caller owns
 * one queue_header per queue and embeds a queue_link as the first member of
 * every item, so a pointer to the link is a pointer to the item; every
 * function takes and returns link pointers. The library never allocates,
 * copies or frees an item. The header is the ring's sentinel: the last
 * item's next is the header's own address, and an empty queue has head and
 * tail both equal to that address and count 0. An item that is in no queue
 * has next null (q_link prepares a new item; every removal leaves it so).
 * An item has one link, so it is in at most one queue at a time.
 *
 * Costs. Putting at the tail, taking from the head, looking at either end,
 * counting and stepping to the next item take constant time. Taking from
 * the tail, inserting before an item and deleting an item walk the ring
 * from the header, one step per item passed, since the ring is singly
 * linked. Good for: hand-over of items between threads in arrival order,
 * where items rarely leave from the middle.
 *
 * Locking. interrupt_mutex is the one lock of every queue of the process:
 * operations on two different queues serialise against each other too.
 * q_put, q_get, q_last_get, q_check, q_last_check, q_insert, q_delete,
 * q_delete_ext and q_linear_delete hold it from their first access to the
 * queue to their last; none returns holding it. q_init, q_link, q_next and
 * q_cnt take no lock. q_linear_search holds it only while it reads the
 * first item. The lock is a plain, non-recursive mutex that the library
 * never initialises, destroys or reconfigures; code that runs under it, such
 * as q_linear_delete's callbacks, must not call a locking queue function.
 *
 * Caller's conditions, not detected: the header was set up by q_init; an
 * item is not put or inserted while it is in a queue; the item given to
 * q_next belongs to the given queue. An item to insert before, or to delete,
 * that the walk does not find in the queue leaves the queue unchanged.
 *
 * Layout. The first three fields of queue_header have the order and widths
 * of those of list_header (two pointers, then a 32-bit count), so q_cnt
 * reads the field at the position that list_size reads.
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
 * Items still on it are not touched. No lock: set a queue up before sharing it. */
LUMO_API void q_init(queue_header *queue);

/* Prepares an item for queueing: its next becomes null. Returns the link.
 * The first argument is not read. */
LUMO_API queue_link *q_link(void *unused, queue_link *link);

/* Appends the item at the tail. Overwrites the item's next. */
LUMO_API void q_put(queue_header *queue, queue_link *link);

/* Removes and returns the first item, or null when the queue is empty. */
LUMO_API queue_link *q_get(queue_header *queue);

/* Removes and returns the last item, or null when the queue is empty.
 * Walks the ring to the item before the last. */
LUMO_API queue_link *q_last_get(queue_header *queue);

/* The first item, left in place, or null when the queue is empty. */
LUMO_API queue_link *q_check(queue_header *queue);

/* The last item, left in place, or null when the queue is empty. */
LUMO_API queue_link *q_last_check(queue_header *queue);

/* The item after link, or null when link is the last item or is not queued.
 * No lock: for walks that the caller keeps safe from other threads. */
LUMO_API queue_link *q_next(queue_header *queue, queue_link *link);

/* Inserts item just before the queued item before; tail does not change.
 * When before is not found in the queue, nothing changes. Walks the ring. */
LUMO_API void q_insert(queue_header *queue, queue_link *item, queue_link *before);

/* Removes the item when it is in the queue; otherwise (null included)
 * nothing changes. Walks the ring for at most count steps. */
LUMO_API void q_delete(queue_header *queue, queue_link *link);

/* As q_delete; returns 1 when the item was removed, 0 when not found. */
LUMO_API int q_delete_ext(queue_header *queue, queue_link *link);

/* The number of items, read without the lock: it may be changing meanwhile. */
LUMO_API int32_t q_cnt(queue_header *queue);

/*
 * The first item for which compare(item, param) is non-zero, or null.
 * Only the read of the first item is locked; the walk and the compare calls
 * run unlocked, so compare may call any queue function, and the caller must
 * keep other threads from removing or moving this queue's items meanwhile.
 */
LUMO_API queue_link *q_linear_search(queue_header *queue, item_compare_func compare, void *param);

/*
 * Removes the first item for which compare(item, 0) is non-zero - compare
 * always receives 0, not param - then, when action is not null, calls
 * action(item, param). The search, the removal and both callbacks run under
 * the lock, so neither callback may call a locking queue function nor
 * q_linear_search. A null compare returns at once, without the lock.
 */
LUMO_API void q_linear_delete(queue_header *queue, item_compare_func compare, void *param,
                              item_action_func action);

LUMO_EXTERN_C_END

#endif /* LUMO_QUEUE_H */
