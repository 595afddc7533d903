/*
 * jitter_buffer.c - speech frames by timestamp, in a ring of slots.
 */
#include "jitter_buffer.h"

#include <string.h>

#include "codec.h"

void jitter_buffer_restart(jitter_buffer *jb, uint32_t timestamp) {
  memset(jb, 0, sizeof *jb);
  jb->next = timestamp;
}

/* Frames from a to b on the frame grid, rounded to the nearest: the
 * distance modulo 2^32, so a peer's timestamps cannot overflow it. */
static uint32_t frames_between(uint32_t a, uint32_t b) {
  return (uint32_t)(((uint64_t)(b - a) + FRAME_SAMPLES / 2) / FRAME_SAMPLES);
}

jitter_put jitter_buffer_put(jitter_buffer *jb, const buffered_frame *frame) {
  uint32_t ahead = frame->timestamp - jb->next;
  if (ahead >= 0x80000000u) { /* behind the frame due */
    uint32_t back = frames_between(frame->timestamp, jb->next);
    if (back > 64) return JITTER_LATE; /* too old to tell */
    if (back > 0) {
      uint64_t bit = (uint64_t)1 << (back - 1);
      bool before = (jb->arrived & bit) != 0;
      jb->arrived |= bit;
      return before ? JITTER_DUPLICATE : JITTER_LATE;
    }
    ahead = 0;
  }
  uint32_t k = frames_between(jb->next, jb->next + ahead);
  if (k >= JITTER_SPAN) return JITTER_BEYOND;
  buffered_frame *slot = &jb->slot[(jb->head + k) % JITTER_SLOTS];
  if (slot->used) return JITTER_DUPLICATE;
  *slot = *frame;
  slot->used = true;
  slot->timestamp = jb->next + k * FRAME_SAMPLES;
  ++jb->count;
  return JITTER_BUFFERED;
}

const buffered_frame *jitter_buffer_due(const jitter_buffer *jb) {
  const buffered_frame *f = &jb->slot[jb->head];
  return f->used ? f : NULL;
}

const buffered_frame *jitter_buffer_after_due(const jitter_buffer *jb) {
  const buffered_frame *f = &jb->slot[(jb->head + 1) % JITTER_SLOTS];
  return f->used ? f : NULL;
}

void jitter_buffer_advance(jitter_buffer *jb) {
  buffered_frame *f = &jb->slot[jb->head];
  jb->arrived = jb->arrived << 1 | (f->used ? 1u : 0u);
  if (f->used) {
    f->used = false;
    --jb->count;
  }
  jb->head = (jb->head + 1) % JITTER_SLOTS;
  jb->next += FRAME_SAMPLES;
}

uint32_t jitter_buffer_depth(const jitter_buffer *jb) {
  if (jb->count == 0) return 0;
  for (uint32_t k = JITTER_SPAN; k > 0; --k)
    if (jb->slot[(jb->head + k - 1) % JITTER_SLOTS].used) return k;
  return 0;
}
