/*
 * jitter_buffer.h - the receiver's jitter buffer: speech frames keyed by
 * their RTP timestamp, waiting for the playout clock.
 *
 * Each packet is taken apart once, on arrival, and its frames go in here;
 * the clock takes the frame due at each tick, or finds none. The buffer
 * holds the JITTER_SPAN frames (2 s) from the one due next, in a ring of
 * fixed slots, so it costs nothing to allocate and cannot grow: a frame
 * further ahead is refused (beyond), one behind the frame due came after
 * its time (late), unless it had come before (duplicate).
 */
#ifndef VOICE_CALL_JITTER_BUFFER_H
#define VOICE_CALL_JITTER_BUFFER_H

#include <stdbool.h>
#include <stdint.h>

#include "amrwb_payload.h"

enum { JITTER_SPAN = 100, JITTER_SLOTS = 128 };

/* One frame as it arrived. */
typedef struct buffered_frame {
  bool used;
  uint8_t type;
  bool good;
  uint32_t timestamp;
  int64_t media_ns; /* its packet's media time: arrival minus this is the transit offset */
  uint8_t storage[AMRWB_STORAGE_BYTES];
} buffered_frame;

typedef struct jitter_buffer {
  buffered_frame slot[JITTER_SLOTS];
  unsigned head;    /* the slot of the frame due next */
  unsigned count;   /* frames held */
  uint32_t next;    /* timestamp of the frame due next */
  uint64_t arrived; /* bit i: the frame i + 1 frames before next arrived */
} jitter_buffer;

typedef enum jitter_put {
  JITTER_BUFFERED,
  JITTER_LATE,      /* its time has passed and it had not come */
  JITTER_DUPLICATE, /* it had come before */
  JITTER_BEYOND,    /* more than JITTER_SPAN frames ahead */
} jitter_put;

/* Empties the buffer and makes timestamp the frame due next. */
void jitter_buffer_restart(jitter_buffer *jb, uint32_t timestamp);
/* Places a copy of the frame by its timestamp, rounded to the frame grid. */
jitter_put jitter_buffer_put(jitter_buffer *jb, const buffered_frame *frame);
/* The frame due next, or null when it is missing. */
const buffered_frame *jitter_buffer_due(const jitter_buffer *jb);
/* The frame one after the one due, or null. */
const buffered_frame *jitter_buffer_after_due(const jitter_buffer *jb);
/* Moves on to the next frame. */
void jitter_buffer_advance(jitter_buffer *jb);
/* Frames from the one due next to the last held, or 0 when none is held. */
uint32_t jitter_buffer_depth(const jitter_buffer *jb);

#endif /* VOICE_CALL_JITTER_BUFFER_H */
