/*
 * sender.h - the sending side of the call.
 *
 * The timer service paces it: every 20 ms, on the dispatch thread, it
 * encodes the next 20 ms of speech, hands the frame to the packetiser in
 * the DSP's little-endian words, and sends a packet through the impairment
 * once it holds its frames. Every second it sends SR + SDES, at the end SR
 * + SDES + BYE, and it reads the receiver's reports to learn the round trip.
 */
#ifndef VOICE_CALL_SENDER_H
#define VOICE_CALL_SENDER_H

#include <netinet/in.h>
#include <semaphore.h>
#include <stdbool.h>
#include <stdint.h>

#include "amrwb_payload.h"
#include "capture.h"
#include "codec.h"
#include "impairment.h"
#include "net.h"
#include "rtcp.h"

enum { SENDER_MAX_FRAMES_PER_PACKET = 20 };

typedef struct sender_config {
  const int16_t *pcm;
  uint32_t frames; /* 20 ms frames to send */
  amrwb_format format;
  uint8_t payload_type;
  unsigned frames_per_packet;
  bool dtx;
  uint64_t seed;
  double loss, reorder, duplicate;
  capture *sent, *received; /* or null */
  const char *cname;
} sender_config;

typedef struct sender {
  sender_config config;
  udp_pair pair;
  struct sockaddr_in peer_rtp, peer_rtcp;
  speech_encoder encoder;
  impairment imp;
  int16_t timer;

  uint32_t tick; /* 20 ms frames encoded so far */
  uint32_t ssrc, first_timestamp;
  uint16_t sequence, first_sequence;
  uint32_t timestamp; /* of the next frame */
  bool last_was_speech;
  amrwb_dsp_frame pending[SENDER_MAX_FRAMES_PER_PACKET];
  unsigned pending_count;
  uint32_t pending_timestamp;
  bool pending_marker;

  uint32_t packets, octets, frames_sent, talkspurts;
  uint8_t (*encoded)[AMRWB_STORAGE_BYTES]; /* the encoder's output, frame by frame */
  int64_t start_ns, expected_ns;
  int64_t *lateness_ns; /* per frame: callback entry minus the timer's expiry */

  /* What the peer's reports said. */
  uint32_t reports;
  rtcp_block last_block;
  bool have_rtt;
  uint32_t rtt_us;
  bool peer_bye;

  bool failed;
  char error[256];
  sem_t done;
} sender;

/* Opens the sockets (bound to local, connected to peer), the encoder and
 * the timer, and starts sending; false with one line in s->error. */
bool sender_start(sender *s, const sender_config *config, const struct sockaddr_in *local,
                  const struct sockaddr_in *peer);
/* Waits until the last frame is out, at most the call's length and a few
 * seconds; false when the timer stopped. */
bool sender_wait(sender *s);
/* Reads the peer's reports for at most timeout_ms or until its BYE. */
void sender_drain(sender *s, int timeout_ms);
void sender_close(sender *s);

#endif /* VOICE_CALL_SENDER_H */
