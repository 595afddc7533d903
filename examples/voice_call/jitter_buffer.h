/*
 * jitter_buffer.h - the receiver's jitter buffer: an ordered list of
 * packets by extended sequence number.
 *
 * Playout starts once the buffer holds JITTER_DEPTH packets, which gives
 * packets that left before the first arrival time to catch up; from then
 * on the next packet in sequence plays at once, and a gap is given up as
 * lost when the buffer is full again (or the call is over). A packet whose
 * place was given up arrives late; one that already played is a duplicate.
 */
#ifndef VOICE_CALL_JITTER_BUFFER_H
#define VOICE_CALL_JITTER_BUFFER_H

#include <stdbool.h>
#include <stdint.h>

#include "lumo/ordered_list.h"
#include "net.h"

/* More than the impairment can hold a packet back (IMPAIRMENT_MAX_HOLD). */
enum { JITTER_DEPTH = 5 };

typedef struct jitter_buffer {
  ordered_list_header packets; /* by extended sequence number, ascending */
  bool playing;
  uint32_t next_play;     /* extended sequence number due next */
  uint64_t played_window; /* bit i: next_play - 1 - i was played */
} jitter_buffer;

typedef enum jitter_push { JITTER_BUFFERED, JITTER_LATE, JITTER_DUPLICATE } jitter_push;

void jitter_buffer_init(jitter_buffer *jb);
/* Takes the packet, or leaves it to the caller when it is late or a
 * duplicate. */
jitter_push jitter_buffer_push(jitter_buffer *jb, packet *p, uint32_t extended);
/* The next packet to play, or null while none is due; *skipped is the
 * number of sequence numbers given up before it. */
packet *jitter_buffer_pop(jitter_buffer *jb, bool call_over, uint32_t *skipped);

#endif /* VOICE_CALL_JITTER_BUFFER_H */
