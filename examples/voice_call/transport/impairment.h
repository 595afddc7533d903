/*
 * impairment.h - what the network does to the media path, in front of
 * sendto: seeded drops, hold-backs behind later packets, and duplicates.
 */
#ifndef VOICE_CALL_IMPAIRMENT_H
#define VOICE_CALL_IMPAIRMENT_H

#include <stddef.h>
#include <stdint.h>

/* Deterministic pseudo-random numbers (splitmix64). */
uint64_t mix64(uint64_t x);
uint64_t next_random(uint64_t *state);
double next_unit(uint64_t *state); /* uniform in [0, 1) */

enum { IMPAIRMENT_MAX_HELD = 8, IMPAIRMENT_MAX_HOLD = 3 };

/* Hands a datagram to the socket. */
typedef void impairment_deliver(void *context, const uint8_t *bytes, size_t length);

typedef struct impairment {
  uint64_t random;
  double loss, reorder, duplicate; /* probabilities */
  impairment_deliver *deliver;
  void *context;
  struct {
    uint8_t *bytes;
    size_t length;
    unsigned frames;
    uint32_t due; /* released after this tick's own packet */
  } held[IMPAIRMENT_MAX_HELD];
  int held_count;
  /* What it did, in packets and in the frames they carried. */
  uint32_t dropped, delayed, duplicated;
  uint32_t frames_dropped, frames_duplicated;
} impairment;

/* Passes one media datagram of the given tick, carrying frames frames:
 * drops it, holds it back behind the next 1 to 3 ticks' packets, or
 * delivers it (now and then twice). */
void impairment_send(impairment *imp, const uint8_t *bytes, size_t length, unsigned frames,
                     uint32_t tick);
/* Delivers everything still held back. */
void impairment_flush(impairment *imp);

#endif /* VOICE_CALL_IMPAIRMENT_H */
