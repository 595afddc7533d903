/*
 * h264_payload.h - the H.264 RTP payload of RFC 6184, packetization-mode 1.
 *
 * An access unit (one coded picture) is a run of NAL units, each starting
 * with a one-octet header: F (forbidden, zero), NRI (2 bits, how much the
 * unit matters) and the type (5 bits). Mode 1 sends them in decoding order
 * in three kinds of payload:
 *
 *   single NAL unit   the unit as it is (types 1 to 23)
 *   STAP-A (24)       one header octet, then units each behind a 16-bit
 *                     size: here the SPS and PPS that go before each IDR
 *   FU-A (28)         a unit too long for one packet, in fragments: an
 *                     indicator octet (F, NRI, 28), an FU header (S: the
 *                     first fragment, E: the last, R, the unit's type), then
 *                     the fragment's bytes; the unit's own header octet is
 *                     not sent
 *
 * The RTP marker goes on the last packet of an access unit, and every
 * packet of the unit carries its 90 kHz timestamp. Headers are written
 * with b_pack* and read with b_unpack*; NAL bytes move with b_copy.
 */
#ifndef VOICE_CALL_H264_PAYLOAD_H
#define VOICE_CALL_H264_PAYLOAD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

enum {
  H264_NAL_SLICE = 1,
  H264_NAL_IDR = 5,
  H264_NAL_SEI = 6,
  H264_NAL_SPS = 7,
  H264_NAL_PPS = 8,
  H264_STAP_A = 24,
  H264_FU_A = 28,
  H264_CLOCK_RATE = 90000,
  H264_PAYLOAD_TYPE = 97,
  /* The largest RTP packet, header included, as ffmpeg's pkt_size counts. */
  H264_MTU_DEFAULT = 1200,
  H264_MTU_MIN = 12 + 3, /* an FU-A with one byte of fragment */
  H264_MTU_MAX = 4096,   /* the receiver's largest datagram (PACKET_MAX_BYTES) */
};

/* One NAL unit without its start code: its header octet, then its bytes. */
typedef struct h264_nal {
  const uint8_t *bytes;
  size_t length;
} h264_nal;

static inline unsigned h264_nal_type(uint8_t header) { return header & 0x1Fu; }

typedef enum h264_packet_kind { H264_SINGLE, H264_STAP, H264_FRAGMENT } h264_packet_kind;

/*
 * Cuts one access unit into payloads. The units stay the caller's and must
 * not change until the last payload is written. A run of two or more
 * parameter sets that fits in one packet goes as a STAP-A, any other unit
 * that fits as a single NAL unit packet, a longer one as FU-A fragments; an
 * empty unit is skipped.
 */
typedef struct h264_packetiser {
  const h264_nal *nal;
  unsigned count;
  size_t capacity; /* payload bytes a packet holds: the MTU less the RTP header */
  unsigned next;   /* the unit the next payload starts or continues */
  size_t sent;     /* its bytes already sent as fragments, its header octet counted */
} h264_packetiser;

/* Starts on count units with packets of at most mtu bytes (clamped to
 * H264_MTU_MIN..H264_MTU_MAX), RTP header included. */
void h264_packetiser_start(h264_packetiser *p, const h264_nal *nal, unsigned count, size_t mtu);
/* Writes the next payload (at most the MTU less 12 bytes) into payload and
 * returns its length, or 0 once the access unit is done; *last says it is
 * the unit's last payload (the marker), *kind what it is. */
size_t h264_packetiser_next(h264_packetiser *p, uint8_t *payload, h264_packet_kind *kind,
                            bool *last);

typedef enum h264_payload_error {
  H264_PAYLOAD_OK,
  H264_PAYLOAD_EMPTY,            /* no octet at all */
  H264_PAYLOAD_FORBIDDEN_BIT,    /* F set: the peer marks the unit as damaged */
  H264_PAYLOAD_UNSUPPORTED,      /* type 0, 30, 31, or one mode 1 does not allow */
  H264_PAYLOAD_STAP_PAST_END,    /* a STAP-A size runs past the packet */
  H264_PAYLOAD_STAP_EMPTY_UNIT,  /* a STAP-A holds a unit of no octet, or none */
  H264_PAYLOAD_FU_SHORT,         /* an FU-A without a byte of fragment */
  H264_PAYLOAD_FU_START_AND_END, /* one fragment can't be both ends */
  H264_PAYLOAD_FU_BAD_TYPE,      /* an FU-A carrying a type 0 or 24 to 31 */
} h264_payload_error;

const char *h264_payload_error_text(h264_payload_error error);

/* Walks one received payload. */
typedef struct h264_payload_reader {
  const uint8_t *payload;
  size_t length;
  unsigned type; /* the payload's: 1 to 23, H264_STAP_A or H264_FU_A */
  size_t at;     /* the next STAP-A unit's size field; past the end when done */
  /* an FU-A's fields */
  bool start, end;
  uint8_t nal_header; /* the fragmented unit's header octet, rebuilt */
} h264_payload_reader;

/* Checks the whole payload of length bytes; reads no byte outside it. */
h264_payload_error h264_payload_open(h264_payload_reader *r, const uint8_t *payload, size_t length);
/* The next piece: a single NAL unit, each unit of a STAP-A in turn, or an
 * FU-A's fragment bytes (without the unit's header octet, which nal_header
 * holds); false once all are handed on. Points into the payload. */
bool h264_payload_next(h264_payload_reader *r, h264_nal *piece);

/* Copies n bytes with b_copy, in runs b_copy's 16-bit bit count can hold. */
void h264_copy_bytes(const uint8_t *src, uint8_t *dst, size_t n);

#endif /* VOICE_CALL_H264_PAYLOAD_H */
