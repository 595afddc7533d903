/*
 * video_sender.h - the sending side of the call's video: pictures in,
 * RTP packets out. Each picture is encoded, cut into RFC 6184 payloads and
 * sent as RTP packets of its own SSRC on the 90 kHz clock, the marker on
 * the last packet of each picture; a PLI from the receiver makes the next
 * picture an IDR. Encoded access units can be kept as a .264 file (Annex
 * B), for the receiver's check against a direct decode.
 *
 * Pictures are sent from one thread (the sender's timer callbacks), PLIs
 * come from another (the one that reads the sender's RTCP socket): the IDR
 * request between them is atomic, and each counter is its one thread's.
 */
#ifndef VOICE_CALL_VIDEO_SENDER_H
#define VOICE_CALL_VIDEO_SENDER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "h264_codec.h"
#include "y4m.h"

/* Hands one RTP datagram to the network (the impairment, sendto, the
 * capture). */
typedef void (*video_send_func)(void *context, const uint8_t *datagram, size_t length);

typedef struct video_sender_config {
  unsigned width, height, fps, kbps;
  size_t mtu; /* RTP packets at most this long, header included */
  uint8_t payload_type;
  uint32_t ssrc;
  uint16_t first_sequence;
  uint32_t first_timestamp;
  const char *h264_path; /* the encoded stream, or null */
} video_sender_config;

typedef struct video_sender {
  video_sender_config config;
  video_encoder encoder;
  FILE *h264;
  uint16_t sequence;
  /* what the summary and the sender reports count */
  unsigned pictures, packets, fragments, staps, plis;
  uint32_t octets;         /* payload octets sent, as an SR counts them */
  uint32_t last_timestamp; /* of the last picture sent */
} video_sender;

/* Opens the encoder (and the .264 file); false with one line in error. */
bool video_sender_open(video_sender *s, const video_sender_config *config, char *error,
                       size_t size);
/* The RTP timestamp of picture index. */
uint32_t video_sender_timestamp(const video_sender *s, unsigned index);
/* Encodes picture index and sends its packets through send; false when
 * the encoder failed. */
bool video_sender_send(video_sender *s, const picture *p, unsigned index, video_send_func send,
                       void *context);
/* A PLI came: the next picture is an IDR. */
void video_sender_pli(video_sender *s);
/* The m=video section for a stream to port, with the encoder's parameter
 * sets; its length, or 0 when it does not fit. Before the first picture. */
size_t video_sender_sdp(video_sender *s, char *text, size_t size, uint16_t port);
/* Closes; false when the .264 file failed to write. */
bool video_sender_close(video_sender *s);

#endif /* VOICE_CALL_VIDEO_SENDER_H */
