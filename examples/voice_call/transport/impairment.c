/*
 * impairment.c - the seeded network in front of the sender's socket.
 */
#include "impairment.h"

#include <string.h>

#include "lumo/helpers.h"

/* Drops, holds back or duplicates datagrams by draws from one seeded generator, so the same seed
   and calls repeat the same choices. impairment_send decides each datagram's fate, then releases
   held ones that are due; impairment_flush must follow the last send, or held copies are neither
   delivered nor freed. */
uint64_t mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint64_t next_random(uint64_t *state) {
  *state += 0x9E3779B97F4A7C15ull;
  return mix64(*state);
}

double next_unit(uint64_t *state) {
  /* The top 53 bits, scaled by 2 to the -53, fit a double exactly and stay below 1, so probability
     0 never hits and 1 always does. */
  return (double)(next_random(state) >> 11) * (1.0 / 9007199254740992.0);
}

/* Delivers the datagram, and now and then a copy right behind it. */
static void deliver(impairment *imp, const uint8_t *bytes, size_t length, unsigned frames) {
  imp->deliver(imp->context, bytes, length);
  if (next_unit(&imp->random) < imp->duplicate) {
    imp->deliver(imp->context, bytes, length);
    ++imp->duplicated;
    imp->frames_duplicated += frames;
  }
}

/* Releases the held datagrams due by the tick (all of them with UINT32_MAX). */
static void release(impairment *imp, uint32_t tick) {
  int kept = 0;
  for (int i = 0; i < imp->held_count; ++i) {
    if (imp->held[i].due <= tick) {
      deliver(imp, imp->held[i].bytes, imp->held[i].length, imp->held[i].frames);
      lumo_free(imp->held[i].bytes);
    } else {
      /* Packs the remaining entries to the front in their order; kept never passes i. */
      imp->held[kept++] = imp->held[i];
    }
  }
  imp->held_count = kept;
}

void impairment_send(impairment *imp, const uint8_t *bytes, size_t length, unsigned frames,
                     uint32_t tick) {
  uint8_t *copy = NULL;
  if (next_unit(&imp->random) < imp->loss) {
    ++imp->dropped;
    imp->frames_dropped += frames;
  } else if (next_unit(&imp->random) < imp->reorder && imp->held_count < IMPAIRMENT_MAX_HELD &&
             (copy = lumo_malloc(length)) != NULL) {
    memcpy(copy, bytes, length);
    int i = imp->held_count++;
    imp->held[i].bytes = copy;
    imp->held[i].length = length;
    imp->held[i].frames = frames;
    /* A datagram held at tick 10 is due at 11, 12 or 13, so the release below leaves it alone. */
    imp->held[i].due = tick + 1 + (uint32_t)(next_random(&imp->random) % IMPAIRMENT_MAX_HOLD);
    ++imp->delayed;
  } else {
    deliver(imp, bytes, length, frames);
  }
  release(imp, tick);
}

void impairment_flush(impairment *imp) { release(imp, UINT32_MAX); }
