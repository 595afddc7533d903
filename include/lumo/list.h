/*
 * lumo/list.h - unlocked singly linked list of caller-owned items.
 *
 * The caller allocates a list_header per list and embeds a list_link as the
 * first member of every item, so a pointer to the link is a pointer to the
 * item. The list never allocates, copies or frees items and takes no lock:
 * callers that share a list between threads serialise the calls themselves.
 *
 * The list is linear and null-terminated. Its header keeps both ends and the
 * item count, so pushing at either end, popping the front, inserting after a
 * known item, the peeks, the size and concatenation cost constant time.
 * Anything that needs an item's predecessor (popping the back, peeking the
 * previous item, inserting before an item, removing an item, splitting)
 * walks from the front, one step per item before the place it works on.
 * A list that needs those often is better kept as an ordered list
 * (lumo/ordered_list.h), whose header and link begin with these fields.
 *
 * Items are not checked: an item is in at most one list at a time, and an
 * item named together with a list belongs to it. The operations that walk
 * anyway leave the list unchanged when the item they look for is not there.
 */
#ifndef LUMO_LIST_H
#define LUMO_LIST_H

#include <stdint.h>

#include "lumo/container_types.h"
#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

/* The first member of every item; next is null for the last item. */
typedef struct list_link {
  struct list_link *next;
} list_link;

/* front and back are null exactly when size is 0; back's next is null. */
typedef struct list_header {
  list_link *front;
  list_link *back;
  uint32_t size;
} list_header;

/* Empties the header (front and back null, size 0); items are not touched. */
LUMO_API void list_init(list_header *header);

/* The same as list_init. */
LUMO_API void list_deinit(list_header *header);

/* Puts the item first. Constant time. */
LUMO_API void list_push_front(list_header *header, list_link *link);

/* Puts the item last. Constant time. */
LUMO_API void list_push_back(list_header *header, list_link *link);

/* Removes and returns the first item, or null when the list is empty.
 * The removed item's next is left as it was. Constant time. */
LUMO_API list_link *list_pop_front(list_header *header);

/* Removes and returns the last item, or null when the list is empty.
 * Walks from the front to find the new last item. */
LUMO_API list_link *list_pop_back(list_header *header);

/* The first item, or null. */
LUMO_API list_link *list_peek_front(list_header *header);

/* The last item, or null. */
LUMO_API list_link *list_peek_back(list_header *header);

/* The item after link, or null; the header is not read. */
LUMO_API list_link *list_peek_next(list_header *header, list_link *link);

/* The item before link: null for the first item and for an item that is not
 * in the list. Walks from the front. */
LUMO_API list_link *list_peek_prev(list_header *header, list_link *link);

/* Inserts link just before the item before. Walks from the front to find
 * the item's predecessor; when before is not in the list (or is null),
 * nothing changes. */
LUMO_API void list_push_before(list_header *header, list_link *link, list_link *before);

/* Inserts link just after the item after, which must be in the list.
 * Constant time. */
LUMO_API void list_push_after(list_header *header, list_link *link, list_link *after);

/* Removes the item; its next is left as it was. Walks from the front to find
 * its predecessor; when the item is not in the list (or is null), nothing
 * changes. */
LUMO_API void list_pop_item(list_header *header, list_link *link);

/* The first item, from the front, for which compare(item, param) returns
 * non-zero, or null. param is passed through unchanged. */
LUMO_API list_link *list_linear_search(list_header *header, item_compare_func compare, void *param);

/* The number of items. */
LUMO_API uint32_t list_size(list_header *header);

/* Moves all items of second after those of first and leaves second empty.
 * Constant time. Merging a header with itself changes nothing. Returns 0. */
LUMO_API int list_merge(list_header *first, list_header *second);

/* Moves link and every item after it into second, overwriting whatever
 * second held; first keeps the items before link. Walks from the front to
 * count them; when link is not in first (or is null), or second is first,
 * nothing changes. */
LUMO_API void list_split(list_header *first, list_link *link, list_header *second);

LUMO_EXTERN_C_END

#endif /* LUMO_LIST_H */
