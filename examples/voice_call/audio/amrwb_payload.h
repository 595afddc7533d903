/*
 * amrwb_payload.h - the AMR-WB RTP payload of RFC 4867, in both formats.
 *
 * A payload is a 4-bit codec mode request (CMR), a table of contents with
 * one entry per frame (F: another entry follows, FT: the frame type, Q: the
 * frame is good), then the frames' speech bits in the same order. In the
 * bandwidth-efficient format the fields follow each other bit by bit and
 * only the end is padded to an octet; in the octet-aligned format the CMR,
 * every ToC entry and every frame take whole octets.
 *
 * The writer takes frames as the DSP hands them over: speech bits in
 * little-endian 16-bit words, the first bit in bit 15 of word 0. The reader
 * hands each frame on in the decoder's storage form: one header octet
 * (FT << 3 | Q << 2), then the speech bits, zero-padded to the octet.
 */
#ifndef VOICE_CALL_AMRWB_PAYLOAD_H
#define VOICE_CALL_AMRWB_PAYLOAD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

enum {
  AMRWB_FT_12_65 = 2, /* 12.65 kbit/s, the call's mode */
  AMRWB_FT_SID = 9,   /* comfort noise parameters during silence */
  AMRWB_FT_SPEECH_LOST = 14,
  AMRWB_FT_NO_DATA = 15,      /* nothing sent for this 20 ms */
  AMRWB_CMR_NONE = 15,        /* codec mode request: no request */
  AMRWB_MAX_FRAME_BITS = 477, /* 23.85 kbit/s */
  AMRWB_MAX_FRAME_BYTES = (AMRWB_MAX_FRAME_BITS + 7) / 8,
  AMRWB_STORAGE_BYTES = 1 + AMRWB_MAX_FRAME_BYTES,
  AMRWB_DSP_WORDS = (AMRWB_MAX_FRAME_BITS + 15) / 16,
};

typedef enum amrwb_format { AMRWB_BANDWIDTH_EFFICIENT, AMRWB_OCTET_ALIGNED } amrwb_format;

/* Speech bits of a frame type: 132 to 477 for the nine modes, 40 for SID, 0
 * for SPEECH_LOST and NO_DATA, -1 for the reserved types 10 to 13. */
int amrwb_frame_bits(unsigned type);

/* One frame as the DSP delivers it. */
typedef struct amrwb_dsp_frame {
  uint8_t type;
  bool good;
  uint8_t words[2 * AMRWB_DSP_WORDS]; /* low byte of each word first */
} amrwb_dsp_frame;

/* The bytes a payload of these frames takes. */
size_t amrwb_payload_size(amrwb_format format, const amrwb_dsp_frame *frames, unsigned count);

/* Writes the payload of count frames (1 or more) with the codec mode
 * request cmr; returns its length, or 0 when it does not fit in capacity. */
size_t amrwb_payload_write(amrwb_format format, unsigned cmr, const amrwb_dsp_frame *frames,
                           unsigned count, uint8_t *payload, size_t capacity);

typedef enum amrwb_payload_error {
  AMRWB_PAYLOAD_OK,
  AMRWB_PAYLOAD_TOC_PAST_END,   /* the ToC's F-bit chain runs past the packet */
  AMRWB_PAYLOAD_UNKNOWN_TYPE,   /* a ToC entry names a reserved frame type */
  AMRWB_PAYLOAD_FRAME_PAST_END, /* the frames need more bits than the packet has */
  AMRWB_PAYLOAD_TRAILING_BYTES, /* bytes left over after the last frame */
} amrwb_payload_error;

const char *amrwb_payload_error_text(amrwb_payload_error error);

/* Walks one received payload, frame by frame. */
typedef struct amrwb_payload_reader {
  const uint8_t *payload;
  size_t length;
  amrwb_format format;
  unsigned cmr;
  unsigned count;    /* frames in the payload */
  unsigned next;     /* index of the frame amrwb_payload_next hands on next */
  uint32_t toc_pos;  /* bit position of that frame's ToC entry */
  uint32_t data_pos; /* bit position of its speech bits */
} amrwb_payload_reader;

/* Checks the whole payload of length bytes and sets the reader to its first
 * frame. Reads no byte outside the payload, whatever it holds. */
amrwb_payload_error amrwb_payload_open(amrwb_payload_reader *reader, amrwb_format format,
                                       const uint8_t *payload, size_t length);

/* Copies the next frame in storage form into storage and sets its type and
 * quality; false once every frame has been handed on. */
bool amrwb_payload_next(amrwb_payload_reader *reader, uint8_t storage[AMRWB_STORAGE_BYTES],
                        unsigned *type, bool *good);

#endif /* VOICE_CALL_AMRWB_PAYLOAD_H */
