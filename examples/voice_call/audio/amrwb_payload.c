/*
 * amrwb_payload.c - writing and reading RFC 4867 AMR-WB payloads.
 *
 * The CMR and ToC fields go in with b_packb and come out with b_unpackb;
 * the speech bits go in from the DSP's little-endian words with
 * b_copy_litend_to_bigend_word and come out with b_copy, at whatever bit
 * position the format puts them.
 */
#include "amrwb_payload.h"

#include <string.h>

#include "lumo/bit_copy.h"
#include "lumo/bit_pack.h"

/* 3GPP TS 26.201: the speech bits of frame types 0 to 15. */
static const int16_t frame_bits[16] = {132, 177, 253, 285, 317, 365, 397, 461,
                                       477, 40,  -1,  -1,  -1,  -1,  0,   0};

int amrwb_frame_bits(unsigned type) { return type < 16 ? frame_bits[type] : -1; }

/* Where the ToC and the frames start, and how wide a ToC entry is. */
static uint32_t toc_start(amrwb_format format) { return format == AMRWB_OCTET_ALIGNED ? 8 : 4; }
static uint32_t toc_entry_bits(amrwb_format format) {
  return format == AMRWB_OCTET_ALIGNED ? 8 : 6;
}
/* The bits a frame takes in the payload: octet-aligned frames are padded. */
static uint32_t frame_span(amrwb_format format, unsigned type) {
  uint32_t bits = (uint32_t)amrwb_frame_bits(type);
  return format == AMRWB_OCTET_ALIGNED ? (bits + 7) / 8 * 8 : bits;
}

size_t amrwb_payload_size(amrwb_format format, const amrwb_dsp_frame *frames, unsigned count) {
  uint32_t bits = toc_start(format) + count * toc_entry_bits(format);
  for (unsigned i = 0; i < count; ++i) bits += frame_span(format, frames[i].type);
  return (bits + 7) / 8;
}

size_t amrwb_payload_write(amrwb_format format, unsigned cmr, const amrwb_dsp_frame *frames,
                           unsigned count, uint8_t *payload, size_t capacity) {
  size_t size = amrwb_payload_size(format, frames, count);
  if (count == 0 || size > capacity) return 0;
  memset(payload, 0, size); /* reserved bits and padding are zero */
  b_packb((uint8_t)cmr, payload, 0, 4);
  uint32_t toc = toc_start(format), data = toc + count * toc_entry_bits(format);
  for (unsigned i = 0; i < count; ++i, toc += toc_entry_bits(format)) {
    b_packb(i + 1 < count, payload, toc, 1); /* F: another entry follows */
    b_packb(frames[i].type, payload, toc + 1, 4);
    b_packb(frames[i].good, payload, toc + 5, 1);
    uint16_t bits = (uint16_t)amrwb_frame_bits(frames[i].type);
    b_copy_litend_to_bigend_word(frames[i].words, 0, payload, data, bits);
    data += frame_span(format, frames[i].type);
  }
  return size;
}

const char *amrwb_payload_error_text(amrwb_payload_error error) {
  switch (error) {
    case AMRWB_PAYLOAD_OK: return "valid";
    case AMRWB_PAYLOAD_TOC_PAST_END: return "ToC runs past the packet";
    case AMRWB_PAYLOAD_UNKNOWN_TYPE: return "unknown frame type";
    case AMRWB_PAYLOAD_FRAME_PAST_END: return "frame shorter than its type";
    case AMRWB_PAYLOAD_TRAILING_BYTES: return "bytes after the last frame";
  }
  return "?";
}

amrwb_payload_error amrwb_payload_open(amrwb_payload_reader *reader, amrwb_format format,
                                       const uint8_t *payload, size_t length) {
  /* Bit positions are 32-bit; a UDP payload is far below 2^29 bytes. */
  uint64_t total = (uint64_t)length * 8;
  uint32_t entry = toc_entry_bits(format), pos = toc_start(format);
  uint64_t data_bits = 0;
  unsigned count = 0;
  bool more = true;
  while (more) {
    if (pos + entry > total) return AMRWB_PAYLOAD_TOC_PAST_END;
    more = b_unpackb(payload, pos, 1) != 0;
    unsigned type = b_unpackb(payload, pos + 1, 4);
    if (amrwb_frame_bits(type) < 0) return AMRWB_PAYLOAD_UNKNOWN_TYPE;
    data_bits += frame_span(format, type);
    ++count;
    pos += entry;
  }
  uint64_t needed = pos + data_bits;
  if (needed > total) return AMRWB_PAYLOAD_FRAME_PAST_END;
  if ((needed + 7) / 8 != length) return AMRWB_PAYLOAD_TRAILING_BYTES;

  reader->payload = payload;
  reader->length = length;
  reader->format = format;
  reader->cmr = b_unpackb(payload, 0, 4);
  reader->count = count;
  reader->next = 0;
  reader->toc_pos = toc_start(format);
  reader->data_pos = pos;
  return AMRWB_PAYLOAD_OK;
}

bool amrwb_payload_next(amrwb_payload_reader *reader, uint8_t storage[AMRWB_STORAGE_BYTES],
                        unsigned *type, bool *good) {
  if (reader->next == reader->count) return false;
  *type = b_unpackb(reader->payload, reader->toc_pos + 1, 4);
  *good = b_unpackb(reader->payload, reader->toc_pos + 5, 1) != 0;
  uint16_t bits = (uint16_t)amrwb_frame_bits(*type);
  memset(storage, 0, AMRWB_STORAGE_BYTES);
  storage[0] = (uint8_t)(*type << 3 | (unsigned)*good << 2);
  b_copy(reader->payload, reader->data_pos, storage, 8, bits);
  reader->toc_pos += toc_entry_bits(reader->format);
  reader->data_pos += frame_span(reader->format, *type);
  ++reader->next;
  return true;
}
