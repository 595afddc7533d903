/*
 * lumo/container_types.h - what the three containers share.
 *
 * The queue (lumo/queue.h), the list (lumo/list.h) and the ordered list
 * (lumo/ordered_list.h) are intrusive: the caller allocates one header per
 * container and embeds the family's link as the first member of every item,
 * so a pointer to the link is a pointer to the item, and every function
 * takes and returns link pointers. A container never allocates, copies or
 * frees an item. An item has one link, so it is in at most one container at
 * a time.
 *
 * The three headers begin alike: the first item, the last item and a 32-bit
 * count, in that order and at the same offsets; an ordered list's link
 * begins with the next pointer of a list's link. That layout is part of the
 * binary interface.
 *
 * The caller's conditions, which no function checks: a header is set up by
 * its family's init function before any other call; an item is not added to
 * a container while it is in one; an item named together with a container
 * belongs to it. The operations that walk anyway, to find an item's
 * predecessor, leave the container unchanged when the item they look for
 * is not there.
 *
 * The searches call back with an item's link (which is the item) and the
 * parameter value the caller gave them, passed through unchanged (the
 * compare of q_linear_delete is the one exception; see there).
 */
#ifndef LUMO_CONTAINER_TYPES_H
#define LUMO_CONTAINER_TYPES_H

#include "lumo/export.h"

LUMO_EXTERN_C_BEGIN

/* Returns non-zero when the item matches. */
typedef int (*item_compare_func)(void *item, void *param);

/* Acts on an item; any result is ignored. */
typedef void (*item_action_func)(void *item, void *param);

LUMO_EXTERN_C_END

#endif /* LUMO_CONTAINER_TYPES_H */
