/*
 * h264_payload.c - cutting access units into RFC 6184 payloads, and
 * checking and walking the payloads a peer sends.
 */
#include "h264_payload.h"

#include "lumo/bit_copy.h"
#include "lumo/bit_pack.h"

enum {
  RTP_HEADER_OCTETS = 12,
  STAP_SIZE_OCTETS = 2,
  FU_HEADER_OCTETS = 2,       /* the indicator and the FU header */
  COPY_RUN_BYTES = 65535 / 8, /* the most whole bytes one b_copy moves */
};

void h264_copy_bytes(const uint8_t *src, uint8_t *dst, size_t n) {
  if (n <= COPY_RUN_BYTES) { /* every packet's bytes: one call */
    b_copy(src, 0, dst, 0, (uint16_t)(8 * n));
    return;
  }
  for (size_t done = 0; done < n;) {
    size_t run = n - done < COPY_RUN_BYTES ? n - done : COPY_RUN_BYTES;
    b_copy(src + done, 0, dst + done, 0, (uint16_t)(8 * run));
    done += run;
  }
}

static bool parameter_set(const h264_nal *nal) {
  if (nal->length == 0) return false;
  unsigned type = h264_nal_type(nal->bytes[0]);
  return type == H264_NAL_SPS || type == H264_NAL_PPS;
}

void h264_packetiser_start(h264_packetiser *p, const h264_nal *nal, unsigned count, size_t mtu) {
  if (mtu < H264_MTU_MIN) mtu = H264_MTU_MIN;
  if (mtu > H264_MTU_MAX) mtu = H264_MTU_MAX;
  p->nal = nal;
  p->count = count;
  p->capacity = mtu - RTP_HEADER_OCTETS;
  p->next = 0;
  p->sent = 0;
  while (p->next < p->count && p->nal[p->next].length == 0) ++p->next;
}

/* Passes the unit just sent and any empty ones after it. */
static void advance(h264_packetiser *p, unsigned units) {
  p->next += units;
  p->sent = 0;
  while (p->next < p->count && p->nal[p->next].length == 0) ++p->next;
}

/* How many parameter sets from the next unit on fit in one STAP-A. */
static unsigned stap_units(const h264_packetiser *p) {
  size_t bytes = 1;
  unsigned units = 0;
  for (unsigned i = p->next; i < p->count && parameter_set(&p->nal[i]); ++i, ++units) {
    bytes += STAP_SIZE_OCTETS + p->nal[i].length;
    if (bytes > p->capacity) break;
  }
  return units;
}

static size_t write_stap(h264_packetiser *p, uint8_t *payload, unsigned units) {
  uint8_t nri = 0;
  size_t at = 1;
  for (unsigned i = 0; i < units; ++i) {
    const h264_nal *nal = &p->nal[p->next + i];
    uint8_t unit_nri = b_unpackb(nal->bytes, 1, 2);
    if (unit_nri > nri) nri = unit_nri; /* the STAP-A matters as its most important unit */
    b_packw((uint16_t)nal->length, payload, 8 * (uint32_t)at, 16);
    h264_copy_bytes(nal->bytes, payload + at + STAP_SIZE_OCTETS, nal->length);
    at += STAP_SIZE_OCTETS + nal->length;
  }
  b_packb(0, payload, 0, 1);
  b_packb(nri, payload, 1, 2);
  b_packb(H264_STAP_A, payload, 3, 5);
  advance(p, units);
  return at;
}

static size_t write_fragment(h264_packetiser *p, uint8_t *payload) {
  const h264_nal *nal = &p->nal[p->next];
  if (p->sent == 0) p->sent = 1; /* the unit's header octet travels in the FU headers */
  size_t room = p->capacity - FU_HEADER_OCTETS, left = nal->length - p->sent;
  size_t bytes = left < room ? left : room;
  bool start = p->sent == 1, end = bytes == left;
  /* The indicator (F 0, the unit's NRI, type 28) and the FU header (S, E,
   * R 0, the unit's type) as one 16-bit field. */
  unsigned header = nal->bytes[0];
  uint16_t fu = (uint16_t)((header & 0x60u) << 8 | H264_FU_A << 8 | (unsigned)start << 7 |
                           (unsigned)end << 6 | h264_nal_type(nal->bytes[0]));
  b_packw(fu, payload, 0, 16);
  h264_copy_bytes(nal->bytes + p->sent, payload + FU_HEADER_OCTETS, bytes);
  p->sent += bytes;
  if (end) advance(p, 1);
  return FU_HEADER_OCTETS + bytes;
}

size_t h264_packetiser_next(h264_packetiser *p, uint8_t *payload, h264_packet_kind *kind,
                            bool *last) {
  if (p->next >= p->count) return 0;
  const h264_nal *nal = &p->nal[p->next];
  unsigned units = p->sent == 0 && parameter_set(nal) ? stap_units(p) : 0;
  size_t length;
  if (units >= 2) {
    *kind = H264_STAP;
    length = write_stap(p, payload, units);
  } else if (p->sent == 0 && nal->length <= p->capacity) {
    *kind = H264_SINGLE;
    h264_copy_bytes(nal->bytes, payload, nal->length);
    length = nal->length;
    advance(p, 1);
  } else {
    *kind = H264_FRAGMENT;
    length = write_fragment(p, payload);
  }
  *last = p->next >= p->count;
  return length;
}

const char *h264_payload_error_text(h264_payload_error error) {
  switch (error) {
    case H264_PAYLOAD_OK: return "valid";
    case H264_PAYLOAD_EMPTY: return "empty payload";
    case H264_PAYLOAD_FORBIDDEN_BIT: return "forbidden bit set";
    case H264_PAYLOAD_UNSUPPORTED: return "payload type not in packetization-mode 1";
    case H264_PAYLOAD_STAP_PAST_END: return "STAP-A unit runs past the packet";
    case H264_PAYLOAD_STAP_EMPTY_UNIT: return "STAP-A unit of no octet";
    case H264_PAYLOAD_FU_SHORT: return "FU-A without fragment bytes";
    case H264_PAYLOAD_FU_START_AND_END: return "FU-A fragment both first and last";
    case H264_PAYLOAD_FU_BAD_TYPE: return "FU-A of a type that cannot be fragmented";
  }
  return "?";
}

/* Walks the STAP-A's size fields to the end: each must lead to a unit of at
 * least one octet inside the packet, and the last must end with it. */
static h264_payload_error check_stap(const uint8_t *b, size_t length) {
  if (length == 1) return H264_PAYLOAD_STAP_EMPTY_UNIT;
  for (size_t at = 1; at < length;) {
    if (length - at < STAP_SIZE_OCTETS) return H264_PAYLOAD_STAP_PAST_END;
    size_t size = b_unpackw(b, 8 * (uint32_t)at, 16);
    if (size == 0) return H264_PAYLOAD_STAP_EMPTY_UNIT;
    if (size > length - at - STAP_SIZE_OCTETS) return H264_PAYLOAD_STAP_PAST_END;
    if (b_unpackb(b, 8 * (uint32_t)(at + STAP_SIZE_OCTETS), 1)) return H264_PAYLOAD_FORBIDDEN_BIT;
    at += STAP_SIZE_OCTETS + size;
  }
  return H264_PAYLOAD_OK;
}

static h264_payload_error check_fu(h264_payload_reader *r) {
  if (r->length <= FU_HEADER_OCTETS) return H264_PAYLOAD_FU_SHORT;
  const uint8_t *b = r->payload;
  r->start = b_unpackb(b, 8, 1) != 0;
  r->end = b_unpackb(b, 9, 1) != 0;
  unsigned type = b_unpackb(b, 11, 5);
  if (r->start && r->end) return H264_PAYLOAD_FU_START_AND_END;
  if (type == 0 || type >= H264_STAP_A) return H264_PAYLOAD_FU_BAD_TYPE;
  r->nal_header = (uint8_t)(b[0] & 0xE0u) | (uint8_t)type; /* F and NRI from the indicator */
  return H264_PAYLOAD_OK;
}

static h264_payload_error check(h264_payload_reader *r, const uint8_t *payload, size_t length) {
  r->payload = payload;
  r->length = length;
  r->at = 0;
  r->type = 0;
  r->start = r->end = false;
  r->nal_header = 0;
  if (length == 0) return H264_PAYLOAD_EMPTY;
  if (b_unpackb(payload, 0, 1)) return H264_PAYLOAD_FORBIDDEN_BIT;
  r->type = b_unpackb(payload, 3, 5);
  if (r->type == H264_STAP_A) {
    r->at = 1;
    return check_stap(payload, length);
  }
  if (r->type == H264_FU_A) return check_fu(r);
  if (r->type == 0 || r->type > 23) return H264_PAYLOAD_UNSUPPORTED;
  return H264_PAYLOAD_OK;
}

h264_payload_error h264_payload_open(h264_payload_reader *r, const uint8_t *payload,
                                     size_t length) {
  h264_payload_error error = check(r, payload, length);
  if (error != H264_PAYLOAD_OK) r->at = length; /* nothing to hand on */
  return error;
}

bool h264_payload_next(h264_payload_reader *r, h264_nal *piece) {
  if (r->at >= r->length) return false;
  if (r->type == H264_STAP_A) {
    size_t size = b_unpackw(r->payload, 8 * (uint32_t)r->at, 16);
    piece->bytes = r->payload + r->at + STAP_SIZE_OCTETS;
    piece->length = size;
    r->at += STAP_SIZE_OCTETS + size;
    return true;
  }
  size_t skip = r->type == H264_FU_A ? FU_HEADER_OCTETS : 0;
  piece->bytes = r->payload + skip;
  piece->length = r->length - skip;
  r->at = r->length;
  return true;
}
