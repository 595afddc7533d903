/*
 * lumo/container_types.h - the caller's callbacks for the containers' searches.
 *
 * The queue, list and ordered-list searches call back with an item's link
 * (which is the item, since the link is its first member) and a
 * pointer-sized parameter value that the library passes through unchanged.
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
