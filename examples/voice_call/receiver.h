/*
 * receiver.h - the receiving side of the call.
 *
 * The network thread reads both sockets and queues what arrives; the
 * receiver's own thread takes each packet off the queue, checks it, keeps
 * the reception statistics, orders the media in the jitter buffer and plays
 * it out through the decoder into a WAV file, concealing what is missing.
 * Every second it sends RR + SDES to the sender, and RR + SDES + BYE when
 * the call ends: on the sender's BYE, or after a time without packets.
 */
#ifndef VOICE_CALL_RECEIVER_H
#define VOICE_CALL_RECEIVER_H

#include <netinet/in.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>

#include "amrwb_payload.h"
#include "capture.h"
#include "codec.h"
#include "jitter_buffer.h"
#include "net.h"
#include "reception.h"
#include "wav.h"

typedef struct receiver_config {
  amrwb_format format;
  uint8_t payload_type;
  int idle_ms;              /* the call ends after this long without a packet */
  const char *output_path;  /* the WAV of what was played */
  capture *sent, *received; /* or null */
  const char *cname;
  bool keep_frames; /* remember every frame played, for the loopback check */
} receiver_config;

/* A frame as it was played, for the loopback check. */
typedef struct played_frame {
  uint32_t timestamp;
  uint8_t storage[AMRWB_STORAGE_BYTES];
} played_frame;

typedef struct receiver {
  receiver_config config;
  udp_pair pair;
  network net;
  reception stats;
  jitter_buffer jb;
  speech_decoder decoder;
  wav_writer wav;
  uint32_t ssrc; /* ours, in the reports */

  bool have_source;
  uint32_t source; /* the sender's SSRC */
  bool have_peer;
  struct sockaddr_in peer_rtcp; /* where the reports go */
  char peer_cname[256];

  bool timeline;
  uint32_t next_timestamp; /* of the frame due next in playout */
  uint32_t first_timestamp, last_timestamp;

  /* Frames. */
  uint32_t received, late, duplicated, concealed, gap_concealed, damaged, no_data, sid;
  /* Packets: distinct media packets, then those dropped. */
  uint32_t packets, malformed, foreign, rtcp_malformed, reports;
  uint32_t talkspurts;
  played_frame *played;
  size_t played_count, played_capacity;

  int64_t last_packet_ns, next_report_ns;
  bool got_bye, idle;
  bool failed;
  char error[256];
  pthread_t thread;
  bool running;
} receiver;

/* Opens the sockets on local (port 0: any free pair); false with one line
 * in r->error. */
bool receiver_open(receiver *r, const struct sockaddr_in *local);
/* Opens the decoder and the WAV and starts the two threads; false with one
 * line in r->error. */
bool receiver_run(receiver *r, const receiver_config *config);
/* Waits for the end of the call and closes everything; also after a failed
 * open or run. */
void receiver_wait(receiver *r);
/* Frees what receiver_wait left for the summary. */
void receiver_close(receiver *r);
/* Frames lost on the way, as far as the receiver can tell. */
uint32_t receiver_lost(const receiver *r);

#endif /* VOICE_CALL_RECEIVER_H */
