/*
 * video_stream.h - the call's video stream: H.264 over RTP beside the voice.
 *
 * The sending side runs a thread of its own on an absolute schedule of
 * 1/fps: it draws the moving test picture (or reads --video-input), encodes
 * it, packetises it through the impairment onto its own socket pair, sends
 * an SR + SDES every second and answers a PLI with an IDR. The receiving
 * side has its own socket pair, read by the call's one network thread
 * beside the voice's into the one bounded queue; the call's one receiving
 * thread (receive_path.h) hands the video's packets to the video's own
 * thread, so that decoding a picture never holds up the voice. There it
 * validates the source, reassembles and decodes access units, and shows
 * each picture when its wall-clock time, through the video SRs, is that of
 * the audio frame being played, through the audio SRs. On damage it sends
 * RR + SDES + PLI.
 */
#ifndef VOICE_CALL_VIDEO_STREAM_H
#define VOICE_CALL_VIDEO_STREAM_H

#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>

#include "capture.h"
#include "impairment.h"
#include "lumo/qword.h"
#include "net.h"
#include "reception.h"
#include "video_receiver.h"
#include "video_sdp.h"
#include "video_sender.h"

enum {
  VIDEO_WIDTH = 320,
  VIDEO_HEIGHT = 240,
  VIDEO_PAYLOAD_TYPE = 97,
  VIDEO_MAX_PICTURES = 1 << 16,
  VIDEO_ANSWER_GOAL_MS = 300, /* damage to the next IDR decoded */
  VIDEO_GRACE_PICTURES = 2,   /* an incomplete unit is given up this late */
  VIDEO_OWN_DELAY_MS = 200,   /* without audio: pictures shown this long after the first came */
  VIDEO_REPORT_INTERVAL_MS = 1000, /* SRs and RRs of the video, once a second */
  VIDEO_WAIT_MS = 2,               /* the longest the receiving thread waits between displays */
};

typedef struct video_stream_config {
  unsigned fps, kbps, pictures; /* pictures to send */
  size_t mtu;
  const char *input;     /* YUV4MPEG2 to send, or null: the test picture */
  const char *h264_path; /* the encoded stream kept, or null */
  const char *output;    /* YUV4MPEG2 of the pictures shown, or null */
  double loss, reorder, duplicate;
  uint64_t random, impairment_seed;
  bool compare_source; /* PSNR against the source (the loopback call) */
  bool own_clock;      /* no audio: pictures shown on their arrival's clock */
  capture *sent;       /* every datagram as sent, beside the voice's, or null */
  capture *received;   /* every datagram as it arrived, or null */
} video_stream_config;

typedef struct video_stream {
  video_stream_config config;
  udp_pair tx, rx;
  bool have_tx, have_rx;
  struct sockaddr_in to_rtp, to_rtcp; /* the peer receiver's pair */
  video_sender sender;
  bool sender_open, receiver_open;
  bool received; /* this side receives: the summary has its figures */
  impairment imp;
  pthread_t send_thread;
  bool sending;
  int64_t send_start_ns; /* when the first picture went: the media clock's start */
  atomic_bool stop;
  char error[256];
  bool failed;

  /* The audio clock, as the audio receiver tells it (under lock). */
  pthread_mutex_t lock;
  bool have_audio_sr, have_audio_play;
  qword audio_sr_ntp;
  uint32_t audio_sr_rtp;
  uint32_t audio_first, audio_played; /* RTP timestamps of frames played */
  int64_t audio_played_ns;            /* when the last one was played */

  /* The receiving thread's. */
  video_sdp sdp;
  video_receiver receiver;
  packet_queue inbox; /* from the call's receiving thread */
  network *net;       /* whose bound the inbox counts in */
  pthread_t receive_thread;
  bool receiving;
  atomic_bool receive_stop, over;
  int64_t receive_start_ns, idle_ns;
  uint32_t overflow; /* the video's datagrams the network queue had no room for */
  bool have_source;
  uint32_t source, ssrc;
  reception stats;
  bool have_video_sr, have_first;
  qword video_sr_ntp;
  uint32_t video_sr_rtp, first_timestamp, last_timestamp;
  int64_t first_arrival_ns;
  _Atomic int64_t last_packet_ns;
  bool got_bye;
  struct sockaddr_in peer_rtcp;
  bool have_peer;
  unsigned next_display;
  int64_t next_report_ns;
  uint32_t malformed, foreign, reports_received;
  /* lip sync and quality of the pictures shown */
  unsigned synced, unsynced;
  double av_sum_ms, av_max_ms;
  unsigned psnr_count;
  double psnr_sum, psnr_min;
  y4m_reader source_reader;
  picture source_picture;
  unsigned source_index;
  /* damage answered: from a damaged unit to the first packet of the next IDR */
  bool damage_pending, end_pending; /* end_pending: damage in the last 300 ms */
  int64_t damage_ns;
  uint32_t damage_timestamp;
  bool have_idr;
  uint32_t idr_timestamp;              /* the latest IDR a packet came of */
  unsigned answered, over_goal, never; /* answered counts those over the goal too */
  double answer_max_ms;
  /* the pictures decoded, for the loopback check */
  uint32_t *decoded_timestamp;
  uint64_t *decoded_hash;
  unsigned decoded_count;

  /* The sending thread's. */
  unsigned plis_received, idr_answers;
} video_stream;

/* Opens the receiver's pair on rx_local (port 0: any free pair), and when
 * sending the sender's pair and the encoder; false with one line in error. */
bool video_stream_open(video_stream *v, const video_stream_config *config,
                       const struct sockaddr_in *rx_local, bool send);
/* The m=video section for the receiver's port (the sender's parameter sets). */
size_t video_stream_sdp(video_stream *v, char *text, size_t size, uint16_t port);
/* Reads the call's SDP, prints the picture size line and opens the
 * reassembly and the decoder. */
bool video_stream_receive(video_stream *v, const char *sdp_text);
/* Starts the video's own receiving thread, which takes the packets of its
 * pair that the call's receiving thread hands over (each counted in net's
 * bound until it takes it), validates, reassembles, decodes and shows them
 * and sends the PLIs and reports, as long as the call lasts; the video
 * alone (own_clock) is over after idle_s without a packet, or after the
 * BYE. */
bool video_stream_run(video_stream *v, network *net, double idle_s);
/* From the call's receiving thread: a datagram of the video's pair. */
void video_stream_hand(video_stream *v, packet *p);
/* Whether the video alone is over (its thread says so). */
bool video_stream_over(video_stream *v);
/* Ends the video's receiving thread after what it was handed, and frees
 * what is left. */
void video_stream_stop(video_stream *v);
void video_stream_display(video_stream *v, int64_t now_ns);
/* Starts the sending thread towards the receiver's pair at to (RTP; RTCP
 * on the next port). */
bool video_stream_send(video_stream *v, const struct sockaddr_in *to);
/* What the audio receiver tells: the audio stream's SRs and the frame it plays. */
void video_stream_audio_report(void *context, const qword ntp, uint32_t rtp_timestamp);
void video_stream_audio_played(void *context, uint32_t rtp_timestamp, int64_t now_ns);
/* Ends both sides: the sender's last picture has gone; the receiver shows
 * what it holds. */
void video_stream_finish(video_stream *v);
void video_stream_close(video_stream *v);
/* 64-bit FNV-1a of a picture's planes. */
uint64_t video_picture_hash(const picture *p);

#endif /* VOICE_CALL_VIDEO_STREAM_H */
