/*
 * sdp.h - the session description of the call's audio stream (RFC 4566,
 * with the AMR-WB parameters of RFC 4867).
 */
#ifndef VOICE_CALL_SDP_H
#define VOICE_CALL_SDP_H

#include <netinet/in.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "amrwb_payload.h"

enum { SDP_MAX_BYTES = 4096, SDP_PAYLOAD_TYPE = 96 };

typedef struct sdp_stream {
  struct sockaddr_in destination; /* c= address and m= port */
  uint8_t payload_type;
  amrwb_format format;
  unsigned ptime_ms;
  unsigned maxptime_ms; /* the most a packet may carry; 0: ptime_ms */
} sdp_stream;

/* Writes the description of the stream into text; returns its length. */
size_t sdp_write(char *text, size_t size, const sdp_stream *stream, uint32_t session);

/* Takes the description apart: finds the AMR-WB audio stream and its
 * payload format, and declines any other stream (decoding the parameter
 * sets a video stream carries, to name them). Prints what it found when
 * verbose. False with one line in error when there is no usable stream. */
bool sdp_read(const char *text, sdp_stream *stream, bool verbose, char *error, size_t size);

bool sdp_write_file(const char *path, const char *text, char *error, size_t size);
/* Reads a whole description (at most SDP_MAX_BYTES - 1 bytes) into text. */
bool sdp_read_file(const char *path, char text[SDP_MAX_BYTES], char *error, size_t size);

#endif /* VOICE_CALL_SDP_H */
