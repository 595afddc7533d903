/*
 * au_buffer.h - the video receiver's access-unit buffer: RTP packets of
 * one H.264 stream on an ordered list by extended sequence number, taken
 * out one access unit (all the packets of one timestamp) at a time.
 *
 * An access unit is complete when its packets run without a gap from the
 * one after the last unit taken out and end at the marker, or at a packet
 * in sequence that carries the next timestamp. Its payloads are then
 * checked and joined into Annex B bytes (FU-A fragments in order, STAP-A
 * units split); a malformed payload or a fragment out of place makes it
 * damaged. An incomplete unit waits until the caller gives it up (its time
 * has come on the playout clock), the buffer fills up or the unit reaches
 * AU_MAX_PACKETS packets, and is then damaged too. A damaged unit is not for
 * the decoder, and neither is any unit after it until the next IDR: the
 * buffer waits for a keyframe, and the caller asks for one (RTCP PLI).
 * The buffer starts out waiting for one too.
 *
 * A peer that marks its units' ends owes a marker to a unit taken out
 * without one: when exactly one packet is missing after such a unit, it
 * was that unit's last, and the next unit is whole.
 *
 * Before the first unit is taken out the buffer also waits for
 * AU_START_DEPTH packets, so that packets that left before the first
 * arrival can catch up.
 *
 * Costs: a push looks through the buffer for a duplicate (up to
 * AU_BUFFER_MAX_PACKETS steps; constant on top of that when the packet
 * goes at the back, as one in order does); a pop walks the front unit's
 * packets and copies their NAL bytes once, with b_copy. No lock: one
 * thread owns the buffer.
 */
#ifndef VOICE_CALL_AU_BUFFER_H
#define VOICE_CALL_AU_BUFFER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "lumo/ordered_list.h"

/* The network thread's packets (net.h): their link first, then the
 * datagram. */
struct packet;

enum {
  AU_START_DEPTH = 5,           /* more than the impairment holds a packet back */
  AU_BUFFER_MAX_PACKETS = 1024, /* beyond this the front unit is given up */
  AU_MAX_PACKETS = 512,         /* of one access unit */
};

typedef struct au_buffer {
  ordered_list_header packets; /* by extended sequence number, ascending */
  bool started;                /* a unit has been taken out */
  uint32_t next_sequence;      /* extended number the next unit starts at, once started */
  uint64_t taken_window;       /* bit i: next_sequence - 1 - i arrived and was taken out */
  bool need_keyframe;          /* nothing goes to the decoder before the next IDR */
  bool markers_seen;           /* the peer marks the ends of its units */
  bool last_marked;            /* the last unit taken out ended at its marker */
} au_buffer;

typedef enum au_push { AU_BUFFERED, AU_LATE, AU_DUPLICATE } au_push;

typedef enum au_status {
  AU_NONE,     /* no unit is ready */
  AU_COMPLETE, /* for the decoder */
  AU_DAMAGED,  /* incomplete or malformed: ask for a keyframe */
  AU_SKIPPED,  /* whole, but the decoder waits for an IDR */
} au_status;

/* One unit taken out. bytes is the caller's (capacity bytes). */
typedef struct access_unit {
  uint8_t *bytes;
  size_t capacity;
  size_t length; /* of the Annex B bytes, when complete or skipped */
  uint32_t timestamp;
  uint32_t first_sequence; /* extended */
  unsigned packets, fragments, staps, nal_units;
  bool idr, marker;
  const char *damage; /* what was wrong, when damaged */
} access_unit;

void au_buffer_init(au_buffer *b);
/* Takes a packet of the stream (an RTP packet whose header reads) with its
 * extended sequence number, or leaves it to the caller when its unit was
 * already taken out (late) or it is there already (duplicate). */
au_push au_buffer_push(au_buffer *b, struct packet *p, uint32_t extended);
/* The timestamp of the front unit; false when the buffer is empty. */
bool au_buffer_front_timestamp(au_buffer *b, uint32_t *timestamp);
/* Takes the front unit out when it is complete, or, when give_up is set,
 * whatever its state; frees its packets (lumo_free, as the network thread
 * allocated them). */
au_status au_buffer_pop(au_buffer *b, bool give_up, access_unit *au);
/* Frees every packet left. */
void au_buffer_clear(au_buffer *b);

#endif /* VOICE_CALL_AU_BUFFER_H */
