/*
 * lumo/ordered_list.h - unlocked doubly linked list kept in order of weight.
 *
 * The caller allocates an ordered_list_header per list and embeds an
 * ordered_list_link as the first member of every item, so a pointer to the
 * link is a pointer to the item. The list never allocates, copies or frees
 * items and takes no lock: callers serialise access themselves.
 *
 * Each list has a type, the OR of one order and one tie rule:
 *   ORDERED_LIST_ASCENDING  smallest weight at the front
 *   ORDERED_LIST_DESCENDING largest weight at the front
 *   ORDERED_LIST_TIE_LIFO   a pushed item goes before the items of equal weight
 *   ORDERED_LIST_TIE_FIFO   a pushed item goes after the items of equal weight
 * Weights are unsigned 32-bit values: 0xFFFFFFFF is the largest.
 *
 * Costs: ordered_list_push tests the back item first, so an item that belongs
 * at the end goes in at constant time; otherwise it walks from the front.
 * Because every item knows both neighbours, removal from anywhere, insertion
 * at a place the caller picks, the peeks, append and swap are constant time.
 * Merging two lists of one type is linear in their total length (constant
 * when one list goes wholly before or after the other); splitting walks from
 * the front to the split point to count the items before it.
 *
 * The header's first three fields and the link's first field are laid out
 * as list_header and list_link (lumo/list.h); the peeks, the size and the
 * search behave exactly as the list's.
 *
 * Items are not checked: an item is in at most one list at a time, and an
 * item named together with a list belongs to it. The operations that walk
 * anyway leave the list unchanged when the item they look for is not there.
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
 * empty list takes the item whatever its type; a non-empty list of a type
 * other than the four known ones is left unchanged (only the weight is
 * written). Constant time when the item belongs at the back. */
LUMO_API void ordered_list_push(ordered_list_header *header, ordered_list_link *link,
                                uint32_t weight);

/* Inserts link just after the item after, which must be in the list,
 * whatever the weights. Constant time. */
LUMO_API void ordered_list_push_after(ordered_list_header *header, ordered_list_link *link,
                                      ordered_list_link *after);

/* A second entry that does exactly what ordered_list_push_after does. */
LUMO_API void ordered_list_push_after_external(ordered_list_header *header, ordered_list_link *link,
                                               ordered_list_link *after);

/* Inserts link just before the item before, which must be in the list,
 * whatever the weights. Constant time. */
LUMO_API void ordered_list_push_before(ordered_list_header *header, ordered_list_link *link,
                                       ordered_list_link *before);

/* Removes and returns the first item, or null when the list is empty. The
 * removed item's links are left as they were. Constant time. */
LUMO_API ordered_list_link *ordered_list_pop_front(ordered_list_header *header);

/* Removes and returns the last item, or null when the list is empty. The
 * removed item's links are left as they were. Constant time. */
LUMO_API ordered_list_link *ordered_list_pop_back(ordered_list_header *header);

/* Removes the item, which must be in the list; its links are left as they
 * were. Constant time. */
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
 * non-zero, or null. param is passed through unchanged. */
LUMO_API ordered_list_link *ordered_list_linear_search(ordered_list_header *header,
                                                       item_compare_func compare, void *param);

/* Moves all items of second after those of first, whatever the weights and
 * types, and leaves second empty (its type kept). Constant time. Appending a
 * header to itself changes nothing. Returns 0. */
LUMO_API int ordered_list_append(ordered_list_header *first, ordered_list_header *second);

/*
 * Merges second into first in the order of their common type and leaves
 * second empty (its type kept). Among equal weights, second's items go after
 * first's under LIFO ties and before them under FIFO ties; items from one
 * list keep their relative order. An empty first list simply takes second's
 * items, whatever the types. Returns 0 when merged or when either list was
 * empty; otherwise (different types, a type other than the four known ones,
 * or second being first itself) changes nothing and returns first's type.
 * Linear in the total length; constant when second goes wholly after or
 * wholly before first.
 */
LUMO_API int32_t ordered_list_merge(ordered_list_header *first, ordered_list_header *second);

/* Moves link and every item after it into second, overwriting its items but
 * not its type; first keeps the items before link. Walks from the front to
 * count them; when link is not in first (or is null), or second is first,
 * nothing changes. */
LUMO_API void ordered_list_split(ordered_list_header *first, ordered_list_link *link,
                                 ordered_list_header *second);

/* Exchanges all four header fields, type included. Constant time. */
LUMO_API void ordered_list_swap(ordered_list_header *first, ordered_list_header *second);

LUMO_EXTERN_C_END

#endif /* LUMO_ORDERED_LIST_H */
