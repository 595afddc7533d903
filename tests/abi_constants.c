/*
 * The values of the public headers' constants are part of the binary
 * interface: a host compiled against them passes them to the library or
 * sizes its own storage by them. The interface baselines read types, not
 * macros, so the values are fixed here; changing one fails the build.
 */
#define _POSIX_C_SOURCE 200809L

#include "lumo/diag.h"
#include "lumo/ordered_list.h"
#include "lumo/rtp_timer.h"

_Static_assert(ORDERED_LIST_ASCENDING == 0x0001, "ordered-list order: ascending");
_Static_assert(ORDERED_LIST_DESCENDING == 0x0002, "ordered-list order: descending");
_Static_assert(ORDERED_LIST_TIE_LIFO == 0x1000, "ordered-list tie rule: LIFO");
_Static_assert(ORDERED_LIST_TIE_FIFO == 0x2000, "ordered-list tie rule: FIFO");
_Static_assert(LUMO_TIMER_MAX_HANDLES == 40, "timer handles");
_Static_assert(LUMO_TIMER_RING_SLOTS == 10, "dispatch ring slots");
_Static_assert(LUMO_VID_ENCODER_SIZE == 1156, "video encoder storage");
_Static_assert(sizeof lumo_vid_encoder == 1156, "video encoder storage");
