/*
 * h264_sps.h - the picture size out of an H.264 sequence parameter set,
 * and the parameter sets of an SDP's sprop-parameter-sets.
 *
 * The SPS's fields are mostly Exp-Golomb codes: n zero bits, a one, then n
 * bits more, for the value 2^n - 1 + those bits. They are read with
 * b_unpack* from the unit's RBSP, the unit with its emulation prevention
 * bytes (the 03 of each 00 00 03) taken out.
 */
#ifndef VOICE_CALL_H264_SPS_H
#define VOICE_CALL_H264_SPS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "h264_payload.h"

enum {
  H264_SPS_MAX_BYTES = 1024
}; /* more than the fields of an SPS with every scaling list take */

typedef struct h264_sps {
  uint8_t profile_idc, constraints, level_idc; /* the three octets of profile-level-id */
  unsigned id;
  unsigned chroma_format_idc; /* 1 (4:2:0) unless a high profile says otherwise */
  unsigned width, height;     /* the picture shown: coded size less the cropping */
  unsigned coded_width, coded_height;
} h264_sps;

/* Reads an SPS unit (its header octet first) of length bytes; false when
 * it is not an SPS, is cut short or holds a value out of range. Reads only
 * its bytes. */
bool h264_sps_parse(const uint8_t *nal, size_t length, h264_sps *sps);

enum { H264_SPROP_MAX_BYTES = 2048 }; /* the decoded bytes of every set together */

/* The parameter sets of a sprop-parameter-sets value. */
typedef struct h264_sprop {
  uint8_t bytes[H264_SPROP_MAX_BYTES];
  h264_nal sps, pps; /* the first of each kind; length 0 when absent */
  unsigned sets;     /* sets decoded, of any type */
  unsigned refused;  /* sets that were not Base64 or did not fit */
} h264_sprop;

/* Decodes each comma-separated set of value with DecodeBase64. True when
 * an SPS and a PPS were found. */
bool h264_sprop_decode(const char *value, h264_sprop *sprop);

#endif /* VOICE_CALL_H264_SPS_H */
