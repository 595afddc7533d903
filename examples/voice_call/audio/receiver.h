/*
 * receiver.h - the receiving side of the call.
 *
 * The data goes one way: the sockets, the call's one network thread and
 * its bounded queue, the call's one receiving thread (receive_path.h),
 * which hands each packet of the voice's pair to receiver_packet: taken
 * apart once - RTP header, source validation, payload - into frames keyed
 * by timestamp in the jitter buffer; then the playout clock, which every 20 ms on the timer
 * service's dispatch thread takes the frame due, or conceals the missing
 * one, through the decoder into the WAV. What the WAV holds is what a
 * listener heard, one frame a tick. The playout delay follows the measured
 * delay variation (playout_delay.h), one frame at a time: a frame is
 * concealed in addition (stretched) when the buffer is too shallow and one
 * dropped when it is too deep.
 *
 * The receiver trusts its peer for nothing: it plays one source, validated
 * as RFC 3550 appendix A.1 says (until one is, the latest source on
 * probation plays, so that the first frames are not late); once it is,
 * packets of any other SSRC are counted and never move its reports or end
 * its call; every size a peer controls has a bound; a peer's text is
 * escaped before it is printed. On the receiving thread, receiver_poll
 * sends RR + SDES at the intervals of RFC 3550 section 6.3, and RR + SDES +
 * BYE when the call ends: on the source's BYE, or after a time without
 * packets, once what the buffer holds has played.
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
#include "peer_text.h"
#include "playout_clock.h"
#include "playout_delay.h"
#include "reception.h"
#include "wav.h"

enum {
  RECEIVER_MAX_FRAMES_PER_PACKET = 50, /* --maxptime 1000 */
  RECEIVER_CANDIDATES = 4,
};

typedef struct receiver_config {
  amrwb_format format;
  uint8_t payload_type;
  unsigned max_frames;     /* frames a packet may carry: the SDP's maxptime / 20 */
  int idle_ms;             /* the call ends after this long without a packet */
  const char *output_path; /* the WAV of what was played */
  capture *sent;           /* every datagram it sends, or null */
  const char *cname;       /* or null: receiver.PID@ the address it sends from */
  bool keep_frames;        /* remember every frame played, for the loopback check */
  double rtcp_minimum_s;   /* RTCP_MIN_INTERVAL_S unless a test asks for less */
  double session_bytes_per_s;
  uint64_t random; /* seeds the report times */
  /* For the lip sync of a video beside the voice, or null: told of each SR
   * of the source (on the receiving thread) and of each frame the clock
   * plays, with its RTP timestamp (on the clock's thread). */
  void (*on_report)(void *context, const qword ntp, uint32_t rtp_timestamp);
  void (*on_play)(void *context, uint32_t rtp_timestamp, int64_t now_ns);
  void *hook_context;
} receiver_config;

/* A frame as it was played, for the loopback check. */
typedef struct played_frame {
  uint32_t timestamp;
  uint8_t storage[AMRWB_STORAGE_BYTES];
} played_frame;

/* One media packet taken apart: its frames, with their packet's times. */
typedef struct parsed_packet {
  bool held;
  uint32_t ssrc;
  uint16_t sequence;
  uint32_t timestamp;
  bool marker;
  int64_t arrival_ns;
  struct sockaddr_in from;
  unsigned count;
  buffered_frame frame[RECEIVER_MAX_FRAMES_PER_PACKET];
} parsed_packet;

typedef struct receiver {
  receiver_config config;
  udp_pair pair;
  uint32_t ssrc; /* ours, in the reports */
  char cname[96];

  /* The source, once valid; until then up to RECEIVER_CANDIDATES sources
   * on probation, of which the last to send plays, tentatively. */
  bool have_source;
  uint32_t source;
  reception stats; /* of the source */
  struct {
    bool used;
    uint32_t ssrc;
    reception stats;
  } candidate[RECEIVER_CANDIDATES];
  unsigned next_candidate;
  bool have_player;
  uint32_t player;    /* the SSRC whose frames the buffer holds */
  parsed_packet jump; /* a packet whose timestamp jumped, until the next confirms it */
  bool have_peer;
  struct sockaddr_in peer_rtcp; /* where the reports go */
  char peer_cname[PEER_TEXT_BYTES];
  char bye_reason[PEER_TEXT_BYTES];

  /* Shared by the receiving thread and the clock, under lock. */
  pthread_mutex_t lock;
  jitter_buffer jb;
  playout_delay delay;
  bool timeline;
  uint32_t ref_timestamp; /* the media time's reference */
  int64_t ref_ns;
  bool draining; /* the call is over: play what is held, then stop */
  bool stopped;  /* the clock has played its last tick */
  bool in_silence;
  int64_t last_media_ns;

  playout_clock clock;
  bool clock_started;
  speech_decoder decoder;
  wav_writer wav;

  /* Frames. */
  uint32_t received, late, duplicated, beyond, concealed, missing, damaged, no_data, sid;
  uint32_t played, ticks, comfort, stretched, shrunk, adaptations;
  int64_t delay_sum_ns, delay_max_ns; /* play time minus media time, of the frames played */
  /* Packets: accepted, then those dropped. */
  uint32_t packets, malformed, malformed_other_format, foreign, probation, jumps, timestamp_jumps,
      rtcp_malformed, reports, rtcp_foreign;
  uint32_t talkspurts;
  /* The longest pause in arrivals after playout began, and when the
   * playout was back at the target it had before it. */
  int64_t stall_ns, stall_end_ns, stall_target_ns, recovered_ns;
  bool recovering;
  played_frame *played_frames;
  size_t played_count, played_capacity;

  int64_t last_packet_ns, next_report_ns;
  int64_t end_ns;          /* the source's BYE and a grace after it */
  bool playing_out;        /* the call is over, the buffer plays out ... */
  int64_t play_out_end_ns; /* ... until its last tick, or this time */
  bool started, over;      /* over: the clock stopped and the BYE went */
  uint32_t overflow;       /* the voice's datagrams the network queue had no room for */
  double rtcp_average_bytes;
  bool sent_report;
  bool got_bye, idle;
  bool failed;
  char error[256];
} receiver;

/* Opens the sockets on local (port 0: any free pair); false with one line
 * in r->error. */
bool receiver_open(receiver *r, const struct sockaddr_in *local);
/* Opens the decoder and the WAV; false with one line in r->error. From
 * here on the receiving thread hands it packets and polls it. */
bool receiver_start(receiver *r, const receiver_config *config);
/* On the receiving thread: one datagram of the voice's pair (the caller
 * frees it). */
void receiver_packet(receiver *r, const packet *p, int64_t now_ns);
/* On the receiving thread, after each packet or wait: sends the reports
 * due and ends the call when it is over (the source's BYE, or idle), the
 * buffer played out; false from then on. */
bool receiver_poll(receiver *r, int64_t now_ns);
/* Ends the call now: the clock stops after at most what is due, the last
 * report and BYE go out. Once; receiver_poll calls it. */
void receiver_end(receiver *r);
/* Ends the call if it is not over and closes the WAV, the decoder and the
 * sockets; also after a failed open or start. No thread may be handing it
 * packets any more. */
void receiver_finish(receiver *r);
/* Frees what receiver_finish left for the summary. */
void receiver_close(receiver *r);
/* Frames lost on the way, as far as the receiver can tell: expected from
 * the sequence numbers, less those received. */
uint32_t receiver_lost(const receiver *r);

#endif /* VOICE_CALL_RECEIVER_H */
