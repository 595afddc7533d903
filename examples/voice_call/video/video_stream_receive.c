/*
 * video_stream_receive.c - the video's receiving thread: each datagram of
 * the video's pair that the call's receiving thread (receive_path.h) hands
 * over (the source validated, the damage answered, the access units to the
 * reassembly), and at each look at the clock the pictures due, the PLI and
 * the RR + SDES. The display itself is in video_stream.c.
 */
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lumo/helpers.h"
#include "rtcp.h"
#include "rtcp_pli.h"
#include "rtp.h"
#include "video_stream.h"

static void on_picture(void *context, const picture *p, const access_unit *unit) {
  video_stream *v = context;
  if (v->decoded_count < VIDEO_MAX_PICTURES) {
    v->decoded_timestamp[v->decoded_count] = unit->timestamp;
    v->decoded_hash[v->decoded_count] = video_picture_hash(p);
    ++v->decoded_count;
  }
}

static void send_receiver_report(video_stream *v, bool pli) {
  if (!v->have_peer) return;
  uint8_t b[RTCP_MAX_BYTES];
  rtcp_block block;
  reception_block(&v->stats, v->source, monotonic_ns(), &block);
  size_t n = rtcp_write_rr(b, v->ssrc, &block);
  char cname[64];
  snprintf(cname, sizeof cname, "video-receiver.%d@127.0.0.1", (int)getpid());
  n += rtcp_write_sdes(b + n, v->ssrc, cname);
  if (pli) n += rtcp_write_pli(b + n, v->ssrc, v->source);
  capture_datagram(v->config.sent, &v->rx.rtcp_local, &v->peer_rtcp, b, n);
  sendto(v->rx.rtcp, b, n, 0, (const struct sockaddr *)&v->peer_rtcp, sizeof v->peer_rtcp);
}

static void receive_control(video_stream *v, const packet *p) {
  static rtcp_compound c; /* the receiving thread's alone */
  const char *why;
  if (!rtcp_read(p->bytes, p->length, &c, &why)) {
    ++v->malformed;
    return;
  }
  if (!v->have_source || c.ssrc != v->source) {
    ++v->foreign;
    return;
  }
  if (c.sender_report) {
    qw_equ(v->video_sr_ntp, c.info.ntp);
    v->video_sr_rtp = c.info.rtp_timestamp;
    v->have_video_sr = true;
    reception_sender_report(&v->stats, c.info.ntp, p->arrival_ns);
    v->peer_rtcp = p->from;
    v->have_peer = true;
    ++v->reports_received;
  }
  for (unsigned i = 0; c.bye && i < c.bye_count; ++i)
    v->got_bye = v->got_bye || c.bye_ssrc[i] == v->source;
}

/* Whether an RTP payload is of an IDR: its parameter sets in a STAP-A, or
 * an IDR slice whole or in a fragment (any, as the first may be lost). */
static bool starts_idr(const uint8_t *payload, size_t length) {
  if (length < 2) return false;
  unsigned type = payload[0] & 0x1F;
  if (type == 24) return length > 3 && (payload[3] & 0x1F) == 7;
  if (type == 28) return (payload[1] & 0x1F) == 5;
  return type == 5 || type == 7;
}

/* A damaged unit is answered when a new IDR's first packet comes after it. */
static void answer_damage(video_stream *v, int64_t now_ns) {
  if (!v->damage_pending) return;
  double ms = (double)(now_ns - v->damage_ns) / 1e6;
  v->damage_pending = false;
  ++v->answered;
  if (ms > v->answer_max_ms) v->answer_max_ms = ms;
  if (ms > VIDEO_ANSWER_GOAL_MS) ++v->over_goal;
}

static void receive_media(video_stream *v, packet *p) {
  rtp_header h;
  if (!rtp_read_header(p->bytes, p->length, &h) || h.payload_type != v->sdp.payload_type) {
    ++v->malformed;
    lumo_free(p);
    return;
  }
  if (!v->have_source) {
    v->have_source = true;
    v->source = h.ssrc;
  }
  if (h.ssrc != v->source) {
    ++v->foreign;
    lumo_free(p);
    return;
  }
  if (!v->have_peer) {
    v->peer_rtcp = next_port(&p->from);
    v->have_peer = true;
  }
  reception_verdict verdict = reception_packet(&v->stats, h.sequence);
  /* The SDP named one stream and its first SSRC is held to: its packets on
   * probation count too (the first carries the parameter sets). */
  if (verdict == RECEPTION_JUMP) {
    lumo_free(p);
    return;
  }
  reception_transit(&v->stats, h.timestamp, p->arrival_ns);
  if (!v->have_first) {
    v->have_first = true;
    v->first_timestamp = v->last_timestamp = h.timestamp;
    v->first_arrival_ns = p->arrival_ns;
  }
  atomic_store(&v->last_packet_ns, p->arrival_ns);
  if ((int32_t)(h.timestamp - v->last_timestamp) > 0) v->last_timestamp = h.timestamp;
  bool idr = starts_idr(p->bytes + h.payload_offset, h.payload_length);
  if (idr && (!v->have_idr || (int32_t)(h.timestamp - v->idr_timestamp) > 0)) {
    v->have_idr = true;
    v->idr_timestamp = h.timestamp;
  }
  if (v->damage_pending && (int32_t)(h.timestamp - v->damage_timestamp) > 0 && idr)
    answer_damage(v, p->arrival_ns);
  video_receiver_packet(&v->receiver, p, v->stats.cycles + h.sequence);
}

static void receive_packet(video_stream *v, packet *p) {
  if (p->control) {
    receive_control(v, p);
    lumo_free(p);
  } else {
    receive_media(v, p); /* the packet is the receiver's or freed */
  }
}

/* Whether a video alone is over: idle_ns without a packet, or the sender's
 * BYE and what came before it shown. */
static bool alone_over(const video_stream *v, int64_t now) {
  int64_t last = atomic_load(&v->last_packet_ns);
  if (now - (last != 0 ? last : v->receive_start_ns) > v->idle_ns) return true;
  return v->got_bye && now - last > (int64_t)VIDEO_OWN_DELAY_MS * 2000000;
}

static void *receive_main(void *context) {
  video_stream *v = context;
  bool ending = false;
  for (;;) {
    packet *p = packet_queue_next(&v->inbox, VIDEO_WAIT_MS);
    int64_t now = monotonic_ns();
    if (p != NULL) {
      network_taken(v->net);
      receive_packet(v, p);
    }
    video_stream_display(v, now);
    if (v->receiver.damage_new) {
      v->receiver.damage_new = false;
      uint32_t damaged = v->receiver.damage_timestamp;
      if (v->have_idr && (int32_t)(v->idr_timestamp - damaged) > 0) {
        /* an IDR after it came already: a straggler of a unit given up */
        ++v->answered;
      } else if (!v->damage_pending) {
        v->damage_pending = true;
        v->damage_ns = now;
        v->damage_timestamp = damaged;
      }
    }
    bool pli = video_receiver_wants_pli(&v->receiver, now);
    if (pli || now >= v->next_report_ns) {
      send_receiver_report(v, pli);
      v->next_report_ns = now + (int64_t)VIDEO_REPORT_INTERVAL_MS * 1000000;
    }
    if (v->config.own_clock && alone_over(v, now)) atomic_store(&v->over, true);
    if (ending && p == NULL) break;
    ending = atomic_load(&v->receive_stop);
  }
  /* Damage in the stream's last 300 ms had no picture left to answer with;
   * other damage never answered counts against the goal. */
  bool near_end = (int64_t)(int32_t)(v->last_timestamp - v->damage_timestamp) <
                  (int64_t)VIDEO_ANSWER_GOAL_MS * H264_CLOCK_RATE / 1000;
  if (v->damage_pending && !near_end) {
    ++v->never;
    v->damage_pending = false;
  }
  v->end_pending = v->damage_pending;
  return NULL;
}

bool video_stream_run(video_stream *v, network *net, double idle_s) {
  v->net = net;
  v->idle_ns = (int64_t)(idle_s * 1e9);
  v->receive_start_ns = monotonic_ns();
  atomic_init(&v->receive_stop, false);
  atomic_init(&v->over, false);
  packet_queue_init(&v->inbox);
  if (pthread_create(&v->receive_thread, NULL, receive_main, v) != 0) {
    packet_queue_destroy(&v->inbox);
    snprintf(v->error, sizeof v->error, "cannot start the video's receiving thread");
    return false;
  }
  v->receiving = true;
  return true;
}

void video_stream_hand(video_stream *v, packet *p) { packet_queue_put(&v->inbox, p); }

bool video_stream_over(video_stream *v) { return atomic_load(&v->over); }

void video_stream_stop(video_stream *v) {
  if (!v->receiving) return;
  atomic_store(&v->receive_stop, true);
  pthread_join(v->receive_thread, NULL);
  packet_queue_destroy(&v->inbox);
  v->receiving = false;
}

bool video_stream_receive(video_stream *v, const char *sdp_text) {
  char line[200];
  if (!video_sdp_read(sdp_text, &v->sdp, v->error, sizeof v->error)) return false;
  video_sdp_describe(&v->sdp, line, sizeof line);
  printf("  %s\n", line);
  if (!video_receiver_open(&v->receiver, &v->sdp, v->config.output, v->config.fps, v->error,
                           sizeof v->error))
    return false;
  v->receiver_open = v->received = true;
  v->receiver.on_picture = on_picture;
  v->receiver.hook_context = v;
  return true;
}
