/*
 * lumo/list.h - unlocked singly linked list of caller-owned items.
 *
 * A list keeps items in the order the caller puts them, for work that adds
 * at either end and takes from the front. It is intrusive (see
 * lumo/container_types.h), linear and null-terminated, and its header keeps
 * both ends and the item count. It takes no lock: callers that share a list
 * between threads serialise the calls themselves. A list that often needs
 * an item's predecessor is better kept as an ordered list
 * (lumo/ordered_list.h).
 *
 * Costs, for a list of n items; a step passes one item from the front:
 *
 *   list_init, list_deinit, list_push_front, list_push_back,      constant
 *   list_pop_front, list_push_after, list_peek_front,
 *   list_peek_back, list_peek_next, list_size, list_merge
 *   list_pop_back, list_peek_prev, list_push_before,              up to n steps, to the item's
 *   list_pop_item, list_split                                     predecessor
 *   list_linear_search                                            up to n steps and compare calls
 *
 * Errors. No function reports one. The pops and the peeks at the front and
 * the back return null for an empty list. An item that the walk does not find
 * in the list gives null from list_peek_prev, and leaves the list unchanged
 * in list_push_before, list_pop_item and list_split, which also take a null
 * item as not found; a split into first itself and a merge of a header with
 * itself change nothing. Nothing else is checked for null. Not detected: an
 * item given to list_push_after or list_peek_next that is not in the list.
 *
 * Example: jobs split off at a found item and put back.
 *
 * @code
 * #include "lumo/list.h"
 *
 * struct job {
 *   list_link link;  // the link comes first
 *   int id;
 * };
 *
 * static int is_id(void *item, void *param) { return ((struct job *)item)->id == *(int *)param; }
 *
 * uint32_t plan(void) {
 *   list_header todo, later;
 *   struct job a = {.id = 1}, b = {.id = 2}, c = {.id = 3};
 *   list_init(&todo);
 *   list_init(&later);
 *   list_push_back(&todo, &a.link);
 *   list_push_back(&todo, &b.link);
 *   list_push_back(&todo, &c.link);
 *
 *   int wanted = 2;
 *   list_link *found = list_linear_search(&todo, is_id, &wanted);  // &b.link
 *   list_split(&todo, found, &later);                               // todo: a; later: b, c
 *   list_merge(&todo, &later);                                      // todo: a, b, c; later empty
 *   return list_size(&todo);                                        // 3
 * }
 * @endcode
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

/* Puts the item first. */
LUMO_API void list_push_front(list_header *header, list_link *link);

/* Puts the item last. */
LUMO_API void list_push_back(list_header *header, list_link *link);

/* Removes and returns the first item, or null when the list is empty.
 * The removed item's next is left as it was. */
LUMO_API list_link *list_pop_front(list_header *header);

/* Removes and returns the last item, or null when the list is empty. */
LUMO_API list_link *list_pop_back(list_header *header);

/* The first item, or null. */
LUMO_API list_link *list_peek_front(list_header *header);

/* The last item, or null. */
LUMO_API list_link *list_peek_back(list_header *header);

/* The item after link, or null; the header is not read. */
LUMO_API list_link *list_peek_next(list_header *header, list_link *link);

/* The item before link, or null for the first item. */
LUMO_API list_link *list_peek_prev(list_header *header, list_link *link);

/* Inserts link just before the item before. */
LUMO_API void list_push_before(list_header *header, list_link *link, list_link *before);

/* Inserts link just after the item after. */
LUMO_API void list_push_after(list_header *header, list_link *link, list_link *after);

/* Removes the item; its next is left as it was. */
LUMO_API void list_pop_item(list_header *header, list_link *link);

/* The first item, from the front, for which compare(item, param) returns
 * non-zero, or null. */
LUMO_API list_link *list_linear_search(list_header *header, item_compare_func compare, void *param);

/* The number of items. */
LUMO_API uint32_t list_size(list_header *header);

/* Moves all items of second after those of first and leaves second empty.
 * Returns 0. */
LUMO_API int list_merge(list_header *first, list_header *second);

/* Moves link and every item after it into second, overwriting whatever
 * second held; first keeps the items before link. */
LUMO_API void list_split(list_header *first, list_link *link, list_header *second);

LUMO_EXTERN_C_END

#endif /* LUMO_LIST_H */
