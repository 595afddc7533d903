/*
 * lumo/ordered_list.h - unlocked doubly linked list kept in order of weight.
 *
 * An ordered list keeps caller-owned items sorted by an unsigned 32-bit
 * weight, for work such as a jitter buffer that puts items in by sequence
 * and takes them out from either end or from anywhere. It is intrusive (see
 * lumo/container_types.h), and every item knows both neighbours. It takes
 * no lock: callers serialise access themselves. The peeks, the size and the
 * search work as the list's (lumo/list.h).
 *
 * Each list has a type, the OR of one order and one tie rule:
 *   ORDERED_LIST_ASCENDING  smallest weight at the front
 *   ORDERED_LIST_DESCENDING largest weight at the front
 *   ORDERED_LIST_TIE_LIFO   a pushed item goes before the items of equal weight
 *   ORDERED_LIST_TIE_FIFO   a pushed item goes after the items of equal weight
 * Weights are unsigned 32-bit values: 0xFFFFFFFF is the largest.
 *
 * Costs, for lists of n and m items; a step passes one item from the front:
 *
 *   ordered_list_push                        constant when the item belongs at the back (tested
 *                                            first), otherwise up to n steps to its place
 *   the other pushes, the pops, the peeks,   constant
 *   ordered_list_size, ordered_list_append,
 *   ordered_list_swap, init, deinit
 *   ordered_list_linear_search               up to n steps and compare calls
 *   ordered_list_merge                       up to n + m steps; constant when one list goes
 *                                            wholly before or after the other
 *   ordered_list_split                       up to n steps, to the split point
 *
 * Errors. No function reports one. The pops and the peeks at the front and
 * the back return null for an empty list. ordered_list_merge refuses,
 * changing nothing and returning the first list's type, lists of different
 * types, a type other than the four known ones and a non-empty list merged
 * into itself; ordered_list_push into a non-empty list of an unknown type
 * writes only the weight. ordered_list_split leaves both lists unchanged
 * when link is null or not in first, or second is first; appending a header
 * to itself changes nothing. Nothing else is checked for null. Not
 * detected, since these do not walk: an item given to
 * ordered_list_push_after, ordered_list_push_before or
 * ordered_list_pop_item that is not in the list.
 *
 * Example: packets put in by weight, a late list merged in, the first taken.
 *
 * @code
 * #include <stddef.h>
 *
 * #include "lumo/ordered_list.h"
 *
 * struct packet {
 *   ordered_list_link link;  // the link comes first
 *   int payload;
 * };
 *
 * struct packet *earliest(void) {
 *   static struct packet p1, p2, p3;
 *   ordered_list_header q, late;
 *   ordered_list_init(&q, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
 *   ordered_list_init(&late, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
 *   ordered_list_push(&q, &p1.link, 30);
 *   ordered_list_push(&q, &p2.link, 10);  // q: 10, 30
 *   ordered_list_push(&late, &p3.link, 20);
 *   if (ordered_list_merge(&q, &late) != 0) return NULL;  // q: 10, 20, 30; late is empty
 *   return (struct packet *)ordered_list_pop_front(&q);   // p2
 * }
 * @endcode
 */
#ifndef LUMO_ORDERED_LIST_H
#define LUMO_ORDERED_LIST_H

#include <stdint.h>

#include "lumo/container_types.h"
#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

#define ORDERED_LIST_ASCENDING 0x0001
#define ORDERED_LIST_DESCENDING 0x0002
#define ORDERED_LIST_TIE_LIFO 0x1000
#define ORDERED_LIST_TIE_FIFO 0x2000

/* The first member of every item. next is null for the last item, prev for
 * the first; weight is written by ordered_list_push. */
typedef struct ordered_list_link {
  struct ordered_list_link *next;
  struct ordered_list_link *prev;
  uint32_t weight;
} ordered_list_link;

/* front and back are null exactly when size is 0; type is set by
 * ordered_list_init. */
typedef struct ordered_list_header {
  ordered_list_link *front;
  ordered_list_link *back;
  uint32_t size;
  int32_t type;
} ordered_list_header;

/* Empties the header and sets its type to order | tie (either may come
 * first). Items are not touched. */
LUMO_API void ordered_list_init(ordered_list_header *header, int32_t order, int32_t tie);

/* Does nothing; the header and the items are left as they are. */
LUMO_API void ordered_list_deinit(ordered_list_header *header);

/* Sets the item's weight, then inserts it in order by the list's type. An
 * empty list takes the item whatever its type. */
LUMO_API void ordered_list_push(ordered_list_header *header, ordered_list_link *link,
                                uint32_t weight);

/* Inserts link just after the item after, whatever the weights. */
LUMO_API void ordered_list_push_after(ordered_list_header *header, ordered_list_link *link,
                                      ordered_list_link *after);

/* A second entry that does exactly what ordered_list_push_after does. */
LUMO_API void ordered_list_push_after_external(ordered_list_header *header, ordered_list_link *link,
                                               ordered_list_link *after);

/* Inserts link just before the item before, whatever the weights. */
LUMO_API void ordered_list_push_before(ordered_list_header *header, ordered_list_link *link,
                                       ordered_list_link *before);

/* Removes and returns the first item, or null when the list is empty. The
 * removed item's links are left as they were. */
LUMO_API ordered_list_link *ordered_list_pop_front(ordered_list_header *header);

/* Removes and returns the last item, or null when the list is empty. The
 * removed item's links are left as they were. */
LUMO_API ordered_list_link *ordered_list_pop_back(ordered_list_header *header);

/* Removes the item; its links are left as they were. */
LUMO_API void ordered_list_pop_item(ordered_list_header *header, ordered_list_link *link);

/* The first item, or null. */
LUMO_API ordered_list_link *ordered_list_peek_front(ordered_list_header *header);

/* The last item, or null. */
LUMO_API ordered_list_link *ordered_list_peek_back(ordered_list_header *header);

/* The item after link, or null; the header is not read. */
LUMO_API ordered_list_link *ordered_list_peek_next(ordered_list_header *header,
                                                   ordered_list_link *link);

/* The item before link, or null; the header is not read. */
LUMO_API ordered_list_link *ordered_list_peek_prev(ordered_list_header *header,
                                                   ordered_list_link *link);

/* The number of items. */
LUMO_API uint32_t ordered_list_size(ordered_list_header *header);

/* The first item, from the front, for which compare(item, param) returns
 * non-zero, or null. */
LUMO_API ordered_list_link *ordered_list_linear_search(ordered_list_header *header,
                                                       item_compare_func compare, void *param);

/* Moves all items of second after those of first, whatever the weights and
 * types, and leaves second empty (its type kept). Returns 0. */
LUMO_API int ordered_list_append(ordered_list_header *first, ordered_list_header *second);

/*
 * Merges second into first in the order of their common type and leaves
 * second empty (its type kept). Among equal weights, second's items go after
 * first's under LIFO ties and before them under FIFO ties; items from one
 * list keep their relative order. An empty first list simply takes second's
 * items, whatever the types. Returns 0 when merged or when either list was
 * empty, and first's type when it refuses.
 */
LUMO_API int32_t ordered_list_merge(ordered_list_header *first, ordered_list_header *second);

/* Moves link and every item after it into second, overwriting its items but
 * not its type; first keeps the items before link. */
LUMO_API void ordered_list_split(ordered_list_header *first, ordered_list_link *link,
                                 ordered_list_header *second);

/* Exchanges all four header fields, type included. */
LUMO_API void ordered_list_swap(ordered_list_header *first, ordered_list_header *second);

LUMO_EXTERN_C_END

#endif /* LUMO_ORDERED_LIST_H */
