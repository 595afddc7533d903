/*
 * sender.h - the sending side of the call.
 *
 * The timer service paces it: every 20 ms, on the dispatch thread, it
 * encodes the next 20 ms of speech, hands the frame to the packetiser in
 * the DSP's little-endian words, and sends a packet through the impairment
 * once it holds its frames. It sends SR + SDES at the intervals of RFC 3550
 * section 6.3, at the end SR + SDES + BYE, and it reads the receiver's
 * reports to learn the round trip. A send that the network refuses (ICMP
 * unreachable) is counted and the sender goes on, as an RTP sender does.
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
  uint64_t random; /* seeds the SSRC, the numbering and the report times */
  uint64_t impairment_seed;
  double loss, reorder, duplicate;
  capture *sent, *received; /* or null */
  double rtcp_minimum_s;
  double session_bytes_per_s;
} sender_config;

typedef struct sender {
  sender_config config;
  udp_pair pair;
  struct sockaddr_in peer_rtp, peer_rtcp;
  speech_encoder encoder;
  impairment imp;
  int16_t timer;
  char cname[96]; /* sender.PID@ the address it sends from */
  int64_t next_report_ns;
  double rtcp_average_bytes;
  bool sent_report;
  uint32_t send_failures, refused; /* media sends that failed; of them, refused by ICMP */
  int last_errno;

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
