/*
 * video_sdp.h - the m=video section of the call's SDP: H.264 over RTP in
 * packetization-mode 1 (RFC 6184 section 8), with PLI keyframe requests
 * (RFC 4585), written for our stream and read from a peer's description.
 *
 *   m=video 5006 RTP/AVP 97
 *   a=rtpmap:97 H264/90000
 *   a=fmtp:97 profile-level-id=42C00D;packetization-mode=1;sprop-parameter-sets=Z0LADa...,aM48gA==
 *   a=rtcp-fb:97 nack pli
 */
#ifndef VOICE_CALL_VIDEO_SDP_H
#define VOICE_CALL_VIDEO_SDP_H

#include <netinet/in.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "h264_payload.h"
#include "h264_sps.h"

/* Writes the section for a stream to port with the stream's SPS and PPS;
 * returns its length, or 0 (and an empty text) when it does not fit in size. */
size_t video_sdp_write(char *text, size_t size, uint16_t port, uint8_t payload_type,
                       const h264_nal *sps, const h264_nal *pps);

/* What a description says of its first H.264 video stream. */
typedef struct video_sdp {
  struct sockaddr_in destination; /* c= address (the section's or the session's) and m= port */
  uint8_t payload_type;
  unsigned packetization_mode;
  bool pli;         /* a=rtcp-fb ... pli: the peer takes keyframe requests */
  bool have_sprop;  /* sprop-parameter-sets held an SPS and a PPS */
  h264_sprop sprop; /* points into itself: not to be copied */
  bool have_size;   /* and the SPS gave the picture size */
  h264_sps sps;
} video_sdp;

/* Finds the first m=video section over RTP/AVP whose format is
 * H264/90000 and takes its parameters; false with one line in error when
 * there is none, or when it asks for packetization-mode 2 (interleaved),
 * which needs a decoding-order buffer the call does not have; mode 0 is a
 * subset of mode 1 and reads as it. */
bool video_sdp_read(const char *text, video_sdp *v, char *error, size_t size);

/* "video 320x240, from sprop-parameter-sets", or why no size is known. */
void video_sdp_describe(const video_sdp *v, char *text, size_t size);

#endif /* VOICE_CALL_VIDEO_SDP_H */
