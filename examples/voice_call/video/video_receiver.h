/*
 * video_receiver.h - the receiving side of the call's video: RTP packets
 * of one H.264 stream in, pictures shown at their times out.
 *
 * Packets wait in the access-unit buffer until their picture is due on the
 * caller's clock, a position on the stream's 90 kHz timeline (the playout
 * clock maps wall-clock time to it through the stream's sender reports).
 * At each display tick the units due are taken out: a complete one is
 * decoded, a damaged one is not, and the receiver wants a keyframe until
 * the next IDR (the caller sends the PLI when video_receiver_wants_pli
 * says so); then the newest picture decoded is shown, written to the
 * YUV4MPEG2 file, or, when none came for this tick, the last good one is
 * shown again (frozen). The stream is one a Baseline encoder writes: its
 * pictures leave the decoder in the order they arrive.
 *
 * Everything runs on the video's receiving thread, the one that takes the
 * packets the call's receiving thread hands over and shows the pictures.
 */
#ifndef VOICE_CALL_VIDEO_RECEIVER_H
#define VOICE_CALL_VIDEO_RECEIVER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "au_buffer.h"
#include "h264_codec.h"
#include "video_sdp.h"
#include "y4m.h"

enum {
  VIDEO_UNIT_MAX_BYTES = 1 << 20, /* the largest access unit taken */
  VIDEO_PLI_INTERVAL_MS = 200,    /* a PLI again when no IDR came by then */
};

/* Told of each picture decoded, with the access unit it came from. */
typedef void (*video_picture_hook)(void *context, const picture *p, const access_unit *unit);

typedef struct video_receiver {
  au_buffer buffer;
  video_decoder decoder;
  access_unit unit;
  picture current;            /* the last good picture */
  uint32_t current_timestamp; /* its RTP timestamp */
  video_picture_hook on_picture;
  void *hook_context;
  bool fresh; /* current came since the last tick */
  const char *path;
  unsigned fps;
  y4m_writer out;
  int64_t last_pli_ns;
  bool pli_sent; /* for the damage being waited out */
  /* what the summary counts */
  unsigned packets, late, duplicates;
  unsigned complete, damaged, skipped, decoded, undecodable, shown, frozen, plis;
  unsigned fragments, staps;
  const char *last_damage;
  bool damage_new;           /* a unit was damaged since the caller last cleared this */
  uint32_t damage_timestamp; /* the first of them */
} video_receiver;

/* Opens the decoder, giving it the SDP's parameter sets when it has them
 * (sdp may be null); pictures go to path at fps a second. False with one
 * line in error. */
bool video_receiver_open(video_receiver *r, const video_sdp *sdp, const char *path, unsigned fps,
                         char *error, size_t size);
/* Takes a packet of the stream (its RTP header read and its SSRC and
 * payload type checked by the caller) with its extended sequence number;
 * the packet is the receiver's from now on. */
void video_receiver_packet(video_receiver *r, struct packet *p, uint32_t extended);
/* One display tick at position now on the stream's timeline: takes out
 * the complete units due by then and decodes them, gives up the units
 * still incomplete grace ticks after their time, and shows a picture. */
void video_receiver_tick(video_receiver *r, uint32_t now, uint32_t grace);
/* True when a PLI should go now (now_ns on CLOCK_MONOTONIC): the receiver
 * waits for an IDR after a damaged or undecodable unit, and no PLI went in
 * the last interval. */
bool video_receiver_wants_pli(video_receiver *r, int64_t now_ns);
/* Takes out and decodes everything left, shows each new picture, and
 * closes; false when the file failed to write. */
bool video_receiver_close(video_receiver *r);

#endif /* VOICE_CALL_VIDEO_RECEIVER_H */
