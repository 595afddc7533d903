/*
 * jitter_buffer.c - ordering the received packets for playout.
 */
#include "jitter_buffer.h"

void jitter_buffer_init(jitter_buffer *jb) {
  ordered_list_init(&jb->packets, ORDERED_LIST_ASCENDING, ORDERED_LIST_TIE_FIFO);
  jb->playing = false;
  jb->next_play = 0;
  jb->played_window = 0;
}

static int has_weight(void *item, void *weight) {
  return ((ordered_list_link *)item)->weight == *(const uint32_t *)weight;
}

jitter_push jitter_buffer_push(jitter_buffer *jb, packet *p, uint32_t extended) {
  if (jb->playing && extended < jb->next_play) {
    /* With next_play 10, packet 7 has age 2 and tests bit 2. One 64 or more places back has left
       the window and counts as late even if it played. */
    uint32_t age = jb->next_play - 1 - extended;
    bool played = age < 64 && (jb->played_window >> age & 1u);
    return played ? JITTER_DUPLICATE : JITTER_LATE;
  }
  if (ordered_list_linear_search(&jb->packets, has_weight, &extended) != NULL)
    return JITTER_DUPLICATE;
  ordered_list_push(&jb->packets, &p->link.buffered, extended);
  return JITTER_BUFFERED;
}

packet *jitter_buffer_pop(jitter_buffer *jb, bool call_over, uint32_t *skipped) {
  ordered_list_link *front = ordered_list_peek_front(&jb->packets);
  if (front == NULL) return NULL;
  bool in_sequence = jb->playing && front->weight == jb->next_play;
  /* Before playout starts, or at a gap, nothing is due until JITTER_DEPTH packets wait; call_over
     drains the rest at once. */
  if (!in_sequence && ordered_list_size(&jb->packets) < JITTER_DEPTH && !call_over) return NULL;

  ordered_list_pop_front(&jb->packets);
  uint32_t extended = front->weight;
  *skipped = jb->playing ? extended - jb->next_play : 0;
  /* Skipped numbers shift in zeros, so their packets later count as late: a skip of 2 leaves the
     window ending in binary 001. C leaves a 64-bit shift by 64 undefined, hence the explicit 0. */
  if (!jb->playing)
    jb->played_window = 0;
  else if (*skipped != 0)
    jb->played_window = *skipped >= 64 ? 0 : jb->played_window << *skipped;
  jb->playing = true;
  jb->played_window = jb->played_window << 1 | 1u;
  jb->next_play = extended + 1;
  /* The cast holds only while link.buffered sits at the very start of packet. */
  return (packet *)front;
}
